/*
 * Implements the root node of a controller's trigger tree and the TriggerTree wrapper around it.
 * Initialize copies the workspace settings into a context that the children take during
 * InitializeTree. The root records the last result every node reports, plus a deduplicated list of
 * failed node names kept under a mutex. That list is cleared on each root execution and on each
 * tree initialisation. TriggerTree forwards to the root and takes the root's recursive node lock
 * for cache updates and tree walks. When Initialize follows ReleaseContents, it rebuilds the nodes
 * from the stored definitions.
 */
#include "trigger/trigger_root.h"

#include <algorithm>

#include "controller/controller.h"
#include "trigger/actions/insert_table_action.h"
#include "trigger/node_factory.h"

namespace tavrix {

// The id path and controller name are both the controller's name. These settings are read once
// here; only the action-log flag is refreshed per execution through RefreshContext.
HRESULT CTavrixTriggerObserverEx::Initialize(CTavrixController& controller) {
  SetFullName("root");
  SetIdPath(controller.name());
  SetControllerName(controller.name());
  SetDisplayName("");
  const TriggerWorkspaceSettings settings = controller.host().TriggerSettings();
  context_.executeStartupTrigger = settings.executeStartupTrigger;
  context_.disposeErrorScripts = settings.disposeErrorScripts;
  context_.maxLoopCount = settings.maxLoopCount;
  context_.thresholdReferences = settings.thresholdReferences;
  context_.lcid = controller.host().Lcid();
  RefreshContext();
  return S_OK;
}

void CTavrixTriggerObserverEx::RefreshContext() {
  // With no controller attached, the previous action-log flag stays as it was.
  if (CTavrixController* c = controller()) context_.outputActionLog = c->settings()->m_bOutputActionLog;
}

HRESULT CTavrixTriggerObserverEx::InitializeTree(CTavrixController& controller) {
  {
    MutexLock lock(&failedLock_);
    failedNames_.clear();
  }
  // The children take the context from their parent as they initialise.
  SetContext(&context_);
  const HRESULT hr = CActionObject::InitializeTree(controller);
  (void)Number(0);
  return hr;
}

void CTavrixTriggerObserverEx::ReportResult(HRESULT result, CActionObject& node) {
  // Stored before the success check, so a later success overwrites an earlier failure code, while
  // the failure stays in the failed list.
  lastResult_.store(result.code());
  if (SUCCEEDED(result)) return;
  MutexLock lock(&failedLock_);
  // The linear search keeps each node once, even when it fails several times in one execution.
  if (std::find(failedNames_.begin(), failedNames_.end(), node.fullName()) == failedNames_.end()) {
    failedNames_.push_back(node.fullName());
  }
}

void CTavrixTriggerObserverEx::CountExecution() {
  ResetCounters();
  RefreshContext();
  MutexLock lock(&failedLock_);
  failedNames_.clear();
}

std::vector<std::string> CTavrixTriggerObserverEx::FailedNames() const {
  MutexLock lock(&failedLock_);
  // Returns a copy, so callers can iterate it without holding the lock.
  return failedNames_;
}

TriggerTree::TriggerTree(std::unique_ptr<CTavrixTriggerObserverEx> root,
                         const TriggerExInfo& definitions)
    : root_(std::move(root)), definitions_(definitions) {}

TriggerTree::~TriggerTree() { root_->ReleaseTree(); }

// The tree is rebuilt only after ReleaseContents. A rebuilt root replaces the old one even when
// the build reports failure, and `released_` is then cleared, so a later call initialises that
// tree without building again.
HRESULT TriggerTree::Initialize(CTavrixController& controller) {
  if (released_) {
    std::unique_ptr<CTavrixTriggerObserverEx> rebuilt;
    const HRESULT built = BuildTriggerTree(controller, definitions_, &rebuilt);
    if (rebuilt) {
      root_->ReleaseTree();
      root_ = std::move(rebuilt);
      released_ = false;
    }
    if (FAILED(built)) return built;
  }
  // Set on every initialisation so measurements go to this controller's performance record.
  root_->SetRecorder(&controller.triggerPerformance());
  return root_->InitializeTree(controller);
}

HRESULT TriggerTree::UpdateCache(int32_t kind) {
  RecursiveMutexLock lock(&root_->nodeLock());
  return root_->UpdateCache(kind);
}

HRESULT TriggerTree::Execute(int32_t kind, IZeltMessage* message) {
  // Takes no lock of its own, unlike UpdateCache.
  return root_->ExecuteNode(message, kind);
}

void TriggerTree::ReleaseContents() {
  // Only the children go; the root object and its failure list stay.
  root_->ClearChildren();
  released_ = true;
}

std::vector<std::string> TriggerTree::TraceList() const { return root_->FailedNames(); }

int32_t TriggerTree::CountAsyncInserts() const { return root_->CountAsyncInserts(); }

void TriggerTree::ResetMeasurement() {
  RecursiveMutexLock lock(&root_->nodeLock());
  std::vector<CActionObject*> actions;
  root_->CollectBackupTargets(&actions);
  for (CActionObject* action : actions) action->ResetMeasurement();
}

HRESULT TriggerTree::RunBackupCount(BackupCountCommand command, std::string_view idPath) {
  if (idPath.empty()) return E_INVALIDARG;
  CActionObject* node = root_->FindById(idPath);
  // The node's kind is checked by class name before the static_cast. An unknown id or any other
  // node type gives E_INVALIDARG.
  if (node == nullptr || std::string_view(node->GetClassName()) != "CInsertTableActionObject") {
    return E_INVALIDARG;
  }
  auto* action = static_cast<CInsertTableActionObject*>(node);
  switch (command) {
    case BackupCountCommand::kInit: return action->InitBackupCount();
    case BackupCountCommand::kDecrement: return HRESULT(action->DecrementBackupCount());
    case BackupCountCommand::kReset: return HRESULT(action->ResetBackupCount());
  }
  return E_INVALIDARG;
}

void TriggerTree::CollectAsyncPerformance(std::vector<AsyncPerformanceRecord>* records) {
  std::vector<TriggerAsyncPerformance> found;
  {
    // The lock covers only the walk; the records are built after it is released.
    RecursiveMutexLock lock(&root_->nodeLock());
    root_->CollectExternalAsyncPerformance(&found);
  }
  for (const TriggerAsyncPerformance& entry : found) {
    records->push_back(
        AsyncPerformanceRecord{entry.name, {entry.values[0], entry.values[1], entry.values[2]}});
  }
}

void TriggerTree::CollectWatchedItems(CTavrixController& controller,
                                      std::vector<Ref<CTavrixItem>>* items) {
  root_->CollectWatchedItems(controller, items);
}

}  // namespace tavrix
