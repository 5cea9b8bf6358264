// What an item shows to automation clients beyond Value and its writes: the
// numbered setting data, Snapshot, the time stamp, the state, the
// description, array elements and the link item names. The automation
// object (ITavrixItem) calls these; so do the item property names
// (item_properties.h), which read the same values.
//
// None of them holds a lock of the item while it calls another item or the
// history manager.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/variant.h"

namespace tavrix {

class CTavrixItem;

// The SettingData keys: 0 .. 35. The twelve names ("Variable Name" 0 ...
// "Force to Change" 10, "Object Option" 35) match without regard to case;
// -1 for any other text.
inline constexpr int32_t kItemSettingDataCount = 36;
int32_t ItemSettingDataKey(std::string_view name);

// SettingData get. `key` (a reference to a variant is followed) is a name
// (text) or a number (any numeric type, converted to a 32-bit integer).
// Texts for 0, 1, 3, 5, 23, 34, 35 (the options expanded for display), BOOL
// for the flags, I2 for the types (6, 25, 27), R4 for the limits, I8 for the
// mask, I4 for the rest. E_INVALIDARG for an unknown name or number, or a
// key of another type; E_POINTER for a null `out`.
HRESULT ItemSettingData(CTavrixItem& item, const Variant& key, Variant* out);
// The same by number (0 .. 35); E_INVALIDARG outside.
HRESULT ItemSettingDataByNumber(CTavrixItem& item, int32_t key, Variant* out);

// Records the cached value, date-time and microsecond in the history now,
// when history is on for the item: the history's result; E_FAIL when it is
// off.
HRESULT ItemSnapshot(CTavrixItem& item);

// What a snapshot records of one item, copied from its cache, so that
// writing it (inside a controller's history transaction, which must not
// take item locks) touches no lock of the item.
struct ItemSnapshotRow {
  bool historyOn = false;
  Variant value;
  double dateTime = 0;
  uint32_t microsecond = 0;
};
ItemSnapshotRow TakeSnapshotRow(const CTavrixItem& item);
// Records `row` for `item` through its controller: the history's result, or
// E_FAIL when history is off for the item.
HRESULT WriteSnapshotRow(CTavrixItem& item, const ItemSnapshotRow& row);

// DateTime get (VT_DATE). A reference item gives the host time of the last
// read of its first existing link item, as local time (time stamp mode 2)
// or UTC (3), in whole seconds; modes 0 and 1 (and no read yet, or no link
// item) give date 0. Any other item gives its cached date-time.
HRESULT ItemDateTime(CTavrixItem& item, Variant* out);
// Microsecond get: the cached one; for a reference item its first existing
// link item's (0 without one).
HRESULT ItemMicrosecond(CTavrixItem& item, int32_t* out);

// State get: tvItemUndefined for a variable-enabled item without a variable
// in a versioned project; otherwise the item's state.
HRESULT ItemState(CTavrixItem& item, int32_t* out);

// Description get: m_bstrDescription when m_bDescription is set or the
// project is versioned; otherwise the variable's description (the holder's
// for a sub-item), E_ACCESSDENIED without a variable.
HRESULT ItemDescription(CTavrixItem& item, std::string* out);

// Element get: reads Value (get_Value); when it is an array, the element at
// (i, j, k) as the item name's element suffix selects one (the array's
// failure for indexes out of range); E_FAIL for a value that is no array.
// Element put is not supported (E_NOTIMPL).
HRESULT ItemElement(CTavrixItem& item, int32_t i, int32_t j, int32_t k, Variant* out);

// LinkItemNames get: a 1-D VT_ARRAY|VT_VARIANT (lower bound 0) of one text
// per link item; S_FALSE and *out untouched when the item has none.
HRESULT ItemLinkItemNames(CTavrixItem& item, Variant* out);

}  // namespace tavrix
