#include "controller/client_items.h"

#include <string>
#include <utility>

#include "controller/controller.h"
#include "item/link_writer.h"
#include "platform/convert.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace tavrix {
namespace {

// The item defaults the record starts from where they differ from an empty
// record's: history and change events on, the configured description, and
// for type elements that do not convert VT_VARIANT read and write types
// (index 12) and VT_I2 initial data (index 3).
ItemRecord DefaultRecord() {
  ItemRecord r;
  r.m_bUseHistory = true;
  r.m_bOnChangeEvent = true;
  r.m_bDescription = true;
  r.m_lRequestType = 12;
  r.m_lRequestTypeW = 12;
  r.m_lInitDataType = 3;
  return r;
}

std::string Trimmed(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// Reads the elements of a data array by the kinds of ClientItemRecord.
class Elements {
 public:
  Elements(const SafeArray& array, uint32_t lcid) : array_(array), lcid_(lcid) {}

  // Element `i`, empty past the end of the array.
  Variant At(int32_t i) const {
    if (static_cast<size_t>(i) >= array_.size()) return Variant();
    Variant v;
    if (FAILED(array_.Get(static_cast<size_t>(i), &v))) return Variant();
    return Variant(v.Deref());
  }

  // Converted to text under the locale, trimmed.
  HRESULT ConvertedText(int32_t i, std::string* out) const {
    Variant text;
    RETURN_IF_FAILED(ChangeType(At(i), VT_BSTR, &text, 0, lcid_));
    *out = Trimmed(text.text());
    return S_OK;
  }
  // A text as it stands (trimmed unless `keepSpaces`), only when it is one.
  void TextIfText(int32_t i, std::string* out, bool keepSpaces = false) const {
    const Variant v = At(i);
    if (v.IsText()) *out = keepSpaces ? v.text() : Trimmed(v.text());
  }
  // A text or nothing: an element of another type is refused.
  HRESULT Text(int32_t i, std::string* out) const {
    const Variant v = At(i);
    if (v.IsEmpty()) {
      out->clear();
      return S_OK;
    }
    if (!v.IsText()) return E_INVALIDARG;
    *out = Trimmed(v.text());
    return S_OK;
  }
  void Bool(int32_t i, bool* out) const {
    const Variant v = At(i);
    if (v.vt() == VT_BOOL) *out = v.boolVal() == VARIANT_TRUE;
  }
  template <typename T>
  void Number(int32_t i, VARTYPE vt, T* out) const {
    const Variant v = At(i);
    if (v.IsEmpty()) {
      *out = 0;
      return;
    }
    Variant n;
    if (FAILED(ChangeType(v, vt, &n, 0, lcid_))) return;
    switch (vt) {
      case VT_I4: *out = static_cast<T>(n.i4()); break;
      case VT_I8: *out = static_cast<T>(n.i8()); break;
      case VT_R4: *out = static_cast<T>(n.r4()); break;
      default: break;
    }
  }

 private:
  const SafeArray& array_;
  const uint32_t lcid_;
};

bool ValidItemName(std::string_view name, uint32_t lcid) {
  if (name.empty() || name.find_first_of("\\#$:!") != std::string_view::npos) return false;
  // A name that reads as a number would be taken for an index.
  Variant number;
  return FAILED(ChangeType(Variant::Text(name), VT_R8, &number, 0, lcid));
}

bool InRange(int32_t value, int32_t low, int32_t high) { return value >= low && value <= high; }

}  // namespace

HRESULT ClientItemRecord(const Variant& dataArray, std::string_view ctrlName, uint32_t lcid,
                         ItemRecord* out) {
  const Variant& data = dataArray.Deref();
  if (data.vt() != (VT_ARRAY | VT_VARIANT)) return E_INVALIDARG;
  const SafeArray& array = data.array();
  // More elements than settings is a description this server cannot read.
  if (array.dims() != 1 || array.size() < 2 || array.size() > kClientItemElementCount) {
    return E_INVALIDARG;
  }
  const Elements e(array, lcid);
  ItemRecord r = DefaultRecord();
  r.m_bEnabled = true;
  r.m_strCtrlName = std::string(ctrlName);

  if (FAILED(e.ConvertedText(0, &r.m_strItemName))) return E_INVALIDARG;
  if (!ValidItemName(r.m_strItemName, lcid)) return E_INVALIDARG;
  Variant enabled;
  if (FAILED(ChangeType(e.At(1), VT_BOOL, &enabled, 0, lcid))) return E_INVALIDARG;
  r.m_bVariableEnabled = enabled.isTrue();
  if (FAILED(e.ConvertedText(2, &r.m_strVarName))) return E_INVALIDARG;
  if (r.m_bVariableEnabled && r.m_strVarName.empty()) return E_INVALIDARG;
  e.TextIfText(3, &r.m_strOption, /*keepSpaces=*/true);
  e.Number(4, VT_I4, &r.m_lSystemType);
  if (!InRange(r.m_lSystemType, 0, 4)) return E_INVALIDARG;
  RETURN_IF_FAILED(e.Text(5, &r.m_strSysObjName));
  RETURN_IF_FAILED(e.Text(6, &r.m_strDescription));
  e.Number(7, VT_I4, &r.m_lAttribute);
  if (!InRange(r.m_lAttribute, 0, 2)) return E_INVALIDARG;
  e.TextIfText(8, &r.LinkItem);
  e.Bool(9, &r.m_bInitialize);
  RETURN_IF_FAILED(e.Text(10, &r.m_strInitData));
  e.Number(11, VT_I4, &r.m_lInitDataType);
  if (!InRange(r.m_lInitDataType, 0, 28)) return E_INVALIDARG;
  e.Bool(12, &r.m_bUseEmpty);
  e.Bool(13, &r.m_bUseHistory);
  e.Bool(14, &r.m_bOnChangeEvent);
  e.Number(15, VT_I4, &r.m_lForceChange);
  e.Bool(16, &r.m_bDeadBand);
  e.Number(17, VT_R4, &r.m_fDeadBandMin);
  e.Number(18, VT_R4, &r.m_fDeadBandMax);
  e.Bool(19, &r.m_bMinMax);
  e.Number(20, VT_R4, &r.m_fMin);
  e.Number(21, VT_R4, &r.m_fMax);
  e.Bool(22, &r.m_bChatEnabled);
  e.Number(23, VT_I4, &r.m_lChatMax);
  e.Bool(24, &r.m_bMaskEnabled);
  e.Number(25, VT_I8, &r.m_lMask);
  e.Bool(26, &r.m_bBCD);
  e.Number(27, VT_I4, &r.m_lCalcIndex);
  RETURN_IF_FAILED(e.Text(28, &r.m_str2ndItem));
  e.Bool(29, &r.m_bChangeType);
  e.Number(30, VT_I4, &r.m_lRequestType);
  if (!InRange(r.m_lRequestType, 0, 14)) return E_INVALIDARG;
  e.Bool(31, &r.m_bChangeTypeW);
  e.Number(32, VT_I4, &r.m_lRequestTypeW);
  if (!InRange(r.m_lRequestTypeW, 0, 14)) return E_INVALIDARG;
  e.Bool(33, &r.m_bCompArrays);
  e.Bool(34, &r.m_bExtrLink);
  e.Bool(35, &r.m_bDeactivate);
  e.Number(36, VT_I4, &r.m_lType);
  e.Number(37, VT_I4, &r.m_lLinkProp);
  e.Number(38, VT_I4, &r.m_lCalcIndex2);
  RETURN_IF_FAILED(e.Text(39, &r.m_str3rdItem));
  RETURN_IF_FAILED(e.Text(40, &r.m_strSysObjOption));
  *out = std::move(r);
  return S_OK;
}

HRESULT AddClientItem(CTavrixController& c, const Variant& dataArray,
                      std::shared_ptr<LinkWriter> linkWriter) {
  ItemRecord record;
  RETURN_IF_FAILED(ClientItemRecord(dataArray, c.name(), c.Lcid(), &record));
  // A name in use needs no item made; the insertion checks again.
  if (c.FindItem(record.m_strItemName)) return E_INVALIDARG;

  int32_t index = -1;
  (void)c.EditItemTable([&index](ItemTable& items) {
    index = items.Reserve();
    return S_OK;
  });
  Ref<CTavrixItem> item = MakeRef<CTavrixItem>();
  item->MarkClientAdded();
  // Gives the item up after a failure: terminated outside the locks, and its
  // index back to the table.
  auto drop = [&](HRESULT hr, bool activated) {
    if (activated) item->Deactivate();
    item->Terminate();
    (void)c.EditItemTable([index](ItemTable& items) {
      items.Unreserve(index);
      return S_OK;
    });
    return hr;
  };

  HRESULT hr = item->Initialize(index, record, c);
  // The record is always enabled, so S_FALSE (a disabled item) cannot come.
  if (hr != S_OK) return drop(FAILED(hr) ? hr : HRESULT(E_FAIL), false);
  // Every other item exists: the alias target and the link items are found
  // now, as the engine's wiring finds those of project items.
  if (FAILED(hr = item->InitSubitem())) return drop(hr, false);
  if (FAILED(hr = item->InitLinks(std::move(linkWriter)))) return drop(hr, false);
  (void)item->CheckLinkCycles();  // a critical cycle fails the activation
  if (FAILED(hr = item->Activate())) return drop(hr, true);

  hr = c.EditItemTable([&](ItemTable& items) {
    if (items.Find(item->name())) return HRESULT(E_INVALIDARG);
    items.Add(index, item);
    return HRESULT(S_OK);
  });
  if (FAILED(hr)) return drop(hr, true);
  return S_OK;
}

HRESULT RemoveClientItem(CTavrixController& c, const Variant& index) {
  const Variant& key = index.Deref();
  const bool byIndex = key.vt() == VT_I2 || key.vt() == VT_I4;
  if (!byIndex && !key.IsText()) return E_INVALIDARG;
  Ref<CTavrixItem> removed;
  RETURN_IF_FAILED(c.EditItemTable([&](ItemTable& items) {
    size_t at = items.slotCount();
    if (byIndex) {
      const int32_t i = key.vt() == VT_I2 ? key.i2() : key.i4();
      if (i >= 0) at = static_cast<size_t>(i);
    } else {
      for (size_t i = 0; i < items.slotCount(); ++i) {
        if (items.slot(i) != nullptr && EqualsNoCase(items.slot(i)->name(), key.text())) {
          at = i;
          break;
        }
      }
    }
    if (at >= items.slotCount() || items.slot(at) == nullptr || !items.slot(at)->clientAdded()) {
      return HRESULT(E_INVALIDARG);
    }
    removed = items.Remove(static_cast<int32_t>(at));
    return HRESULT(S_OK);
  }));
  // Out of the table, so no cycle reads it any more; the references others
  // hold keep it alive, terminated.
  removed->Deactivate();
  removed->Terminate();
  return S_OK;
}

}  // namespace tavrix
