// The controller's members that only its command channel uses
// (controller_commands.h): each takes the lock that the state it touches is
// written under.
#include <memory>

#include "controller/controller.h"
#include "platform/log.h"

namespace tavrix {

void CTavrixController::ResetScanTimes() {
  MutexLock lock(&checkpointLock_);
  scanTimes_.Reset();
}

HRESULT CTavrixController::EnableScript(bool on) {
  if (!on) {
    m_bScript = false;
    return S_OK;
  }
  const auto& create = ControllerParts::Instance().createScript;
  // The sampling thread runs the script under this lock: it never runs an
  // object that is being replaced.
  RecursiveMutexLock sampling(&samplingLock_);
  HRESULT result = S_OK;
  if (create) {
    std::unique_ptr<IControllerScript> script;
    result = create(*this, &script);
    // A script that cannot be made leaves none (a failed host is dropped).
    script_ = SUCCEEDED(result) ? std::move(script) : nullptr;
  }
  m_bScript = true;
  return result;
}

HRESULT CTavrixController::ScriptErrorInfo(Variant* out) {
  RecursiveMutexLock sampling(&samplingLock_);
  if (!script_) return E_FAIL;
  return script_->GetResult(out);
}

HRESULT CTavrixController::WithTriggerRoot(const std::function<HRESULT(ITriggerRoot&)>& fn) {
  RecursiveMutexLock items(&itemsLock_);
  if (!triggerRoot_) return E_FAIL;
  return fn(*triggerRoot_);
}

bool CTavrixController::ItemPerformanceData(const CTavrixItem& item,
                                            PerformanceSet::Snapshot* out) const {
  MutexLock lock(&performanceLock_);
  return item.PerformanceData(out);
}

HRESULT CTavrixController::ResetItemPerformanceData(CTavrixItem& item) {
  MutexLock lock(&performanceLock_);
  return item.ResetPerformance();
}

HRESULT CTavrixController::ApplyOption(std::string_view option) {
  {
    MutexLock lock(&optionLock_);
    auto changed = std::make_shared<ControllerSettings>(*settings_);
    changed->m_bstrParam = std::string(option);
    // Only a controller that opens a connection through a provider has an
    // option to open again with.
    if (!changed->m_bstrProvider.empty() && m_lType == 0) optionChanged_ = true;
    settings_ = std::move(changed);
  }
  Log(1, "TavrixController[%ls] : APPLY_OPTION : %ls\n", m_bstrTVXCtrlName, option);
  return ReconnectNow(0);
}

}  // namespace tavrix
