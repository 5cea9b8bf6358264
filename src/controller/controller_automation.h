// What a controller shows to automation clients besides its items, Start,
// Stop and Execute: the numbered setting data, the scan times, the
// description, Snapshot and the item names. The automation object
// (ITavrixController) calls these; the controller property names
// (controller_properties.h) read the same values.
//
// The settings are read from the controller's published snapshot
// (controller_settings.h), whole, so none of these waits for a cycle or an
// update: they take no outer lock of the controller and any thread may call
// them, a trigger pass of another controller included. Snapshot is the
// exception (see below).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/variant.h"

namespace tavrix {

class CTavrixController;

// SettingData keys 0 .. 20. The names "Controller Name" 0, "Provider Name"
// 1, "Machine" 2, "Option" 3, "Use History" 4, "Write to Cache" 5, "Time
// Stamp" 6, "Sampling Rate" 7, "Distribute Equally" 8, "Startup" 9,
// "Priority" 10 match without regard to case; -1 for any other text.
inline constexpr int32_t kControllerSettingDataCount = 21;
int32_t ControllerSettingDataKey(std::string_view name);

// SettingData get. `key` (a reference to a variant is followed) is a name
// (text) or a number (any numeric type, converted to a 32-bit integer).
// Texts for 0 .. 3 and 19 ("Option" expanded for display), BOOL for 4, 5, 8,
// 9, 11, 14, 18, 20, I4 for the rest ("Priority" the platform priority;
// 11 and 12 the sampling watchdog's settings in a versioned project).
// E_INVALIDARG for an unknown name or number or a key of another type.
HRESULT ControllerSettingData(CTavrixController& c, const Variant& key, Variant* out);
// The same by number (0 .. 20); E_INVALIDARG outside.
HRESULT ControllerSettingDataByNumber(CTavrixController& c, int32_t key, Variant* out);

// ScanTimes(which): 0 last, 1 minimum, 2 maximum, in ms; -1 in a versioned
// project while no cycle has completed since the last reset. E_INVALIDARG
// for another `which`.
HRESULT ControllerScanTime(CTavrixController& c, int32_t which, int32_t* out);

// Description: m_bstrDescription when m_bDescription is set or the project is
// versioned; otherwise the Zelt controller's description, E_ACCESSDENIED
// without a connection.
HRESULT ControllerDescription(CTavrixController& c, std::string* out);

// ItemNames: a 1-D VT_ARRAY|VT_VARIANT (lower bound 0) of the items' names in
// index order.
HRESULT ControllerItemNames(CTavrixController& c, Variant* out);

// The transaction of the history manager a snapshot's rows go into
// (CTavrixHistoryMan has these three; HistoryTransactionOf adapts it).
class ISnapshotHistory {
 public:
  virtual ~ISnapshotHistory() = default;
  virtual HRESULT BeginTrans() = 0;
  virtual HRESULT CommitTrans() = 0;
  virtual HRESULT RollbackTrans() = 0;
};

template <typename Manager>
class HistoryTransactionOf final : public ISnapshotHistory {
 public:
  explicit HistoryTransactionOf(Manager& manager) : manager_(manager) {}
  HRESULT BeginTrans() override { return manager_.BeginTrans(); }
  HRESULT CommitTrans() override { return manager_.CommitTrans(); }
  HRESULT RollbackTrans() override { return manager_.RollbackTrans(); }

 private:
  Manager& manager_;
};

// Snapshot: copies every item's cache (the history manager's lock, which the
// transaction keeps, must come after every item lock), then BeginTrans (its
// failure is returned), the "$$BEGIN$$" marker, one row per item in index
// order until an item fails, "$$END$$"; commits when all succeeded and the
// commit does, otherwise rolls back, logs "Failed in taking a snapshot." and
// returns the failure. An item with history off fails (E_FAIL), so a
// controller that has such an item always rolls back. The rows go through
// the controller's history hook (ControllerParts::addHistory), which must
// write to the same manager as `history`. Call it on a thread that holds no
// item lock. The one-argument form uses the process's history manager.
HRESULT ControllerSnapshot(CTavrixController& c, ISnapshotHistory& history);
HRESULT ControllerSnapshot(CTavrixController& c);

}  // namespace tavrix
