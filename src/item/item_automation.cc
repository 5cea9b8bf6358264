/*
 * The automation operations an item answers: its tag, its setting data by name or number, history
 * snapshots, time stamp, microsecond, state, description, array elements and link item names.
 * Settings are read with no lock, so none of these may run during an ApplySettings. The cache is
 * copied through CachedValue under valueLock_, and the variable is reached under variableLock_
 * (through the holder for a sub-item). A reference item has no time stamp of its own: it reports
 * that of the first existing destination of its link observer.
 */
#include "item/item_automation.h"

#include <array>

#include "config/replace_strings.h"
#include "item/item.h"
#include "item/link_observer.h"
#include "item/value_filters.h"
#include "item/value_types.h"
#include "platform/convert.h"
#include "platform/date.h"
#include "platform/log.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace tavrix {
namespace {

// The key of "Object Option", shared by the name table and the switch of ItemSettingDataByNumber.
constexpr int32_t kObjectOption = 35;

// The named keys; the numbers between them have no name.
struct NamedKey {
  std::string_view name;
  int32_t key;
};
// Names reach keys 0 to 10 and 35 only; keys 11 to 34 are answered only when asked for by number.
constexpr std::array<NamedKey, 12> kNamedKeys = {{
    {"Variable Name", 0},
    {"Option", 1},
    {"Class", 2},
    {"Object Name", 3},
    {"Initialized", 4},
    {"Initial Data", 5},
    {"Initial Data Type", 6},
    {"Use Empty", 7},
    {"History", 8},
    {"OnChange Event", 9},
    {"Force to Change", 10},
    {"Object Option", kObjectOption},
}};

// Expands the replace-string map in display mode; only the Option and Object Option texts pass
// through it.
std::string ForDisplay(const std::string& text) {
  using TavrixUtility::ExpandMode;
  return TavrixUtility::ReplaceStringMap::Instance().Expand(std::string_view(text),
                                                            ExpandMode::kDisplay);
}

// A VARTYPE setting is reported as a 2-byte integer variant.
Variant Type(VARTYPE vt) { return Variant::I2(static_cast<int16_t>(vt)); }

// The first existing item a reference item reads (its link source), or null.
Ref<CTavrixItem> ReferenceSource(const CTavrixItem& item) {
  // Null when the item has no observer or one that is not a link observer. Null destinations,
  // which a versioned project keeps for names that name no item, are skipped.
  const auto* links = dynamic_cast<const CTavrixLinkObserver*>(item.linkObserver());
  if (links == nullptr) return nullptr;
  for (Ref<CTavrixItem>& destination : links->Destinations()) {
    if (destination) return std::move(destination);
  }
  return nullptr;
}


}  // namespace

// --- CTavrixItem members of the automation operations ---------------------------------

Variant CTavrixItem::tag() const {
  // An empty variant when no tag is held.
  SmallMutexLock lock(&tagLock_);
  return tag_ ? *tag_ : Variant();
}

HRESULT CTavrixItem::SetTag(const Variant& value) {
  if (!IsSupportedValue(value)) {
    LogResult(TVX_E_UNSUPPORTED_TYPE, 3,
              "TavrixItem[%ls\\%ls] : You have tried to put a value of an "
              "unsupported type in a "
              "Tag.\n",
              settings_.m_bstrCtrlName, settings_.m_bstrItemName);
    return TVX_E_UNSUPPORTED_TYPE;
  }
  // Declared before the lock, so a dropped tag is destroyed only after the lock is released. An
  // empty value frees the tag, so an item without a tag keeps only a null pointer; otherwise the
  // tag is assigned in place or made on first use.
  std::unique_ptr<Variant> previous;  // released after the lock
  SmallMutexLock lock(&tagLock_);
  if (value.IsEmpty()) {
    previous = std::move(tag_);
  } else if (tag_) {
    *tag_ = value;
  } else {
    tag_ = std::make_unique<Variant>(value);
  }
  return S_OK;
}

void CTavrixItem::CachedValue(Variant* value, ItemStamp* stamp) const {
  // One hold of valueLock_ keeps the value and its stamp from the same read.
  SmallRecursiveMutexLock lock(&valueLock_);
  *value = value_;
  *stamp = stamp_;
}

HRESULT CTavrixItem::VariableDescription(std::string* out) const {
  // A sub-item has no variable, so it asks its holder; without a registered holder (before
  // InitSubitem or after Terminate) the result is E_ACCESSDENIED.
  if (settings_.m_bSubItem) {
    const Ref<CTavrixItem> holder = parent();
    return holder ? holder->VariableDescription(out) : HRESULT(E_ACCESSDENIED);
  }
  // variableLock_ is held across the variable's own call, as for any device call.
  SmallMutexLock lock(&variableLock_);
  return variable_ ? variable_->get_Description(out) : HRESULT(E_ACCESSDENIED);
}

// --- Setting data ---------------------------------------------------------------------

