/*
 * Implements the automation-facing reads of a controller, its Snapshot command, and the
 * controller's tag and item-table editing members. A setting read first maps a name to a key
 * through kSettingNames, then takes one settings snapshot and answers from it. No controller lock
 * beyond fetching that snapshot is needed. Scan times, description and item names come from the
 * controller's own accessors in the same way. Snapshot copies every item's row first, then writes
 * the rows inside a history transaction between a begin and an end marker, committing only when
 * every row and the commit succeed.
 */
#include "controller/controller_automation.h"

#include <array>
#include <vector>

#include "config/replace_strings.h"
#include "controller/controller.h"
#include "db/history_man.h"
#include "item/item_automation.h"
#include "platform/convert.h"
#include "platform/log.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace tavrix {
namespace {

// A name's position in this table is its SettingData key, so the order matters: "Priority" at
// position 10 answers key 10. Keys 11 to 20 have no name here and can be reached only by number.
constexpr std::array<std::string_view, 11> kSettingNames = {
    "Controller Name",    "Provider Name",  "Machine",    "Option",
    "Use History",        "Write to Cache", "Time Stamp", "Sampling Rate",
    "Distribute Equally", "Startup",        "Priority"};


}  // namespace

// --- Tag and the item table (CTavrixController members) -------------------------------

Variant CTavrixController::tag() const {
  // The copy is made while tagLock_ is held, so a concurrent SetTag is never seen half-written.
  MutexLock lock(&tagLock_);
  return m_vTag;
}

HRESULT CTavrixController::SetTag(const Variant& value) {
  Variant previous;  // released after the lock
  MutexLock lock(&tagLock_);
  // The old value is moved into previous rather than overwritten. Locals are destroyed in reverse
  // order, so previous is destroyed after lock, outside the critical section.
  previous = std::move(m_vTag);
  m_vTag = value;
  return S_OK;
}

HRESULT CTavrixController::EditItemTable(const std::function<HRESULT(ItemTable& items)>& edit) {
  // The edit runs with the sampling, item and name-map locks all held, in that order, so no cycle,
  // item access or lookup sees the table in the middle of an edit.
  RecursiveMutexLock sampling(&samplingLock_);
  RecursiveMutexLock items(&itemsLock_);
  MutexLock map(&itemMapLock_);
  const HRESULT hr = edit(items_);
  // The count is stored even when edit returns a failure, so it follows whatever the table now
  // holds.
  itemCount_.store(items_.size(), std::memory_order_relaxed);
  return hr;
}

// --- Setting data ---------------------------------------------------------------------

int32_t ControllerSettingDataKey(std::string_view name) {
  // A linear search without regard to case; for example "sampling rate" finds index 7.
  for (size_t i = 0; i < kSettingNames.size(); ++i) {
    if (EqualsNoCase(kSettingNames[i], name)) return static_cast<int32_t>(i);
  }
  // -1 reaches the default case of ControllerSettingDataByNumber, which answers E_INVALIDARG.
  return -1;
}

HRESULT ControllerSettingData(CTavrixController& c, const Variant& key, Variant* out) {
  if (out == nullptr) return E_POINTER;
  // Deref follows a by-reference variant, so a key passed by reference is handled like one passed
  // by value.
  const Variant& k = key.Deref();
  if (k.IsText()) return ControllerSettingDataByNumber(c, ControllerSettingDataKey(k.text()), out);
  if (!IsNumberVarType(k.vt())) return E_INVALIDARG;
  Variant number;
  // The conversion uses the controller's locale, and any conversion failure is reported as
  // E_INVALIDARG rather than as the conversion's own error.
  if (FAILED(ChangeType(k, VT_I4, &number, 0, c.Lcid()))) return E_INVALIDARG;
  return ControllerSettingDataByNumber(c, number.i4(), out);
}

