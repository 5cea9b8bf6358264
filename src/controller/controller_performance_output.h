// The performance data commands' outputs. Every output is an array of
// variants with lower bound 0:
//
//   cycle records    one element per record: an array of its 13 words (UI4)
//   trigger records  one element per record, in index order: an array of
//                    the pass mode (I4), then per node entry its identifier
//                    path, full name, execution count, start and end tick
//                    (BSTR, BSTR, UI4, UI4, UI4) and, in the long form, its
//                    node number (I4) and last flag (UI4)
//   asynchronous     one element per record: its name (BSTR) and three
//                    values (UI4)
//   all data         one entry per set: kind (UI4: 1 cycle, 2 trigger,
//                    3 item, 4 asynchronous), controller index (I4),
//                    controller name (BSTR), item index (I4) and item name
//                    (BSTR) for items (Empty otherwise), and the set's data
//
// The copies are taken under the locks the sets' writers hold.
#pragma once

#include <vector>

#include "controller/controller.h"
#include "controller/trigger_performance.h"
#include "item/performance_set.h"
#include "platform/result.h"
#include "platform/variant.h"

namespace tavrix {

// The shapes.
Variant CycleRecordsValue(const PerformanceSet::Snapshot& set);
Variant TriggerRecordsValue(const TriggerPerformance::Snapshot& set, bool longForm);
Variant AsyncRecordsValue(const std::vector<AsyncPerformanceRecord>& records);
// Whether a trigger data parameter asks for the long form: a text holding a
// project version (one to three numbers) of 1.9 or later.
bool WantsLongTriggerForm(const Variant& parameter);

// The commands. E_ACCESSDENIED when the set does not exist yet (before the
// first reset); the item command gives E_INVALIDARG for a parameter that is
// no text or names no item.
HRESULT GetCycleRecords(CTavrixController& controller, Variant* out);
HRESULT GetTriggerRecords(CTavrixController& controller, const Variant& parameter, Variant* out);
HRESULT GetAsyncRecords(CTavrixController& controller, Variant* out);
HRESULT GetItemRecords(CTavrixController& controller, const Variant& parameter, Variant* out);
// Every set that exists: cycle, trigger, each item in index order,
// asynchronous.
HRESULT GetAllRecords(CTavrixController& controller, const Variant& parameter, Variant* out);

}  // namespace tavrix
