/*
 * Maps message field names to numbers and reads a message field by its number. It also hands the
 * controller property lookup and reader to user-table columns. The field numbers are positions in
 * kMessageFields, so the switch in ReadMessageField must keep the same order.
 */
#include "trigger/controller_values.h"

#include <array>
#include <string>

#include "controller/controller_properties.h"
#include "platform/text.h"
#include "zelt/interfaces.h"

namespace tavrix {

namespace {

constexpr std::array<std::string_view, 6> kMessageFields = {"DATETIME", "DESCRIPTION",
                                                            "DESTINATION", "NUMBER",
                                                            "SOURCE", "VALUE"};

}  // namespace

int32_t MessageFieldNumber(std::string_view name) {
  for (size_t i = 0; i < kMessageFields.size(); ++i) {
    // The comparison ignores case, so "description" gives 1.
    if (EqualsNoCase(name, kMessageFields[i])) return static_cast<int32_t>(i);
  }
  return -1;
}

HRESULT ReadMessageField(IZeltMessage& message, int32_t number, Variant* out) {
  std::string text;
  int32_t value = 0;
  HRESULT hr;
  switch (number) {
    case 0: return message.get_DateTime(out);
    case 1: hr = message.get_Description(&text); break;
    case 2: hr = message.get_Destination(&text); break;
    case 3:
      hr = message.get_Number(&value);
      if (SUCCEEDED(hr)) *out = Variant::I4(value);
      return hr;
    case 4: hr = message.get_Source(&text); break;
    case 5: return message.get_Value(out);
    default: return E_INVALIDARG;
  }
  // Description, destination and source end here; `out` is set only when the read succeeded.
  if (SUCCEEDED(hr)) *out = Variant::Text(text);
  return hr;
}

ColumnReaders ControllerColumnReaders() {
  return ColumnReaders{ControllerPropertyNumber, ReadControllerProperty};
}

}  // namespace tavrix
