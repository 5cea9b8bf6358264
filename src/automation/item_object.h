// TavrixItem: an item as clients see it, the ITavrixItem face of a
// CTavrixItem. Made whenever a client is handed an item (Item, _NewEnum,
// OnChangeItem); every one made for the same item reaches the same item, and
// holds it by a counted reference, so an item a client still holds outlives
// its removal from the controller (it then answers from its last value).
#pragma once

#include <string>

#include "automation/tavrix_lib.h"
#include "item/item.h"
#include "platform/ref.h"

namespace tavrix {

class TavrixItemObject final : public DispatchObject<TavrixItemObject, ITavrixItem> {
 public:
  static Ref<IDispatch> Create(Ref<CTavrixItem> item);
  explicit TavrixItemObject(Ref<CTavrixItem> item) : item_(std::move(item)) {}

  CTavrixItem& item() const { return *item_; }

  HRESULT get_Value(Variant* out) override;
  HRESULT put_Value(const Variant& value) override;
  HRESULT Snapshot() override;
  HRESULT get_Activation(bool* out) override;
  HRESULT put_Activation(bool on) override;
  HRESULT get_DateTime(Variant* out) override;
  HRESULT get_Index(int32_t* out) override;
  HRESULT get_LinkActivation(bool* out) override;
  HRESULT put_LinkActivation(bool on) override;
  HRESULT get_Microsecond(int32_t* out) override;
  HRESULT get_State(int32_t* out) override;
  HRESULT get_Tag(Variant* out) override;
  HRESULT put_Tag(const Variant& value) override;
  HRESULT put_ValueEx(int32_t delayMs, const Variant& value) override;
  HRESULT get_Attribute(int32_t* out) override;
  HRESULT get_Description(std::string* out) override;
  HRESULT get_Element(int32_t i, int32_t j, int32_t k, Variant* out) override;
  HRESULT put_Element(int32_t i, int32_t j, int32_t k, const Variant& value) override;
  HRESULT get_ID(Variant* out) override;
  HRESULT put_ID(const Variant& value) override;
  HRESULT get_LinkItemNames(Variant* out) override;
  HRESULT get_Name(std::string* out) override;
  HRESULT get_SettingData(const Variant& name, Variant* out) override;
  HRESULT put_SettingData(const Variant& name, const Variant& value) override;
  HRESULT get_PrevValue(Variant* out) override;

 private:
  ~TavrixItemObject() override = default;

  const Ref<CTavrixItem> item_;
};

}  // namespace tavrix
