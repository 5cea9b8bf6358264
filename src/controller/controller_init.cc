// Construction, initialisation from the controller record, the item
// registry and the temporary items.
#include <algorithm>

#include "config/temp_variables.h"
#include "controller/backup_folder.h"
#include "controller/controller.h"
#include "controller/critical_section_manager.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tavrix {

// The settings start as a default snapshot, so settings() has something to return before
// Initialize publishes the record's. If the KivData cannot be created, the failure is logged,
// kivData_ is left empty and construction still succeeds.
CTavrixController::CTavrixController(IControllerHost& host)
    : host_(host), settings_(std::make_shared<const ControllerSettings>()) {
  // The backup folder is settled once per process, by the first controller.
  (void)GetBackupFolder();
  const HRESULT hr = CreateKivData(&kivData_);
  if (FAILED(hr)) {
    LogResult(hr, 1, "CKivServer : Failed in retrieving IKivData interface.\n");
    kivData_.reset();
  }
}

CTavrixController::~CTavrixController() {
  // Whatever a caller forgot: threads are told to end and joined before the
  // members they use go.
  m_hDisposeEvent.Set();
  m_hStopEvent.Set();
  m_hReloadGate.Set();
  m_hAbortActionEvent.Set();
  if (m_hReconnectThread) m_hReconnectThread->Wait(kInfinite);
  JoinReconnectThreads(false);
  if (m_hWorkerThread) m_hWorkerThread->Wait(kInfinite);
  // Runs after the joins; UnregisterName does nothing when no name was registered, as for a
  // controller that never initialised.
  UnregisterName();
}

// A disabled record still succeeds in CopySettings, which publishes a snapshot holding only the
// name. Initialize then returns E_FAIL, so initialized_ stays false and no names are registered.
HRESULT CTavrixController::Initialize(int32_t index, const ControllerRecord& record) {
  m_lIndex = index;
  HRESULT hr = CopySettings(record, false);
  if (FAILED(hr)) {
    LogResult(hr, 0, "CTavrixController::ReadXMLInfo() Failed\n");
  } else if (!m_bEnabled) {
    Log(1, "TavrixController[%ls] : NOT Enabled.\n", m_bstrTVXCtrlName);
    return E_FAIL;
  }
  if (FAILED(hr)) {
    LogResult(hr, 1, "TavrixController[%ls] : Failed in initializeing Controller.\n",
              m_bstrTVXCtrlName);
    return hr;
  }
  // Without m_bStartup the run event is reset, so whatever waits on it holds until it is set
  // again.
  if (!settings()->m_bStartup) m_hRunEvent.Reset();
  // Again in CreateTemporaryItems before each activation, with the project
  // version as read by then.
  temporaryItems_.Configure(m_bstrTVXCtrlName, host_.TriggerSettings().temporaryItems);
  const auto& parts = ControllerParts::Instance();
  // Asked once here; without a historyEnabled factory history stays off for the controller's
  // lifetime.
  historyEnabled_ = parts.historyEnabled ? parts.historyEnabled(*this) : false;
  // initialized_ is set only after the names are registered, so an initialised controller always
  // has registeredName_ filled.
  RegisterNames();
  initialized_ = true;
  return S_OK;
}

// The host and the name manager are called without optionLock_ held; the lock covers only the two
// stored fields. ProviderLockRef resolves the same provider lock lazily if this has not run yet.
void CTavrixController::RegisterNames() {
  const ControllerSettingsPtr s = settings();
  std::recursive_mutex* provider = &host_.ProviderLock(s->m_bstrProvider);
  std::string key = CriticalSectionManager::NameKey(s->m_bstrCtrlName);
  CriticalSectionManager::ByName().Register(key, s->m_bstrCtrlName);
  MutexLock lock(&optionLock_);
  providerLock_ = provider;
  registeredName_ = std::move(key);
}

// The key is swapped out under the lock, so a second call finds it empty and the name is
// unregistered only once, outside optionLock_.
void CTavrixController::UnregisterName() {
  std::string key;
  {
    MutexLock lock(&optionLock_);
    key.swap(registeredName_);
  }
  if (!key.empty()) CriticalSectionManager::ByName().Unregister(key);
}

std::string CTavrixController::RegisteredName() const {
  MutexLock lock(&optionLock_);
  return registeredName_;
}

