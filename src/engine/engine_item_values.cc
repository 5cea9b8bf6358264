// "GetItemValues": many values of controllers, items and temporary items read
// in one call, each answered on its own.
#include <new>

#include "controller/controller_properties.h"
#include "engine/engine_commands.h"
#include "engine/engine_man.h"
#include "item/item.h"
#include "item/item_properties.h"
#include "platform/safearray.h"

namespace tavrix {

namespace {

// One answer: whether the value was read, the value, the read's result.
struct Answer {
  // The defaults describe a request that was refused or never read: read is false, the value is
  // empty and the result is E_INVALIDARG.
  bool read = false;
  Variant value{};
  HRESULT result = E_INVALIDARG;
};

// A failed read keeps only its result; the value is dropped, so the answer holds an empty Variant.
Answer ReadAnswer(HRESULT hr, Variant value) {
  if (FAILED(hr)) return {false, Variant(), hr};
  return {true, std::move(value), hr};
}

HRESULT ToVariant(const Answer& answer, Variant* out) {
  // Each answer becomes a three-element array: the read flag, the value, and the result code as a
  // 32-bit integer.
  Ref<SafeArray> array = SafeArray::Create1D(VT_VARIANT, 3);
  if (!array) return E_OUTOFMEMORY;
  RETURN_IF_FAILED(array->Put(0, Variant::Bool(answer.read)));
  RETURN_IF_FAILED(array->Put(1, answer.value));
  RETURN_IF_FAILED(array->Put(2, Variant::I4(answer.result.code())));
  *out = Variant::Array(std::move(array));
  return S_OK;
}

// The value of temporary item `name` ("*" and its declared name).
Answer ReadTemporary(CTavrixController& controller, std::string_view name) {
  Ref<CTavrixTemporaryItem> item;
  // substr(1) drops the leading "*", so "*Temp" looks up "Temp". A failed lookup becomes the
  // answer's result.
  const HRESULT found = controller.temporaryItems().GetTemporaryItem(name.substr(1), false, &item);
  if (FAILED(found)) return {false, Variant(), found};
  Variant value;
  const HRESULT hr = item->get_Value(&value);
  return ReadAnswer(hr, std::move(value));
}

}  // namespace

HRESULT CTavrixEngineMan::GetItemValues(std::string_view application,
                                        std::span<const std::string> requests,
                                        Variant* out) {
  if (out == nullptr) return E_POINTER;
  try {
    Ref<SafeArray> answers =
        SafeArray::Create1D(VT_VARIANT, static_cast<uint32_t>(requests.size()));
    if (!answers) return E_OUTOFMEMORY;
    for (size_t i = 0; i < requests.size(); ++i) {
      // A request has the form controller/item/property. Any other field count, such as "A/B", or
      // a refused permission keeps the default answer.
      const std::vector<std::string> fields = SplitFields(requests[i], '/');
      Answer answer;
      if (fields.size() == 3 && IsPermitted(application, fields[0], fields[1])) {
        const std::string& itemName = fields[1];
        const std::string& property = fields[2];
        const Ref<CTavrixController> controller = FindController(fields[0]);
        if (!controller) {
          // E_INVALIDARG, as set
        } else if (!itemName.empty() && itemName.front() == '*') {
          answer = ReadTemporary(*controller, itemName);
        } else if (itemName.empty()) {
          const int32_t number = ControllerPropertyNumber(property);
          if (number >= 0) {
            Variant value;
            const HRESULT hr = ReadControllerProperty(*controller, number, &value);
            answer = ReadAnswer(hr, std::move(value));
          }
        } else {
          const int32_t number = ItemPropertyNumber(property);
          // The item's settings change only under the items lock (an update).
          RecursiveMutexLock items(&controller->itemsLock());
          const Ref<CTavrixItem> item = controller->FindItem(itemName);
          // A missing item or an unknown property keeps the default answer. The items lock stays
          // held while the property is read.
          if (number >= 0 && item) {
            Variant value;
            const HRESULT hr = ReadItemProperty(*item, number, &value);
            answer = ReadAnswer(hr, std::move(value));
          }
        }
      }
      Variant element;
      RETURN_IF_FAILED(ToVariant(answer, &element));
      // A failure while building any answer ends the whole call and leaves *out as it was.
      RETURN_IF_FAILED(answers->Put(i, element));
    }
    *out = Variant::Array(std::move(answers));
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace tavrix
