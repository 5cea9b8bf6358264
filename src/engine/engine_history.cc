/*
 * Connects the engine to the history manager. Opening the manager installs two ControllerParts
 * callbacks through which controllers reach it. The history automation object comes from an
 * optional installed maker and is kept under lock_; QueryHistory and HistoryObject find it only
 * after CreateObject, and ReleaseObject drops it.
 */
#include "engine/engine_history.h"

#include "controller/controller_parts.h"

namespace tavrix {

HRESULT DatabaseHistory::InitializeManager(const WorkspaceRecord& workspace,
                                           std::string_view projectPath) {
  const HRESULT hr = manager_.Initialize(workspace, projectPath);
  auto& parts = ControllerParts::Instance();
  CTavrixHistoryMan* manager = &manager_;
  // The callbacks capture the manager's address, so it must outlive every call through them. They
  // are installed whatever Initialize returned.
  parts.historyEnabled = [manager](CTavrixController&) { return manager->Enable(); };
  parts.addHistory = [manager](const std::string& controller, const std::string& item,
                               const Variant& value, double date, uint32_t microsecond) {
    return manager->AddHistory(controller, item, value, date, microsecond);
  };
  return hr;
}

HRESULT DatabaseHistory::CreateObject() {
  const auto& make = EngineServiceMakers::Instance().historyObject;
  // Without automation objects there is nothing to make; the start goes on.
  if (!make) return S_OK;
  Ref<IDispatch> object = make(manager_);
  if (!object) return E_OUTOFMEMORY;
  MutexLock lock(&lock_);
  object_ = std::move(object);
  return S_OK;
}

HRESULT DatabaseHistory::QueryHistory() {
  const bool made = static_cast<bool>(EngineServiceMakers::Instance().historyObject);
  MutexLock lock(&lock_);
  return !made || object_ ? S_OK : E_NOINTERFACE;
}

void DatabaseHistory::ReleaseObject() {
  Ref<IDispatch> object;
  {
    MutexLock lock(&lock_);
    // The object is moved out under lock_, and its reference is released after the lock is let go.
    object = std::move(object_);
  }
}

Ref<IDispatch> DatabaseHistory::HistoryObject() {
  MutexLock lock(&lock_);
  return object_;
}

void DatabaseHistory::StopManager() { (void)manager_.Close(); }

}  // namespace tavrix
