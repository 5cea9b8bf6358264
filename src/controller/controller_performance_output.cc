/*
 * Turns the controller's performance snapshots into the nested variant arrays that the performance
 * data commands return. Each single-set command copies one snapshot (the cycle set, the trigger
 * pass set, or one item's set) and returns E_ACCESSDENIED when that set does not exist. Otherwise
 * it hands the snapshot to the matching shaping function. GetAllRecords runs the same readers but
 * leaves out any set that is absent, and wraps each set it finds in an Entry tagged with its kind
 * and its controller and item. The asynchronous records have no existence check: AsyncRecordsOf
 * merges the controller's own list with the records the trigger root adds.
 */
#include "controller/controller_performance_output.h"

#include <utility>

#include "config/project_version.h"
#include "platform/safearray.h"

namespace tavrix {

namespace {

// The all-data entry kinds.
constexpr uint32_t kKindCycle = 1;
constexpr uint32_t kKindTrigger = 2;
constexpr uint32_t kKindItem = 3;
constexpr uint32_t kKindAsync = 4;

// Builds one VT_UI4 array of PerformanceSet::kWords elements for a record. If the array cannot be
// created, this element becomes Empty instead of failing the whole command, and the results of the
// Put calls are not checked.
Variant WordArray(const PerformanceSet::Record& record) {
  Ref<SafeArray> array = SafeArray::Create1D(VT_UI4, PerformanceSet::kWords);
  if (!array) return Variant();
  for (int w = 0; w < PerformanceSet::kWords; ++w) (void)array->Put(w, Variant::UI4(record[w]));
  return Variant::Array(std::move(array));
}

// The item a text parameter names, or null.
Ref<CTavrixItem> NamedItem(CTavrixController& controller, const Variant& parameter) {
  const Variant& name = parameter.Deref();
  if (!name.IsText()) return nullptr;
  return controller.FindItem(name.text());
}

// Builds a six-element entry: kind, controller index, controller name, item index, item name,
// data. The two item slots are Empty when item is null, which is how the cycle, trigger and
// asynchronous entries are passed.
Variant Entry(uint32_t kind, CTavrixController& controller, const CTavrixItem* item,
              Variant data) {
  return VariantArrayOf({Variant::UI4(kind), Variant::I4(controller.index()),
                       Variant::Text(controller.name()),
                       item ? Variant::I4(item->index()) : Variant(),
                       item ? Variant::Text(item->name()) : Variant(), std::move(data)});
}

// Starts with the controller's own asynchronous records and then lets the trigger root append its
// records. The result of WithTriggerRoot is ignored, so without a root only the controller's own
// records are returned.
std::vector<AsyncPerformanceRecord> AsyncRecordsOf(CTavrixController& controller) {
  std::vector<AsyncPerformanceRecord> records = controller.triggerPerformance().AsyncRecords();
  (void)controller.WithTriggerRoot([&](ITriggerRoot& root) {
    root.CollectAsyncPerformance(&records);
    return S_OK;
  });
  return records;
}

}  // namespace

Variant CycleRecordsValue(const PerformanceSet::Snapshot& set) {
  std::vector<Variant> records;
  records.reserve(set.records.size());
  for (const PerformanceSet::Record& record : set.records) records.push_back(WordArray(record));
  return VariantArrayOf(records);
}

// Each pass record becomes one flat array: its mode, then 5 values per node, or 7 in the long
// form. For example, 3 nodes in the long form give 1 + 3*7 = 22 elements, matching the reserve
// below.
Variant TriggerRecordsValue(const TriggerPerformance::Snapshot& set, bool longForm) {
  std::vector<Variant> records;
  records.reserve(set.records.size());
  for (const TriggerPerformance::PassRecord& record : set.records) {
    std::vector<Variant> values;
    values.reserve(1 + record.nodes.size() * (longForm ? 7 : 5));
    values.push_back(Variant::I4(record.mode));
    for (const TriggerMeasurement& node : record.nodes) {
      values.push_back(Variant::Text(node.idPath));
      values.push_back(Variant::Text(node.fullName));
      values.push_back(Variant::UI4(node.executionCount));
      values.push_back(Variant::UI4(node.startTick));
      values.push_back(Variant::UI4(node.endTick));
      if (longForm) {
        values.push_back(Variant::I4(node.number));
        values.push_back(Variant::UI4(node.last ? 1u : 0u));
      }
    }
    records.push_back(VariantArrayOf(values));
  }
  return VariantArrayOf(records);
}

Variant AsyncRecordsValue(const std::vector<AsyncPerformanceRecord>& records) {
  std::vector<Variant> out;
  out.reserve(records.size());
  for (const AsyncPerformanceRecord& record : records) {
    // Only the first three entries of record.values are emitted, each as UI4.
    out.push_back(VariantArrayOf({Variant::Text(record.name), Variant::UI4(record.values[0]),
                                Variant::UI4(record.values[1]), Variant::UI4(record.values[2])}));
  }
  return VariantArrayOf(out);
}

// A text of "1.9" or "2.0" selects the long form, while "1.8", Empty or a number selects the short
// form. A parameter that is not text never fails; it just gives the short form.
bool WantsLongTriggerForm(const Variant& parameter) {
  const Variant& version = parameter.Deref();
  return version.IsText() && ParseProjectVersion(version.text()).AtLeast(1, 9);
}

HRESULT GetCycleRecords(CTavrixController& controller, Variant* out) {
  PerformanceSet::Snapshot set;
  if (!controller.PerformanceData(&set)) return E_ACCESSDENIED;
  *out = CycleRecordsValue(set);
  return S_OK;
}

HRESULT GetTriggerRecords(CTavrixController& controller, const Variant& parameter, Variant* out) {
  TriggerPerformance::Snapshot set;
  if (!controller.triggerPerformance().Read(&set)) return E_ACCESSDENIED;
  *out = TriggerRecordsValue(set, WantsLongTriggerForm(parameter));
  return S_OK;
}

HRESULT GetAsyncRecords(CTavrixController& controller, Variant* out) {
  *out = AsyncRecordsValue(AsyncRecordsOf(controller));
  return S_OK;
}

HRESULT GetItemRecords(CTavrixController& controller, const Variant& parameter, Variant* out) {
  Ref<CTavrixItem> item = NamedItem(controller, parameter);
  if (!item) return E_INVALIDARG;
  PerformanceSet::Snapshot set;
  if (!controller.ItemPerformanceData(*item, &set)) return E_ACCESSDENIED;
  *out = CycleRecordsValue(set);
  return S_OK;
}

// The entry order is cycle, trigger, each item in Items() order, then asynchronous. A set that is
// not there yet is left out without an error, and the asynchronous entry is always present, even
// when it is empty.
HRESULT GetAllRecords(CTavrixController& controller, const Variant& parameter, Variant* out) {
  std::vector<Variant> entries;
  PerformanceSet::Snapshot cycles;
  if (controller.PerformanceData(&cycles)) {
    entries.push_back(Entry(kKindCycle, controller, nullptr, CycleRecordsValue(cycles)));
  }
  TriggerPerformance::Snapshot passes;
  if (controller.triggerPerformance().Read(&passes)) {
    entries.push_back(Entry(kKindTrigger, controller, nullptr,
                            TriggerRecordsValue(passes, WantsLongTriggerForm(parameter))));
  }
  // Each item whose read-pass set does not exist yet is left out on its own.
  for (const Ref<CTavrixItem>& item : controller.Items()) {
    PerformanceSet::Snapshot reads;
    if (controller.ItemPerformanceData(*item, &reads)) {
      entries.push_back(Entry(kKindItem, controller, item.get(), CycleRecordsValue(reads)));
    }
  }
  entries.push_back(
      Entry(kKindAsync, controller, nullptr, AsyncRecordsValue(AsyncRecordsOf(controller))));
  *out = VariantArrayOf(entries);
  return S_OK;
}

}  // namespace tavrix