HRESULT ControllerSettingDataByNumber(CTavrixController& c, int32_t key, Variant* out) {
  if (out == nullptr) return E_POINTER;
  // One snapshot for the whole read: an update replaces it whole.
  const ControllerSettingsPtr s = c.settings();
  // This is read once, before the switch; it chooses between the plain and the versioned watchdog
  // fields for keys 11 and 12.
  const bool versioned = c.IsVersionedProject();
  switch (key) {
    case 0: *out = Variant::Text(s->m_bstrCtrlName); return S_OK;
    case 1: *out = Variant::Text(s->m_bstrProvider); return S_OK;
    case 2: *out = Variant::Text(s->m_bstrMachine); return S_OK;
    // The stored option is expanded for display through the process-wide replace-string map; the
    // text held in the settings stays unexpanded.
    case 3: {
      using TavrixUtility::ExpandMode;
      *out = Variant::Text(TavrixUtility::ReplaceStringMap::Instance().Expand(
          std::string_view(s->m_bstrParam), ExpandMode::kDisplay));
      return S_OK;
    }
    case 4: *out = Variant::Bool(s->m_bUseHistory); return S_OK;
    case 5: *out = Variant::Bool(s->m_bWriteToCache); return S_OK;
    case 6: *out = Variant::I4(s->m_lTimeStamp); return S_OK;
    case 7: *out = Variant::I4(s->m_lSamplingRate); return S_OK;
    // Distribute, the controller type and the script state come from the controller itself, not
    // from the snapshot s.
    case 8: *out = Variant::Bool(c.distribute()); return S_OK;
    case 9: *out = Variant::Bool(s->m_bStartup); return S_OK;
    case 10: *out = Variant::I4(s->m_iThreadPriority); return S_OK;  // the platform's value
    // In a versioned project keys 11 and 12 report m_bWDTDS and m_lWDTTime instead of m_bWDT and
    // m_lWDTCount.
    case 11: *out = Variant::Bool(versioned ? s->m_bWDTDS : s->m_bWDT); return S_OK;
    case 12: *out = Variant::I4(versioned ? s->m_lWDTTime : s->m_lWDTCount); return S_OK;
    case 13: *out = Variant::I4(s->m_lWDTAction); return S_OK;
    case 14: *out = Variant::Bool(s->m_bAutoReconn); return S_OK;
    case 15: *out = Variant::I4(s->m_lRecCount); return S_OK;
    case 16: *out = Variant::I4(s->m_lRecInterval); return S_OK;
    case 17: *out = Variant::I4(c.ControllerType()); return S_OK;
    case 18: *out = Variant::Bool(c.scriptEnabled()); return S_OK;
    case 19: *out = Variant::Text(c.scriptText()); return S_OK;
    case 20: *out = Variant::Bool(c.notSafeMode()); return S_OK;
    default: return E_INVALIDARG;
  }
}

// --- Scan times, description, item names ----------------------------------------------

HRESULT ControllerScanTime(CTavrixController& c, int32_t which, int32_t* out) {
  if (out == nullptr) return E_POINTER;
  // which indexes the three-element array below, so anything outside 0 to 2 is refused before the
  // read.
  if (which < 0 || which > 2) return E_INVALIDARG;
  const ScanTimes t = c.scanTimes();
  // In a versioned project with no completed cycle, every valid which answers -1 with S_OK.
  if (c.IsVersionedProject() && !t.completed) {
    *out = -1;
    return S_OK;
  }
  // For example, which 1 picks t.minimum.
  const uint32_t values[3] = {t.last, t.minimum, t.maximum};
  *out = static_cast<int32_t>(values[which]);
  return S_OK;
}

HRESULT ControllerDescription(CTavrixController& c, std::string* out) {
  if (out == nullptr) return E_POINTER;
  const ControllerSettingsPtr s = c.settings();
  // The stored description is used when m_bDescription is set or the project is versioned; only
  // otherwise is the Zelt controller asked.
  if (s->m_bDescription || c.IsVersionedProject()) {
    *out = s->m_bstrDescription;
    return S_OK;
  }
  const Ref<IZeltController> zelt = c.zeltController();
  // A missing Zelt controller reference is reported as E_ACCESSDENIED.
  if (!zelt) return E_ACCESSDENIED;
  return zelt->get_Description(out);
}

HRESULT ControllerItemNames(CTavrixController& c, Variant* out) {
  if (out == nullptr) return E_POINTER;
  std::vector<std::string> names;
  // Names follow the order in which Items() returns the items; a controller without items yields
  // an empty array.
  for (const Ref<CTavrixItem>& item : c.Items()) names.push_back(item->name());
  *out = TextArrayOf(names);
  return S_OK;
}

// --- Snapshot -------------------------------------------------------------------------

HRESULT ControllerSnapshot(CTavrixController& c, ISnapshotHistory& history) {
  // The rows are taken before the transaction: the manager's lock, which
  // the transaction keeps, comes after every item lock.
  const std::vector<Ref<CTavrixItem>> items = c.Items();
  std::vector<ItemSnapshotRow> rows;
  rows.reserve(items.size());
  for (const Ref<CTavrixItem>& item : items) rows.push_back(TakeSnapshotRow(*item));

  // A failed BeginTrans returns at once, so no marker is written and there is nothing to roll
  // back.
  RETURN_IF_FAILED(history.BeginTrans());
  (void)c.AddHistoryMarker(kMarkerBegin);
  HRESULT hr = S_OK;
  // An item with history off fails its row, and with it the whole snapshot.
  for (size_t i = 0; i < items.size() && SUCCEEDED(hr); ++i) {
    // The loop stops at the first failing row. Later rows are not written, but the end marker
    // still is.
    hr = WriteSnapshotRow(*items[i], rows[i]);
  }
  (void)c.AddHistoryMarker(kMarkerEnd);
  // The commit runs only when every row succeeded. A failed commit takes the same rollback and log
  // path as a failed row.
  if (SUCCEEDED(hr)) {
    hr = history.CommitTrans();
    if (SUCCEEDED(hr)) return S_OK;
  }
  (void)history.RollbackTrans();
  LogResult(hr, 1, "TavrixController[%ls] : Failed in taking a snapshot.\n", c.name());
  return hr;
}

HRESULT ControllerSnapshot(CTavrixController& c) {
  // Wraps the process-wide history manager in the adapter for the length of this one snapshot.
  HistoryTransactionOf<CTavrixHistoryMan> history(CTavrixHistoryMan::Instance());
  return ControllerSnapshot(c, history);
}

}  // namespace tavrix
