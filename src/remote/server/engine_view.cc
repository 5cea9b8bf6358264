/*
 * Reads the engine's automation objects for the server. OpenEngine makes an engine through the
 * class factory, and the List and Find functions reach its controllers and their items by
 * enumeration or by name. ReadControllerInfo, ControllerJson and ItemJson turn those objects into
 * plain data and JSON. The name lookups turn an invalid-argument answer into TVX_E_FILE_NOT_FOUND
 * so that callers can answer 404. Every HRESULT function here writes *out only on success.
 */
#include "remote/server/engine_view.h"

#include "automation/controller_object.h"
#include "platform/enumerator.h"
#include "remote/wire/value_json.h"

namespace tavrix::remote {
namespace {

// The objects of a collection's enumerator (_NewEnum), as interface I.
template <class I>
HRESULT Enumerate(HRESULT made, IUnknown* enumerator, const IID& iid, std::vector<Ref<I>>* out) {
  // Tested first, so a failed _NewEnum call is passed on as itself rather than as E_NOINTERFACE.
  RETURN_IF_FAILED(made);
  Ref<IEnumVARIANT> items = QueryAs<IEnumVARIANT>(enumerator, IID_IEnumVARIANT);
  if (!items) return E_NOINTERFACE;
  std::vector<Ref<I>> found;
  for (;;) {
    Variant v;
    uint32_t fetched = 0;
    RETURN_IF_FAILED(items->Next(1, &v, &fetched));
    if (fetched == 0) break;
    if (Ref<I> typed = QueryAs<I>(v.unknown(), iid)) found.push_back(std::move(typed));
  }
  *out = std::move(found);
  return S_OK;
}

// Sets name to the value's JSON, or to null plus a nameError member when the read or the
// conversion fails. For example, a failed get_Value gives "value":null and "valueError".
void PutValue(const char* name, HRESULT read, const Variant& value, nlohmann::json* item) {
  nlohmann::json j;
  HRESULT hr = read;
  if (hr.succeeded()) hr = ValueToJson(value, &j);
  if (hr.succeeded()) {
    (*item)[name] = std::move(j);
  } else {
    (*item)[name] = nullptr;
    (*item)[std::string(name) + "Error"] = ErrorJson(hr);
  }
}

}  // namespace

HRESULT OpenEngine(const ClassFactory& create, Ref<ITavrixEngine>* out) {
  if (!create) return E_UNEXPECTED;
  Ref<IDispatch> object;
  RETURN_IF_FAILED(create("TavrixEngine", &object));
  Ref<ITavrixEngine> engine = QueryAs<ITavrixEngine>(object.get(), IID_ITavrixEngine);
  if (!engine) return E_NOINTERFACE;
  *out = std::move(engine);
  return S_OK;
}

HRESULT ListControllers(ITavrixEngine& engine, std::vector<Ref<ITavrixController>>* out) {
  Ref<IUnknown> enumerator;
  const HRESULT hr = engine.get__NewEnum(&enumerator);
  return Enumerate<ITavrixController>(hr, enumerator.get(), IID_ITavrixController, out);
}

HRESULT FindController(ITavrixEngine& engine, std::string_view name,
                       Ref<ITavrixController>* out) {
  // An empty name counts as not found without asking the engine.
  if (name.empty()) return TVX_E_FILE_NOT_FOUND;
  Ref<IDispatch> object;
  const HRESULT hr = engine.Controller(Variant::Text(name), &object);
  // The engine's E_INVALIDARG for an unknown name becomes not-found. Other failures pass through,
  // and an object without ITavrixController is E_NOINTERFACE.
  if (hr == E_INVALIDARG) return TVX_E_FILE_NOT_FOUND;
  RETURN_IF_FAILED(hr);
  Ref<ITavrixController> controller =
      QueryAs<ITavrixController>(object.get(), IID_ITavrixController);
  if (!controller) return E_NOINTERFACE;
  *out = std::move(controller);
  return S_OK;
}

HRESULT ReadControllerInfo(ITavrixController& controller, ControllerInfo* out) {
  ControllerInfo info;
  RETURN_IF_FAILED(controller.get_Name(&info.name));
  RETURN_IF_FAILED(controller.get_Description(&info.description));
  RETURN_IF_FAILED(controller.get_Index(&info.index));
  RETURN_IF_FAILED(controller.get_State(&info.state));
  RETURN_IF_FAILED(controller.get_Count(&info.itemCount));
  RETURN_IF_FAILED(controller.get_ScanTimes(tvCtrlScantimeLast, &info.cycleLastMs));
  RETURN_IF_FAILED(controller.get_ScanTimes(tvCtrlScantimeMin, &info.cycleMinMs));
  RETURN_IF_FAILED(controller.get_ScanTimes(tvCtrlScantimeMax, &info.cycleMaxMs));
  // The failed-cycle count is no member of the interface: it is read from
  // the controller behind the server's own controller object.
  if (auto* object = dynamic_cast<TavrixControllerObject*>(&controller)) {
    // Any other controller leaves failedCycles at ControllerInfo's default.
    info.failedCycles = object->controller().failedCycles();
  }
  *out = std::move(info);
  return S_OK;
}

// Searches the type library's enmTavrixCtrlState constants for this value. A state with no
// constant gives an empty name.
std::string ControllerStateName(int32_t state) {
  for (const TypeLibEnum& e : TavrixLib().enums) {
    if (e.name != "enmTavrixCtrlState") continue;
    for (const TypeLibConstant& c : e.constants) {
      if (c.value == state) return c.name;
    }
  }
  return "";
}

nlohmann::json ControllerJson(const ControllerInfo& info) {
  return {
      {"name", info.name},
      {"description", info.description},
      {"index", info.index},
      {"state", info.state},
      {"stateName", ControllerStateName(info.state)},
      {"itemCount", info.itemCount},
      {"cycleMs", {{"last", info.cycleLastMs}, {"min", info.cycleMinMs}, {"max", info.cycleMaxMs}}},
      {"failedCycles", info.failedCycles},
  };
}

HRESULT ListItems(ITavrixController& controller, std::vector<Ref<ITavrixItem>>* out) {
  Ref<IUnknown> enumerator;
  const HRESULT hr = controller.get__NewEnum(&enumerator);
  return Enumerate<ITavrixItem>(hr, enumerator.get(), IID_ITavrixItem, out);
}

HRESULT FindItem(ITavrixController& controller, std::string_view name, Ref<ITavrixItem>* out) {
  if (name.empty()) return TVX_E_FILE_NOT_FOUND;
  Ref<IDispatch> object;
  const HRESULT hr = controller.Item(Variant::Text(name), &object);
  if (hr == E_INVALIDARG) return TVX_E_FILE_NOT_FOUND;
  RETURN_IF_FAILED(hr);
  Ref<ITavrixItem> item = QueryAs<ITavrixItem>(object.get(), IID_ITavrixItem);
  // Unlike FindController, an object without ITavrixItem counts as not found.
  if (!item) return TVX_E_FILE_NOT_FOUND;
  *out = std::move(item);
  return S_OK;
}

HRESULT ItemJson(ITavrixItem& item, nlohmann::json* out) {
  nlohmann::json j = nlohmann::json::object();
  std::string name;
  RETURN_IF_FAILED(item.get_Name(&name));
  j["name"] = name;
  Variant value;
  PutValue("value", item.get_Value(&value), value, &j);
  Variant stamp;
  PutValue("dateTime", item.get_DateTime(&stamp), stamp, &j);
  int32_t number = 0;
  // These fields are optional: a failed read gives 0, or an empty description, instead of failing
  // the item. Only a failed get_Name fails the whole item.
  j["microsecond"] = item.get_Microsecond(&number).succeeded() ? number : 0;
  number = 0;
  j["state"] = item.get_State(&number).succeeded() ? number : 0;
  number = 0;
  j["attribute"] = item.get_Attribute(&number).succeeded() ? number : 0;
  std::string description;
  j["description"] = item.get_Description(&description).succeeded() ? description : "";
  *out = std::move(j);
  return S_OK;
}

}  // namespace tavrix::remote
