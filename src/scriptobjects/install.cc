/*
 * Registers each group of script object classes, in a fixed order, with the ClassRegistry
 * instance.
 */
#include "scriptobjects/registrations.h"
#include "scriptobjects/script_objects.h"

namespace tavrix {

void InstallScriptObjects() {
  ClassRegistry& registry = ClassRegistry::Instance();
  RegisterDictionary(registry);
  RegisterRegExp(registry);
  RegisterFileSystem(registry);
  RegisterShell(registry);
  RegisterAdo(registry);
}

}  // namespace tavrix
