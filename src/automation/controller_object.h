// TavrixController: a controller as clients see it, the ITavrixController
// face of a CTavrixController, and the container of its event connection
// point. Made whenever a client is handed a controller; all of them made for
// one controller share its connection point (the controller owns it), so a
// sink advised through one sees the events fired for every other.
#pragma once

#include <string>

#include "automation/tavrix_lib.h"
#include "controller/controller.h"
#include "platform/connection_point.h"
#include "platform/ref.h"

namespace tavrix {

class TavrixControllerObject final
    : public DispatchObject<TavrixControllerObject, ITavrixController, IConnectionPointContainer> {
 public:
  static Ref<IDispatch> Create(Ref<CTavrixController> controller);
  explicit TavrixControllerObject(Ref<CTavrixController> controller)
      : controller_(std::move(controller)) {}

  CTavrixController& controller() const { return *controller_; }

  HRESULT get__NewEnum(Ref<IUnknown>* out) override;
  HRESULT Item(const Variant& index, Ref<IDispatch>* out) override;
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Snapshot() override;
  HRESULT AddItem(const Variant& dataArray) override;
  HRESULT RemoveItem(const Variant& index) override;
  // An empty command is the null command: passed on to the Zelt controller.
  HRESULT Execute(const std::string& command, const Variant& param, Variant* out) override;
  HRESULT get_Count(int32_t* out) override;
  HRESULT get_Index(int32_t* out) override;
  HRESULT get_ItemNames(Variant* out) override;
  HRESULT get_ScanTimes(int32_t which, int32_t* out) override;
  HRESULT get_State(int32_t* out) override;
  HRESULT get_Tag(Variant* out) override;
  HRESULT put_Tag(const Variant& value) override;
  HRESULT get_Description(std::string* out) override;
  HRESULT get_Name(std::string* out) override;
  HRESULT get_SettingData(const Variant& name, Variant* out) override;
  // Always E_FAIL: the settings come from the project file.
  HRESULT put_SettingData(const Variant& name, const Variant& value) override;

  // IConnectionPointContainer: the controller's _ITavrixControllerEvents point.
  HRESULT FindConnectionPoint(const IID& iid, Ref<IConnectionPoint>* out) override;

 private:
  ~TavrixControllerObject() override = default;

  const Ref<CTavrixController> controller_;
};

// The item, or else the temporary item, that `index` names in `controller`
// (ITavrixController::Item): a 16- or 32-bit integer is an index, a text a
// name ("*name": a temporary item); a reference to a variant is followed
// first. E_INVALIDARG when nothing matches or for another type.
HRESULT ControllerItemObject(CTavrixController& controller, const Variant& index,
                             Ref<IDispatch>* out);

}  // namespace tavrix
