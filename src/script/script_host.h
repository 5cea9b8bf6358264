// ITavrixScript: a host that runs the VBScript text of a controller or of a
// trigger's script action. Two hosts implement it: CTavrixScript keeps one
// engine with the text parsed once (controller scripts of projects without a
// version), CTavrixActiveScript parses the text into a fresh engine at every
// run (controller scripts of versioned projects, every script action). Both
// call the script's `Sub Main` and give the script the same named objects.
//
// A host is used by one thread at a time.
#pragma once

#include <string>

#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"
#include "platform/variant.h"

namespace tavrix {

class ITavrixScript {
 public:
  virtual ~ITavrixScript() = default;

  // Prepares the host. `controller` is the controller's automation object
  // ("MyCtrl"), `zeltController` its Zelt controller ("MyZeltCtrl") or null,
  // `code` the script text, `name` the owner's name for log lines (empty for
  // a controller script), `functionBlock` the "FB" object of a script action
  // inside a function block or null, `notSafeMode` whether the script may
  // create objects.
  virtual HRESULT Initialize(Ref<IDispatch> controller, Ref<IDispatch> zeltController,
                             const std::string& code, const std::string& name,
                             Ref<IDispatch> functionBlock, bool notSafeMode) = 0;
  // Runs `Sub Main` once; the failure of the run is returned.
  virtual HRESULT Run() = 0;
  // A one-dimensional array (lower bound 0) of three variants: the error
  // code of the last run, its line and its description; all Empty after a
  // run without error.
  virtual HRESULT GetResult(Variant* out) = 0;
};

// The code a script stopped by the timeout watchdog fails with.
inline constexpr HRESULT kScriptTimeoutCode{static_cast<int32_t>(0x8001011F)};

}  // namespace tavrix
