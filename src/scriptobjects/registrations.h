// The registration functions of the built-in script objects, one per group of
// classes; InstallScriptObjects calls each of them once.
#pragma once

#include "platform/class_registry.h"

namespace tavrix {

void RegisterDictionary(ClassRegistry& registry);   // "Scripting.Dictionary"
void RegisterRegExp(ClassRegistry& registry);       // "VBScript.RegExp"
void RegisterFileSystem(ClassRegistry& registry);   // "Scripting.FileSystemObject"
void RegisterShell(ClassRegistry& registry);        // "WScript.Shell"
void RegisterAdo(ClassRegistry& registry);          // "ADODB.Connection", "ADODB.Recordset"

}  // namespace tavrix