// On return *out is never null: the trigger setting being off, no factory, a failure, or a factory
// that succeeds with a null tree each give an empty root. The last case is reported as E_FAIL.
HRESULT CTavrixController::BuildTriggerRoot(const ControllerRecord& record,
                                            std::unique_ptr<ITriggerRoot>* out) {
  const auto& factory = ControllerParts::Instance().createTriggerRoot;
  if (record.m_bTriggerDisable || !factory) {
    *out = MakeEmptyTriggerRoot();
    return S_OK;
  }
  const HRESULT hr = factory(*this, record.m_triggerEx, out);
  if (FAILED(hr) || !*out) {
    *out = MakeEmptyTriggerRoot();
    return FAILED(hr) ? hr : E_FAIL;
  }
  return S_OK;
}

// Copies the record in the order of the settings table. `update` is the
// run-time update, which keeps the settings a running controller cannot
// change.
HRESULT CTavrixController::CopySettings(const ControllerRecord& record, bool update) {
  if (!update) {
    m_bEnabled = record.m_bEnabled;
    // The name is kept for the log lines even when the controller is off.
    m_bstrTVXCtrlName = record.RSQLCtrlName;
    // An off controller publishes a snapshot with only m_bstrCtrlName set and returns before its
    // type, script and trigger root are read.
    if (!m_bEnabled) {
      auto off = std::make_shared<ControllerSettings>();
      off->m_bstrCtrlName = record.m_strCtrlName;
      PublishSettings(std::move(off));
      return S_OK;
    }
    m_lType = record.m_lType;
  }
  // On an update only m_bDistribute and the published snapshot change; the script, trigger root,
  // calculations and temporary variable names keep their values.
  ControllerSettingsPtr settings = MakeControllerSettings(record, m_bstrTVXCtrlName);
  m_bDistribute = settings->m_bDistribute;
  if (!update) {
    m_bScript = record.m_bScript;
    m_bstrScript = record.m_strScript;
    m_bNotSafeMode = record.m_bNotSafeMode;
    m_bTriggerDisable = record.m_bTriggerDisable;
    std::unique_ptr<ITriggerRoot> root;
    const HRESULT hr = BuildTriggerRoot(record, &root);
    // A failed tree is only logged: the empty root from BuildTriggerRoot is installed and
    // CopySettings still returns S_OK.
    if (FAILED(hr)) {
      LogResult(hr, 1, "TavrixController[%ls] : Failed CreateTriggerObserverEx.\n",
                m_bstrTVXCtrlName);
    }
    m_bCalcDisable = record.m_bCalcDisable;
    // Trigger passes and AsyncInsertCount read these under itemsLock_. With calculation off,
    // calcDefinitions_ is left as it was, not cleared.
    RecursiveMutexLock lock(&itemsLock_);
    triggerRoot_ = std::move(root);
    if (!m_bCalcDisable) calcDefinitions_ = record.m_calculationList;
    tempVariableNames_ = SplitTempVariableNames(record.m_triggerEx.m_tempVariables.m_strList);
  }
  PublishSettings(std::move(settings));
  return S_OK;
}

void CTavrixController::PublishSettings(ControllerSettingsPtr settings) {
  MutexLock lock(&optionLock_);
  settings_ = std::move(settings);
}

ControllerSettingsPtr CTavrixController::settings() const {
  MutexLock lock(&optionLock_);
  return settings_;
}

// Records must come in order: a sub-item is refused with S_FALSE only if its parent's disabled
// record was added before it. A disabled record is remembered and still goes on to Initialize.
HRESULT CTavrixController::AddItemRecord(const ItemRecord& record) {
  Ref<CTavrixItem> item = MakeRef<CTavrixItem>();
  if (!item) {
    Log(0, "TavrixController[%ls] : Failed in creating a TavrixItem instance.\n",
        m_bstrTVXCtrlName);
    return E_OUTOFMEMORY;
  }
  RecursiveMutexLock lock(&itemsLock_);
  if (!record.m_bEnabled) {
    disabledItemNames_.insert(record.m_strItemName);
  } else if (record.m_bSubItem &&
             disabledItemNames_.contains(record.m_strSubItemParentName)) {
    Log(0, "TavrixItem[%ls] : Parent item not enabled.\n", record.m_strItemName);
    return S_FALSE;
  }
  // The index is taken under itemsLock_. The item goes into items_ only when Initialize returns
  // exactly S_OK, and the lock order is itemsLock_ then itemMapLock_.
  const int32_t index = heldItems().NextIndex();
  const HRESULT hr = item->Initialize(index, record, *this);
  if (hr != S_OK) {
    if (FAILED(hr)) {
      LogResult(hr, 1, "TavrixController[%ls] : Failed in initializing a TavrixItem instance.\n",
                m_bstrTVXCtrlName);
    }
    return hr;
  }
  MutexLock map(&itemMapLock_);
  items_.Add(index, std::move(item));
  itemCount_.store(items_.size(), std::memory_order_relaxed);
  return hr;
}