int32_t ItemSettingDataKey(std::string_view name) {
  // The match ignores case; -1 for an unknown name, which ItemSettingDataByNumber then refuses
  // with E_INVALIDARG.
  for (const NamedKey& entry : kNamedKeys) {
    if (EqualsNoCase(entry.name, name)) return entry.key;
  }
  return -1;
}

HRESULT ItemSettingData(CTavrixItem& item, const Variant& key, Variant* out) {
  if (out == nullptr) return E_POINTER;
  // A text key is looked up by name; a numeric key is converted to VT_I4 with the owner's LCID (0
  // without an owner). For example, the key "class" gives 2, answered with m_lVarClass as I4. A
  // key of any other type, or one that fails to convert, gives E_INVALIDARG.
  const Variant& k = key.Deref();
  if (k.IsText()) return ItemSettingDataByNumber(item, ItemSettingDataKey(k.text()), out);
  if (!IsNumberVarType(k.vt())) return E_INVALIDARG;
  Variant number;
  if (FAILED(ChangeType(k, VT_I4, &number, 0, item.owner() ? item.owner()->Lcid() : 0))) {
    return E_INVALIDARG;
  }
  return ItemSettingDataByNumber(item, number.i4(), out);
}

HRESULT ItemSettingDataByNumber(CTavrixItem& item, int32_t key, Variant* out) {
  if (out == nullptr) return E_POINTER;
  const ItemSettings& s = item.settings();
  switch (key) {
    case 0: *out = Variant::Text(s.m_bstrVarName); return S_OK;
    case 1: *out = Variant::Text(ForDisplay(s.m_bstrOption)); return S_OK;
    case 2: *out = Variant::I4(s.m_lVarClass); return S_OK;
    case 3: *out = Variant::Text(s.m_bstrSysObjName.str()); return S_OK;
    case 4: *out = Variant::Bool(s.m_bInitialize); return S_OK;
    case 5: *out = Variant::Text(s.m_bstrInitData.str()); return S_OK;
    case 6: *out = Type(s.m_vtInitDataType); return S_OK;
    case 7: *out = Variant::Bool(s.m_bUseEmpty); return S_OK;
    case 8: *out = Variant::Bool(s.m_bUseHistory); return S_OK;
    case 9: *out = Variant::Bool(s.m_bOnChangeEvent); return S_OK;
    case 10: *out = Variant::I4(s.m_lForceChange); return S_OK;
    case 11: *out = Variant::Bool(s.m_bDeadBand); return S_OK;
    case 12: *out = Variant::R4(s.m_fDeadBandMin); return S_OK;
    case 13: *out = Variant::R4(s.m_fDeadBandMax); return S_OK;
    case 14: *out = Variant::Bool(s.m_bMinMax); return S_OK;
    case 15: *out = Variant::R4(s.m_fMin); return S_OK;
    case 16: *out = Variant::R4(s.m_fMax); return S_OK;
    case 17: *out = Variant::Bool(s.m_bChatEnabled); return S_OK;
    case 18: *out = Variant::I4(s.m_lChatMax); return S_OK;
    case 19: *out = Variant::Bool(s.m_bMaskEnabled); return S_OK;
    case 20: *out = Variant::I8(s.m_lMask); return S_OK;
    case 21: *out = Variant::Bool(s.m_bBCD); return S_OK;
    case 22: *out = Variant::I4(s.m_lCalcIndex); return S_OK;
    case 23: *out = Variant::Text(s.m_bstr2ndItem.str()); return S_OK;
    case 24: *out = Variant::Bool(s.m_bChangeType); return S_OK;
    case 25: *out = Type(s.m_vtRequest); return S_OK;
    case 26: *out = Variant::Bool(s.m_bChangeTypeW); return S_OK;
    case 27: *out = Type(s.m_vtRequestW); return S_OK;
    case 28: *out = Variant::Bool(s.m_bCompArrays); return S_OK;
    case 29: *out = Variant::Bool(s.m_bExtrLink); return S_OK;
    case 30: *out = Variant::Bool(s.m_bDeactivate); return S_OK;
    case 31: *out = Variant::I4(s.m_lType); return S_OK;
    case 32: *out = Variant::I4(s.m_lLinkProp); return S_OK;
    case 33: *out = Variant::I4(s.m_lCalcIndex2); return S_OK;
    case 34: *out = Variant::Text(s.m_bstr3rdItem.str()); return S_OK;
    case kObjectOption: *out = Variant::Text(ForDisplay(s.m_bstrSysObjOption)); return S_OK;
    default: return E_INVALIDARG;
  }
}

// --- Snapshot -------------------------------------------------------------------------

ItemSnapshotRow TakeSnapshotRow(const CTavrixItem& item) {
  // With history off, the row carries only historyOn false, and WriteSnapshotRow refuses it. The
  // copy is taken under valueLock_; the history write holds no item lock.
  ItemSnapshotRow row;
  row.historyOn = item.historyOn();
  if (!row.historyOn) return row;
  ItemStamp stamp;
  item.CachedValue(&row.value, &stamp);
  row.dateTime = stamp.dateTime;
  row.microsecond = stamp.microsecond;
  return row;
}

