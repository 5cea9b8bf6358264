// CTavrixScript: the host of controller scripts in projects without a
// version. It keeps one engine: the text is parsed and its module code run
// once, in Initialize, and every Run calls `Sub Main` again, so the script's
// module variables keep their values from one cycle to the next.
//
// In safe mode the script cannot create objects: "CreateObject" is the
// member-less object, as in the other host. Runs are watched by the timeout
// watchdog too, so a script that never ends cannot hold its controller's
// sampling thread for ever.
#pragma once

#include <memory>
#include <string>

#include "platform/ref.h"
#include "platform/unknown.h"
#include "script/script_error.h"
#include "script/script_host.h"

namespace tavrix {

namespace vbs {
class ScriptEngine;
}

class CTavrixScript final : public ITavrixScript {
 public:
  // `engineObject` is the engine manager's own engine object ("Quorvel");
  // `versionedProject` adds "DBG" and "DAT".
  CTavrixScript(Ref<IDispatch> engineObject, bool versionedProject);
  ~CTavrixScript() override;

  HRESULT Initialize(Ref<IDispatch> controller, Ref<IDispatch> zeltController,
                     const std::string& code, const std::string& name,
                     Ref<IDispatch> functionBlock, bool notSafeMode) override;
  HRESULT Run() override;
  HRESULT GetResult(Variant* out) override { return error_.ToArray(out); }

 private:
  // Keeps the error of a failed call and logs it.
  HRESULT Failed(HRESULT hr);

  const Ref<IDispatch> engineObject_;
  const bool versionedProject_;
  std::unique_ptr<vbs::ScriptEngine> engine_;  // null once Initialize failed
  std::string name_;
  ScriptErrorRecord error_;
};

}  // namespace tavrix
