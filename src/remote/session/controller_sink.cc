#include "remote/session/controller_sink.h"

#include <utility>

#include "automation/item_object.h"
#include "automation/message_object.h"
#include "item/item.h"
#include "remote/wire/utf8_json.h"
#include "remote/wire/value_json.h"

namespace tavrix::remote {
namespace {

using nlohmann::json;

// The JSON form of a value an event carries. Items and messages hold no
// objects, so this fails only for a value that has no form at all; the
// client then sees EMPTY and the reason.
json EventValue(const Variant& v, json* owner, const char* key) {
  json out;
  const HRESULT hr = ValueToJson(v, &out);
  if (hr.succeeded()) return out;
  (*owner)[std::string(key) + "Error"] = ErrorJson(hr);
  return json{{"$vt", 0}};
}

}  // namespace

ControllerSink::ControllerSink(std::string controller, std::optional<int64_t> handle,
                               std::shared_ptr<EventQueue> queue)
    : controller_(std::move(controller)), handle_(handle), queue_(std::move(queue)) {}

json ControllerSink::Params(json arg) const {
  json params = json::object();
  if (handle_) params["handle"] = *handle_;
  params["controller"] = JsonText(controller_);
  params["args"] = json::array({std::move(arg)});
  return params;
}

json ControllerSink::ItemParams(const CTavrixItem& item) const {
  Variant value;
  ItemStamp stamp;
  item.CachedValue(&value, &stamp);  // the item's own lock, which this thread may hold already
  json arg = json::object();
  arg["interface"] = "ITavrixItem";
  arg["name"] = JsonText(item.name());
  arg["value"] = EventValue(value, &arg, "value");
  arg["dateTime"] = EventValue(Variant::Date(stamp.dateTime), &arg, "dateTime");
  arg["microsecond"] = stamp.microsecond;
  arg["state"] = item.state();
  return Params(std::move(arg));
}

json ControllerSink::StateParams(int32_t state) const { return Params(state); }

json ControllerSink::MessageParams(const CTavrixMessage& message) const {
  const ZeltMessageFields f = message.fields();
  json arg = json::object();
  arg["interface"] = "ITavrixMessage";
  arg["dateTime"] = EventValue(f.dateTime, &arg, "dateTime");
  arg["description"] = JsonText(f.description);
  arg["destination"] = JsonText(f.destination);
  arg["number"] = f.number;
  arg["serialNumber"] = f.serialNumber;
  arg["source"] = JsonText(f.source);
  arg["value"] = EventValue(f.value, &arg, "value");
  return Params(std::move(arg));
}

HRESULT ControllerSink::OnChangeItem(Ref<IDispatch> item) {
  // Controllers fire TavrixItem objects; anything else cannot be read
  // without calling it, which this thread must not do.
  auto* object = dynamic_cast<TavrixItemObject*>(item.get());
  if (object == nullptr) return E_INVALIDARG;
  queue_->Push({"OnChangeItem", ItemParams(object->item())});
  return S_OK;
}

HRESULT ControllerSink::OnChangeState(int32_t state) {
  queue_->Push({"OnChangeState", StateParams(state)});
  return S_OK;
}

HRESULT ControllerSink::OnMessage(Ref<IDispatch> message) {
  auto* object = dynamic_cast<CTavrixMessage*>(message.get());
  if (object == nullptr) return E_INVALIDARG;
  queue_->Push({"OnMessage", MessageParams(*object)});
  return S_OK;
}

}  // namespace tavrix::remote
