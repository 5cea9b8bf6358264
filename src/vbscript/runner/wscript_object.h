// The WScript object of the command-line runner (tavrix-vbs): what a script
// run from a shell expects of its host.
//
//   WScript.Echo a, b, ...     one line: the values as texts, separated by spaces
//   WScript.Arguments          .Count, .Length, (i) / .Item(i), For Each
//   WScript.Quit [code]        stops the script; the runner exits with code
//   WScript.StdOut / StdErr    .Write text, .WriteLine [text], .WriteBlankLines n
//   WScript.Sleep ms           waits, stopping early when the script is interrupted;
//                              the host's events are handled meanwhile (options.wait)
//   WScript.ConnectObject obj, prefix / WScript.DisconnectObject obj
//                              the events of obj go to the script's procedures
//                              prefix & event name, while the script sleeps
//   WScript.CreateObject(progId [, prefix])
//                              the object CreateObject makes, its events
//                              connected to prefix when one is given
//   WScript.ScriptName / ScriptFullName / Name / Version
//
// Values print as scripts show them: True / False, "" for Empty, "Null" for
// Null, numbers and dates under the object's locale; an object prints as its
// default value. Tests use the same object with string streams.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"
#include "platform/variant.h"

namespace tavrix::vbs {

struct WScriptOptions {
  std::string scriptName;      // "test.vbs"
  std::string scriptFullName;  // "/home/user/test.vbs"
  std::vector<std::string> arguments;
  std::ostream* out = nullptr;  // Echo and StdOut; required
  std::ostream* err = nullptr;  // StdErr; required
  LCID lcid = LOCALE_USER_DEFAULT;
  // Called by Quit with the exit code; the host stops the script (typically
  // ScriptEngine::Interrupt with a code of its own). May be empty.
  std::function<void(int32_t code)> quit;
  // True when the script should stop: ends a Sleep early. May be empty.
  std::function<bool()> interrupted;
  // Sleep's wait when set: waits `ms` milliseconds (ending early when the
  // script should stop) and runs the script's event handlers meanwhile; its
  // failure is the Sleep's. When empty, Sleep only waits.
  std::function<HRESULT(int32_t ms)> wait;
  // ConnectObject and DisconnectObject; when empty, both fail with E_NOTIMPL
  // (error 445). *excep describes a failure (see IDispatch::Invoke).
  std::function<HRESULT(IDispatch* object, const std::string& prefix, ExcepInfo* excep)>
      connectObject;
  std::function<HRESULT(IDispatch* object, ExcepInfo* excep)> disconnectObject;
  // CreateObject: the host's objects by ProgID; when empty, it fails with
  // E_NOTIMPL (error 445).
  std::function<HRESULT(const std::string& progId, Ref<IDispatch>* out, ExcepInfo* excep)>
      createObject;
};

// A new WScript object writing to the options' streams.
Ref<IDispatch> MakeWScript(WScriptOptions options);

// The text a value prints as (see above). Fails as the conversion does.
HRESULT EchoText(const Variant& value, LCID lcid, std::string* out);

}  // namespace tavrix::vbs
