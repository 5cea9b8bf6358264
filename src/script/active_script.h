// CTavrixActiveScript: the host of versioned projects' controller scripts and
// of every script action. Each Run parses the text into a new engine, runs
// its module code and then `Sub Main`, and closes the engine again, so
// nothing a script sets survives to its next run. While it runs, the engine
// is registered with the timeout watchdog.
//
// CActiveScriptSite: what the engine asks of the host: the named objects
// (exact, case-sensitive names) and where its errors go.
#pragma once

#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "platform/ref.h"
#include "platform/unknown.h"
#include "script/script_error.h"
#include "script/script_host.h"

namespace tavrix {

namespace vbs {
struct ScriptErrorInfo;
}

class CActiveScriptSite {
 public:
  // Points the site at the objects of its owner; the controller, Zelt
  // controller and engine are reached through wrappers (a null one fails
  // every call with E_ACCESSDENIED).
  void SetObjects(Ref<IDispatch> controller, Ref<IDispatch> zeltController,
                  Ref<IDispatch> engine, Ref<IDispatch> functionBlock, bool notSafeMode);

  // The object a script sees under `name`: "MyCtrl", "MyZeltCtrl", "Quorvel",
  // "CreateObject" and "Sleep" (the member-less object), "DBG", "DAT", "FB"
  // (null without a function block); null for any other name.
  Ref<IDispatch> GetItemInfo(std::string_view name) const;

  // A parse or run-time error. `contextCookie` 0: the error lies in the
  // script text; 1: in the statement that calls Main (Main is missing).
  void OnScriptError(const vbs::ScriptErrorInfo& error, uint32_t contextCookie);
  void ClearError() { error_.Clear(); }
  HRESULT GetResult(Variant* out) const { return error_.ToArray(out); }

 private:
  Ref<IDispatch> controller_;
  Ref<IDispatch> zeltController_;
  Ref<IDispatch> engine_;
  Ref<IDispatch> functionBlock_;
  bool notSafeMode_ = false;
  ScriptErrorRecord error_;
};

class CTavrixActiveScript final : public ITavrixScript {
 public:
  // `engineObject` is the engine manager's own engine object ("Quorvel").
  explicit CTavrixActiveScript(Ref<IDispatch> engineObject) : engineObject_(std::move(engineObject)) {}

  HRESULT Initialize(Ref<IDispatch> controller, Ref<IDispatch> zeltController,
                     const std::string& code, const std::string& name,
                     Ref<IDispatch> functionBlock, bool notSafeMode) override;
  HRESULT Run() override;
  HRESULT GetResult(Variant* out) override { return site_.GetResult(out); }

 private:
  const Ref<IDispatch> engineObject_;
  bool functionBlock_ = false;
  CActiveScriptSite site_;
  std::string code_;
  bool notSafeMode_ = false;
  std::string name_;
};

// The description of an error a host reports: the engine's, or "Script
// timeout occurred." for a run the watchdog stopped.
std::string ScriptErrorDescription(const vbs::ScriptErrorInfo& error);

}  // namespace tavrix
