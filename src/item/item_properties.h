// The item property names through which configurations name a property of
// an item as text (user-defined table columns, the system-value action), and
// reading a property by its number as the item's automation property of that
// name gives it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/result.h"
#include "platform/variant.h"

namespace tavrix {

class CTavrixItem;

// The numbers of the two value properties, which a row reads once per item.
inline constexpr int32_t kItemPropertyValue = 8;
inline constexpr int32_t kItemPropertyPrevValue = 9;

// The number of a property name (without regard to case): "Index" 0 ...
// "ID" 13, "SettingData0".."SettingData34" 14..48 (a plain decimal number:
// "SettingData05" and "SettingData35" are no names); -1 for no such name
// (the list's end, 49, is never returned: callers test for a negative
// number).
int32_t ItemPropertyNumber(std::string_view name);

// Reads property `property` of `item` as the item's automation property of
// that name reads it (item_automation.h): Description, State, DateTime and
// Microsecond by their rules, Tag, the setting data by number. "LinkItem"
// gives the link item list as one text, entries joined by ","; Value and
// PrevValue the cache. E_INVALIDARG for a number out of range; the
// property's failure otherwise (ID: E_FAIL without a variable; Description:
// E_ACCESSDENIED when it asks a variable the item does not have).
HRESULT ReadItemProperty(CTavrixItem& item, int32_t property, Variant* out);

}  // namespace tavrix
