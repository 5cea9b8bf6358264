#include "scriptobjects/registrations.h"

namespace tavrix {

void RegisterDictionary(ClassRegistry&) {}

}  // namespace tavrix
