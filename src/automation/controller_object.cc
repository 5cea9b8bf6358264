/*
 * Implements the client-facing controller object as a thin wrapper: most methods check the out
 * pointer, then forward to the CTavrixController or to free helpers that take it.
 * ControllerItemObject resolves an index or a name to an item, falling back to temporary items.
 * Item and the enumerator hand out a new TavrixItem wrapper on every call. The connection point
 * returned is the controller's own, so all wrappers of one controller expose the same point.
 */
#include "automation/controller_object.h"

#include <vector>

#include "automation/item_object.h"
#include "controller/client_items.h"
#include "controller/controller_automation.h"
#include "controller/controller_commands.h"
#include "platform/enumerator.h"

namespace tavrix {

Ref<IDispatch> TavrixControllerObject::Create(Ref<CTavrixController> controller) {
  // A null controller yields a null result instead of an object that would dereference it.
  if (!controller) return nullptr;
  Ref<TavrixControllerObject> object = MakeRef<TavrixControllerObject>(std::move(controller));
  return Ref<IDispatch>(static_cast<IDispatch*>(static_cast<ITavrixController*>(object.get())));
}

HRESULT ControllerItemObject(CTavrixController& controller, const Variant& index,
                             Ref<IDispatch>* out) {
  if (out == nullptr) return E_POINTER;
  // Deref follows a by-reference variant, so a variable a script passes by reference still matches
  // the type checks below.
  const Variant& key = index.Deref();
  // Only I2 and I4 count as indices; a double such as 2.0 falls through to the text check and
  // fails with E_INVALIDARG.
  if (key.vt() == VT_I2 || key.vt() == VT_I4) {
    const int32_t i = key.vt() == VT_I2 ? key.i2() : key.i4();
    // Regular items are tried first; the temporary list is asked only when no regular item answers
    // to index i.
    if (Ref<CTavrixItem> item = controller.FindItemByIndex(i)) {
      *out = TavrixItemObject::Create(std::move(item));
      return S_OK;
    }
    Ref<CTavrixTemporaryItem> temporary;
    // Any failure from the temporary list is reported as E_INVALIDARG.
    if (FAILED(controller.temporaryItems().ItemByIndex(i, &temporary))) return E_INVALIDARG;
    *out = Ref<IDispatch>(temporary.get());
    return S_OK;
  }
  if (key.vt() != VT_BSTR) return E_INVALIDARG;
  const std::string& name = key.text();
  // A leading '*' marks a temporary item and is stripped before lookup, so "*Level" asks for
  // "Level".
  if (!name.empty() && name.front() == '*') {
    Ref<CTavrixTemporaryItem> temporary;
    // Only E_NOTIMPL passes through unchanged; every other failure becomes E_INVALIDARG.
    const HRESULT hr =
        controller.temporaryItems().GetTemporaryItem(std::string_view(name).substr(1), false,
                                                     &temporary);
    // Below version 1.4 the project has no temporary items (not implemented).
    if (FAILED(hr)) return hr == E_NOTIMPL ? hr : E_INVALIDARG;
    *out = Ref<IDispatch>(temporary.get());
    return S_OK;
  }
  // An empty name reaches this point and is looked up as an ordinary item name.
  Ref<CTavrixItem> item = controller.FindItem(name);
  if (!item) return E_INVALIDARG;
  *out = TavrixItemObject::Create(std::move(item));
  return S_OK;
}

HRESULT TavrixControllerObject::get__NewEnum(Ref<IUnknown>* out) {
  if (out == nullptr) return E_POINTER;
  // The enumerator holds a snapshot: the wrappers are made now, so items added or removed later do
  // not appear in it.
  std::vector<Variant> items;
  // Each Ref is moved into its wrapper, emptying that element of the collection Items() returned.
  for (Ref<CTavrixItem>& item : controller_->Items()) {
    items.push_back(Variant::Dispatch(TavrixItemObject::Create(std::move(item))));
  }
  Ref<VariantEnumerator> enumerator = VariantEnumerator::Create(std::move(items));
  *out = Ref<IUnknown>(static_cast<IUnknown*>(static_cast<IEnumVARIANT*>(enumerator.get())));
  return S_OK;
}

HRESULT TavrixControllerObject::Item(const Variant& index, Ref<IDispatch>* out) {
  return ControllerItemObject(*controller_, index, out);
}

HRESULT TavrixControllerObject::Start() { return controller_->Start(); }
HRESULT TavrixControllerObject::Stop() { return controller_->Stop(); }
HRESULT TavrixControllerObject::Snapshot() { return ControllerSnapshot(*controller_); }

HRESULT TavrixControllerObject::AddItem(const Variant& dataArray) {
  // The controller's host supplies the link writer used when a client adds an item.
  return AddClientItem(*controller_, dataArray, controller_->host().ItemLinkWriter());
}

HRESULT TavrixControllerObject::RemoveItem(const Variant& index) {
  return RemoveClientItem(*controller_, index);
}

HRESULT TavrixControllerObject::Execute(const std::string& command, const Variant& param,
                                        Variant* out) {
  if (out == nullptr) return E_POINTER;
  // Dereferenced first, so a by-reference parameter is passed on as its value.
  const Variant& given = param.Deref();
  return ExecuteControllerCommand(*controller_, command.empty() ? nullptr : &command, given, out);
}

HRESULT TavrixControllerObject::get_Count(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = static_cast<int32_t>(controller_->itemCount());
  return S_OK;
}

HRESULT TavrixControllerObject::get_Index(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = controller_->index();
  return S_OK;
}

HRESULT TavrixControllerObject::get_ItemNames(Variant* out) {
  if (out == nullptr) return E_POINTER;
  return ControllerItemNames(*controller_, out);
}

HRESULT TavrixControllerObject::get_ScanTimes(int32_t which, int32_t* out) {
  if (out == nullptr) return E_POINTER;
  return ControllerScanTime(*controller_, which, out);
}

HRESULT TavrixControllerObject::get_State(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  *out = controller_->State();
  return S_OK;
}

HRESULT TavrixControllerObject::get_Tag(Variant* out) {
  if (out == nullptr) return E_POINTER;
  *out = controller_->tag();
  return S_OK;
}

HRESULT TavrixControllerObject::put_Tag(const Variant& value) {
  // The tag stores the dereferenced value, not the reference itself.
  return controller_->SetTag(value.Deref());
}

HRESULT TavrixControllerObject::get_Description(std::string* out) {
  if (out == nullptr) return E_POINTER;
  return ControllerDescription(*controller_, out);
}

HRESULT TavrixControllerObject::get_Name(std::string* out) {
  if (out == nullptr) return E_POINTER;
  *out = controller_->name();
  return S_OK;
}

HRESULT TavrixControllerObject::get_SettingData(const Variant& name, Variant* out) {
  if (out == nullptr) return E_POINTER;
  return ControllerSettingData(*controller_, name.Deref(), out);
}

HRESULT TavrixControllerObject::put_SettingData(const Variant&, const Variant&) { return E_FAIL; }

HRESULT TavrixControllerObject::FindConnectionPoint(const IID& iid, Ref<IConnectionPoint>* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Only the controller events interface has a point; any other IID leaves *out null and returns
  // CONNECT_E_NOCONNECTION.
  if (!(iid == IID__ITavrixControllerEvents)) return CONNECT_E_NOCONNECTION;
  *out = Ref<IConnectionPoint>(&controller_->events());
  return S_OK;
}

}  // namespace tavrix
