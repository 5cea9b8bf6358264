/*
 * Implements the TavrixItem automation object by forwarding each member to the CTavrixItem it
 * holds. Name, index, tag, previous value, activation and attribute read the item's accessors
 * directly, while value, date and time, microseconds, state, description, elements, link names and
 * setting data go through the Item* helpers or the item's own HRESULT members, whose codes pass
 * back unchanged. Every getter returns E_POINTER for a null output before touching the item, so
 * the item never sees a null pointer.
 */
#include "automation/item_object.h"

#include "item/item_automation.h"
#include "platform/convert.h"

namespace tavrix {

Ref<IDispatch> TavrixItemObject::Create(Ref<CTavrixItem> item) {
  // A null item yields a null reference rather than an object, so callers must check the result
  // before handing it to a client.
  if (!item) return nullptr;
  Ref<TavrixItemObject> object = MakeRef<TavrixItemObject>(std::move(item));
  return Ref<IDispatch>(static_cast<IDispatch*>(static_cast<ITavrixItem*>(object.get())));
}

HRESULT TavrixItemObject::get_Value(Variant* out) {
  if (out == nullptr) return E_POINTER;
  return item_->get_Value(out);
}

HRESULT TavrixItemObject::put_Value(const Variant& value) { return item_->put_Value(value); }

HRESULT TavrixItemObject::Snapshot() { return ItemSnapshot(*item_); }

HRESULT TavrixItemObject::get_Activation(bool* out) {
  if (out == nullptr) return E_POINTER;
  *out = item_->activation();
  return S_OK;
}

HRESULT TavrixItemObject::put_Activation(bool on) {
  // SetActivation reports nothing, so this setter always gives S_OK, whereas LinkActivation, Tag
  // and ID pass back the item's own result.
  item_->SetActivation(on);
  return S_OK;
}

HRESULT TavrixItemObject::get_DateTime(Variant* out) {
  if (out == nullptr) return E_POINTER;
  return ItemDateTime(*item_, out);
}

HRESULT TavrixItemObject::get_Index(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = item_->index();
  return S_OK;
}

HRESULT TavrixItemObject::get_LinkActivation(bool* out) {
  if (out == nullptr) return E_POINTER;
  *out = item_->linkActivation();
  return S_OK;
}

HRESULT TavrixItemObject::put_LinkActivation(bool on) { return item_->SetLinkActivation(on); }

HRESULT TavrixItemObject::get_Microsecond(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  return ItemMicrosecond(*item_, out);
}

HRESULT TavrixItemObject::get_State(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  return ItemState(*item_, out);
}

HRESULT TavrixItemObject::get_Tag(Variant* out) {
  if (out == nullptr) return E_POINTER;
  *out = item_->tag();
  return S_OK;
}

HRESULT TavrixItemObject::put_Tag(const Variant& value) { return item_->SetTag(value); }

// The delay and the value go to the item together; what the delay does and what is returned are
// the item's to decide.
HRESULT TavrixItemObject::put_ValueEx(int32_t delayMs, const Variant& value) {
  return item_->put_ValueEx(delayMs, value);
}

HRESULT TavrixItemObject::get_Attribute(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = item_->settings().m_lAttribute;
  return S_OK;
}

HRESULT TavrixItemObject::get_Description(std::string* out) {
  if (out == nullptr) return E_POINTER;
  return ItemDescription(*item_, out);
}

HRESULT TavrixItemObject::get_Element(int32_t i, int32_t j, int32_t k, Variant* out) {
  if (out == nullptr) return E_POINTER;
  return ItemElement(*item_, i, j, k, out);
}

HRESULT TavrixItemObject::put_Element(int32_t, int32_t, int32_t, const Variant&) {
  return E_NOTIMPL;
}

HRESULT TavrixItemObject::get_ID(Variant* out) {
  if (out == nullptr) return E_POINTER;
  int32_t id = 0;
  // The ID is fetched as a plain integer first and wrapped as a VT_I4 only after success, so a
  // failure leaves *out untouched.
  RETURN_IF_FAILED(item_->get_ID(&id));
  *out = Variant::I4(id);
  return S_OK;
}

HRESULT TavrixItemObject::put_ID(const Variant& value) {
  Variant id;
  // Deref first so a by-reference variant is converted through what it points at; a value that
  // cannot become VT_I4 returns that error before the item is touched.
  RETURN_IF_FAILED(ChangeType(value.Deref(), VT_I4, &id));
  return item_->put_ID(id.i4());
}

HRESULT TavrixItemObject::get_LinkItemNames(Variant* out) {
  if (out == nullptr) return E_POINTER;
  return ItemLinkItemNames(*item_, out);
}

HRESULT TavrixItemObject::get_Name(std::string* out) {
  if (out == nullptr) return E_POINTER;
  *out = item_->name();
  return S_OK;
}

HRESULT TavrixItemObject::get_SettingData(const Variant& name, Variant* out) {
  if (out == nullptr) return E_POINTER;
  return ItemSettingData(*item_, name, out);
}

HRESULT TavrixItemObject::put_SettingData(const Variant&, const Variant&) { return E_NOTIMPL; }

HRESULT TavrixItemObject::get_PrevValue(Variant* out) {
  if (out == nullptr) return E_POINTER;
  *out = item_->prevValue();
  return S_OK;
}

}  // namespace tavrix
