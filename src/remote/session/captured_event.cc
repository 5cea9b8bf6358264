/*
 * Captures a controller event as plain copied data and makes its wire texts only when a client
 * sends it. The factories copy only what their kind needs. BuildParams turns those copies into the
 * params object. Encode runs BuildParams once and caches two strings: the params text without its
 * closing brace, and the SSE frame. RpcText and SseFrame call Encode first, so only the first
 * sender pays for the JSON; Params rebuilds the JSON on every call.
 */
#include "remote/session/captured_event.h"

#include <utility>

#include "item/item.h"
#include "remote/session/rpc_reply.h"
#include "remote/wire/error_json.h"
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

CapturedEvent::CapturedEvent(Kind kind, std::string name, Name controller)
    : kind_(kind), name_(std::move(name)), controller_(std::move(controller)) {}

CapturedEvent::Ptr CapturedEvent::ItemChange(Name controller, const CTavrixItem& item) {
  auto e = std::shared_ptr<CapturedEvent>(
      new CapturedEvent(Kind::kItem, "OnChangeItem", std::move(controller)));
  e->item_.name = item.name();
  item.CachedValue(&e->item_.value, &e->item_.stamp);  // the item's own lock, which this thread may hold already
  e->item_.state = item.state();
  return e;
}

CapturedEvent::Ptr CapturedEvent::StateChange(Name controller, int32_t state) {
  auto e = std::shared_ptr<CapturedEvent>(
      new CapturedEvent(Kind::kState, "OnChangeState", std::move(controller)));
  e->state_ = state;
  return e;
}

CapturedEvent::Ptr CapturedEvent::Message(Name controller, ZeltMessageFields fields) {
  auto e = std::shared_ptr<CapturedEvent>(
      new CapturedEvent(Kind::kMessage, "OnMessage", std::move(controller)));
  e->message_ = std::move(fields);
  return e;
}

CapturedEvent::Ptr CapturedEvent::Custom(std::string name, json params) {
  auto e = std::shared_ptr<CapturedEvent>(new CapturedEvent(Kind::kCustom, std::move(name), nullptr));
  e->custom_ = std::move(params);
  return e;
}

json CapturedEvent::BuildParams() const {
  // Custom params that are not an object become {}, so the text always ends in the brace that
  // Encode removes.
  if (kind_ == Kind::kCustom) return custom_.is_object() ? custom_ : json::object();
  json arg;
  switch (kind_) {
    case Kind::kItem:
      arg = json::object();
      arg["interface"] = "ITavrixItem";
      arg["name"] = JsonText(item_.name);
      arg["value"] = EventValue(item_.value, &arg, "value");
      // The stamp's dateTime is wrapped as a date Variant, so it gets the same JSON form and the
      // same error fallback as the value.
      arg["dateTime"] = EventValue(Variant::Date(item_.stamp.dateTime), &arg, "dateTime");
      arg["microsecond"] = item_.stamp.microsecond;
      arg["state"] = item_.state;
      break;
    case Kind::kState:
      arg = state_;
      break;
    case Kind::kMessage:
      arg = json::object();
      arg["interface"] = "ITavrixMessage";
      arg["dateTime"] = EventValue(message_.dateTime, &arg, "dateTime");
      arg["description"] = JsonText(message_.description);
      arg["destination"] = JsonText(message_.destination);
      arg["number"] = message_.number;
      arg["serialNumber"] = message_.serialNumber;
      arg["source"] = JsonText(message_.source);
      arg["value"] = EventValue(message_.value, &arg, "value");
      break;
    case Kind::kCustom:
      break;
  }
  json params = json::object();
  // A null controller name is sent as an empty string, so the key is always present.
  params["controller"] = controller_ ? JsonText(*controller_) : std::string();
  params["args"] = json::array({std::move(arg)});
  return params;
}

void CapturedEvent::Encode() const {
  // call_once builds the texts exactly once even when several client threads send the same event
  // together. It also orders those writes before every caller that returns, so the const readers
  // use the mutable strings without a lock.
  std::call_once(encoded_, [this] {
    std::string text = remote::RpcText(BuildParams());  // an object: "{...}"
    // For example, {"args":[7],"controller":"Line1"} is stored as
    // {"args":[7],"controller":"Line1". RpcText can then add a handle before closing it, and the
    // SSE frame adds the brace back.
    text.pop_back();
    paramsOpen_ = std::move(text);
    sseFrame_.reserve(paramsOpen_.size() + name_.size() + 18);
    sseFrame_.append("event: ").append(name_).append("\ndata: ").append(paramsOpen_);
    sseFrame_.append("}\n\n");
  });
}

json CapturedEvent::Params(std::optional<int64_t> handle) const {
  json params = BuildParams();
  if (handle) params["handle"] = *handle;
  return params;
}

std::string CapturedEvent::RpcText(std::optional<int64_t> handle) const {
  Encode();
  std::string out;
  out.reserve(paramsOpen_.size() + name_.size() + 64);
  out.append(R"({"jsonrpc":"2.0","method":")").append(name_).append(R"(","params":)");
  out.append(paramsOpen_);
  // With handle 5 the params end ...,"handle":5; with no handle they are just closed again.
  if (handle) {
    // An empty object's text is "{": no comma before the first member.
    if (paramsOpen_.size() > 1) out.push_back(',');
    out.append(R"("handle":)").append(std::to_string(*handle));
  }
  // One brace closes params (the one Encode removed); the other closes the envelope.
  out.append("}}");
  return out;
}

const std::string& CapturedEvent::SseFrame() const {
  Encode();
  return sseFrame_;
}

}  // namespace tavrix::remote
