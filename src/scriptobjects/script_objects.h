// The objects scripts create by ProgID (CreateObject, and `New RegExp`):
// Scripting.Dictionary, VBScript.RegExp, Scripting.FileSystemObject,
// WScript.Shell, ADODB.Connection and ADODB.Recordset.
//
// A host that lets its scripts create objects calls InstallScriptObjects once
// at start-up; it puts every class into ClassRegistry::Instance(). A host that
// runs scripts "safe" does not call it (or creates nothing from the registry).
// Calling it again registers the same classes again, which changes nothing.
#pragma once

namespace tavrix {

void InstallScriptObjects();

}  // namespace tavrix
