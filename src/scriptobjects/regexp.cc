#include "scriptobjects/registrations.h"

namespace tavrix {

void RegisterRegExp(ClassRegistry&) {}

}  // namespace tavrix