HRESULT WriteSnapshotRow(CTavrixItem& item, const ItemSnapshotRow& row) {
  // E_FAIL also for an item without an owner.
  if (!row.historyOn || item.owner() == nullptr) return E_FAIL;
  return item.owner()->AddHistory(item.controllerName(), item.name(), row.value, row.dateTime,
                                  row.microsecond);
}

HRESULT ItemSnapshot(CTavrixItem& item) { return WriteSnapshotRow(item, TakeSnapshotRow(item)); }

// --- Time stamp, state, description ---------------------------------------------------

HRESULT ItemDateTime(CTavrixItem& item, Variant* out) {
  if (out == nullptr) return E_POINTER;
  // A reference item's date is the source's last read time, only in local or UTC stamp mode and
  // only once the source has read (lastReadMs not 0); otherwise it is 0.
  if (!item.settings().IsReference()) {
    *out = Variant::Date(item.dateTime());
    return S_OK;
  }
  double date = 0;
  const int32_t mode = item.owner() ? item.owner()->TimeStampMode() : kStampNone;
  const Ref<CTavrixItem> source = ReferenceSource(item);
  if (source && (mode == kStampLocal || mode == kStampUtc)) {
    Variant value;
    ItemStamp stamp;
    source->CachedValue(&value, &stamp);
    if (stamp.lastReadMs != 0) {
      // Whole seconds, as an item's own time stamp keeps them.
      const int64_t ms = stamp.lastReadMs;
      // Rounds down, not toward zero: 2500 ms gives 2 s, -1500 ms gives (-1500 - 999) / 1000 = -2
      // s, where plain division would give -1.
      const int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
      date = DateFromUnixMicros(seconds * 1000000);
      double local = 0;
      // When the conversion fails, the UTC date is kept.
      if (mode == kStampLocal && UtcToLocal(date, &local).succeeded()) date = local;
    }
  }
  *out = Variant::Date(date);
  return S_OK;
}

HRESULT ItemMicrosecond(CTavrixItem& item, int32_t* out) {
  if (out == nullptr) return E_POINTER;
  // Unlike the date, the source's microsecond is taken in any stamp mode; 0 without a source.
  if (!item.settings().IsReference()) {
    *out = static_cast<int32_t>(item.microsecond());
    return S_OK;
  }
  const Ref<CTavrixItem> source = ReferenceSource(item);
  *out = source ? static_cast<int32_t>(source->microsecond()) : 0;
  return S_OK;
}

HRESULT ItemState(CTavrixItem& item, int32_t* out) {
  if (out == nullptr) return E_POINTER;
  // In a versioned project, an item with its variable enabled but without a variable (not yet
  // activated, or deactivated) reports undefined, whatever state it stored.
  const bool versioned = item.owner() != nullptr && item.owner()->IsVersionedProject();
  *out = versioned && item.settings().m_bVariableEnabled && !item.hasVariable() ? tvItemUndefined
                                                                                : item.state();
  return S_OK;
}

HRESULT ItemDescription(CTavrixItem& item, std::string* out) {
  if (out == nullptr) return E_POINTER;
  const ItemSettings& s = item.settings();
  // The configured description when m_bDescription is set or in any versioned project; otherwise
  // the variable's own, E_ACCESSDENIED without a variable.
  if (s.m_bDescription || (item.owner() != nullptr && item.owner()->IsVersionedProject())) {
    *out = s.m_bstrDescription.str();
    return S_OK;
  }
  return item.VariableDescription(out);
}

// --- Element and link item names ------------------------------------------------------

HRESULT ItemElement(CTavrixItem& item, int32_t i, int32_t j, int32_t k, Variant* out) {
  if (out == nullptr) return E_POINTER;
  Variant value;
  // get_Value may read first, and its failure is returned. For a write-only item it gives S_FALSE
  // and leaves the value empty, so the array test below fails with E_FAIL.
  RETURN_IF_FAILED(item.get_Value(&value));
  if (!value.IsArray()) return E_FAIL;
  // The element is always addressed with three indices.
  ElementIndex element;
  element.present = true;
  element.index[0] = i;
  element.index[1] = j;
  element.index[2] = k;
  element.count = 3;
  RETURN_IF_FAILED(ExtractElement(element, &value));
  *out = std::move(value);
  return S_OK;
}

HRESULT ItemLinkItemNames(CTavrixItem& item, Variant* out) {
  if (out == nullptr) return E_POINTER;
  const std::vector<std::string>& names = item.settings().m_vecLinkItems;
  // S_FALSE without link items, leaving *out untouched.
  if (names.empty()) return S_FALSE;
  *out = TextArrayOf(names);
  return S_OK;
}

}  // namespace tavrix
