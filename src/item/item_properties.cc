/*
 * Turns the text names configurations use for item properties into numbers, and reads a property
 * by its number. ItemPropertyNumber first matches the fourteen fixed names without regard to case,
 * then "SettingData" followed by one or two decimal digits. ReadItemProperty switches on that
 * number. Description, State, DateTime, Microsecond and the setting data go through the
 * item_automation.h functions, so they give the same results as the automation properties; the
 * other properties are read straight from the item.
 */
#include "item/item_properties.h"

#include <string>

#include "item/item.h"
#include "item/item_automation.h"
#include "platform/text.h"

namespace tavrix {

namespace {

// Numbers 0..13 must stay in the order of kItemPropertyNames, because ItemPropertyNumber returns
// the array index. Value 8 and PrevValue 9 must also match kItemPropertyValue and
// kItemPropertyPrevValue in the header.
enum ItemProperty : int32_t {
  kIndex = 0,
  kName = 1,
  kDescription = 2,
  kAttribute = 3,
  kLinkItem = 4,
  kActivation = 5,
  kLinkActivation = 6,
  kState = 7,
  kValue = 8,
  kPrevValue = 9,
  kDateTime = 10,
  kMicrosecond = 11,
  kTag = 12,
  kId = 13,
  kSettingData0 = 14,
  kSettingDataLast = 48,
};

constexpr std::string_view kItemPropertyNames[] = {
    "Index",      "Name",  "Description", "Attribute",   "LinkItem", "Activation", "LinkActivation",
    "State",      "Value", "PrevValue",   "DateTime",    "Microsecond", "Tag",     "ID"};

}  // namespace

int32_t ItemPropertyNumber(std::string_view name) {
  for (size_t i = 0; i < std::size(kItemPropertyNames); ++i) {
    if (EqualsNoCase(kItemPropertyNames[i], name)) return static_cast<int32_t>(i);
  }
  constexpr std::string_view kSettingData = "SettingData";
  // The suffix must be one or two characters long: "SettingData" on its own and "SettingData123"
  // both give -1.
  if (name.size() <= kSettingData.size() || name.size() > kSettingData.size() + 2 ||
      !EqualsNoCase(name.substr(0, kSettingData.size()), kSettingData)) {
    return -1;
  }
  int32_t n = 0;
  for (const char c : name.substr(kSettingData.size())) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  // A two-digit suffix with a leading zero is refused, so "SettingData05" gives -1 while
  // "SettingData0" gives 14.
  if (name.size() == kSettingData.size() + 2 && name[kSettingData.size()] == '0') return -1;
  // The largest number is 34: "SettingData34" gives 48 and "SettingData35" gives -1.
  return n <= kSettingDataLast - kSettingData0 ? kSettingData0 + n : -1;
}

HRESULT ReadItemProperty(CTavrixItem& item, int32_t property, Variant* out) {
  switch (property) {
    case kIndex: *out = Variant::I4(item.index()); return S_OK;
    case kName: *out = Variant::Text(item.name()); return S_OK;
    case kDescription: {
      std::string text;
      RETURN_IF_FAILED(ItemDescription(item, &text));
      *out = Variant::Text(text);
      return S_OK;
    }
    case kAttribute: *out = Variant::I4(item.settings().m_lAttribute); return S_OK;
    case kLinkItem: {
      // The link item list as the project writes it: entries joined by ",".
      std::string text;
      // An empty list gives an empty text; the entries are joined as stored, with nothing quoted.
      for (const std::string& link : item.settings().m_vecLinkItems) {
        if (!text.empty()) text += ',';
        text += link;
      }
      *out = Variant::Text(text);
      return S_OK;
    }
    case kActivation: *out = Variant::Bool(item.activation()); return S_OK;
    case kLinkActivation: *out = Variant::Bool(item.linkActivation()); return S_OK;
    case kState: {
      int32_t state = 0;
      RETURN_IF_FAILED(ItemState(item, &state));
      *out = Variant::I4(state);
      return S_OK;
    }
    case kValue: *out = item.value(); return S_OK;
    case kPrevValue: *out = item.prevValue(); return S_OK;
    case kDateTime: return ItemDateTime(item, out);
    case kMicrosecond: {
      int32_t micros = 0;
      RETURN_IF_FAILED(ItemMicrosecond(item, &micros));
      *out = Variant::I4(micros);
      return S_OK;
    }
    case kTag: *out = item.tag(); return S_OK;
    case kId: {
      int32_t id = 0;
      RETURN_IF_FAILED(item.get_ID(&id));
      *out = Variant::I4(id);
      return S_OK;
    }
    default:
      // Only 14..48 reach the setting data here, as keys 0..34; negative numbers and numbers above
      // 48 give E_INVALIDARG.
      if (property < kSettingData0 || property > kSettingDataLast) return E_INVALIDARG;
      return ItemSettingDataByNumber(item, property - kSettingData0, out);
  }
}

}  // namespace tavrix