HRESULT CTavrixController::ReadTriggerSettings(const LegacyTriggerRecord& record) {
  // Does nothing when triggers are off or no items exist. A read failure is logged twice and
  // returned as S_FALSE; on success sampling switches to mode 0 and the wait list is marked
  // changed.
  if (!settings()->m_bUseTrigger) return S_OK;
  HRESULT hr;
  {
    RecursiveMutexLock lock(&itemsLock_);
    if (heldItems().empty()) return S_OK;
    hr = legacyTriggers_.Read(*this, record, heldItems().Find(record.m_strName));
  }
  if (FAILED(hr)) {
    LogResult(hr, 1, "TavrixController[%ls] : Invalid Trigger Settings.\n", m_bstrTVXCtrlName);
    LogResult(hr, 1, "TavrixController[%ls] : Failed in reading Trigger Settings.\n",
              m_bstrTVXCtrlName);
    return S_FALSE;
  }
  SetSamplingMode(0);
  triggerWaitListChanged_ = true;
  return S_OK;
}

HRESULT CTavrixController::CreateTemporaryItems() {
  // Projects before 1.4 have no temporary items.
  const bool enabled = host_.TriggerSettings().temporaryItems;
  temporaryItems_.Configure(m_bstrTVXCtrlName, enabled);
  if (!enabled) return S_OK;
  // The names are copied under itemsLock_, so Recreate runs without holding it.
  std::vector<std::string> names;
  {
    RecursiveMutexLock lock(&itemsLock_);
    names = tempVariableNames_;
  }
  temporaryItems_.Recreate(names);
  return S_OK;
}

size_t CTavrixController::itemCount() const {
  MutexLock lock(&itemMapLock_);
  return items_.size();
}

Ref<CTavrixItem> CTavrixController::FindItem(std::string_view name) const {
  MutexLock lock(&itemMapLock_);
  return items_.Find(name);
}

Ref<CTavrixItem> CTavrixController::FindItemByIndex(int32_t index) const {
  MutexLock lock(&itemMapLock_);
  // Indices are slot positions, so the check is against slotCount, not the item count; a negative
  // index or one past the end gives null.
  if (index < 0 || static_cast<size_t>(index) >= items_.slotCount()) return nullptr;
  return Ref<CTavrixItem>(items_.slot(static_cast<size_t>(index)));
}

// Returns a copy taken under itemMapLock_, so callers can iterate without holding the lock.
std::vector<Ref<CTavrixItem>> CTavrixController::Items() const {
  MutexLock lock(&itemMapLock_);
  std::vector<Ref<CTavrixItem>> out;
  out.reserve(items_.size());
  items_.ForEach([&](const Ref<CTavrixItem>& item) { out.push_back(item); });
  return out;
}

int32_t CTavrixController::AsyncInsertCount() const {
  RecursiveMutexLock lock(&itemsLock_);
  return triggerRoot_ ? triggerRoot_->CountAsyncInserts() : 0;
}

std::vector<std::string> CTavrixController::traceList() const {
  MutexLock lock(&traceLock_);
  return traceList_;
}

void CTavrixController::SetTraceList(std::vector<std::string> names) {
  MutexLock lock(&traceLock_);
  traceList_ = std::move(names);
}

// Copy-on-write: readers holding the old snapshot are unaffected. optionChanged_ makes
// OpenController's loop close and reopen with the new option.
void CTavrixController::SetOption(std::string_view param) {
  MutexLock lock(&optionLock_);
  auto changed = std::make_shared<ControllerSettings>(*settings_);
  changed->m_bstrParam = std::string(param);
  settings_ = std::move(changed);
  optionChanged_ = true;
}

bool CTavrixController::optionChanged() const {
  MutexLock lock(&optionLock_);
  return optionChanged_;
}

}  // namespace tavrix
