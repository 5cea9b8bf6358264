/*
 * Runs one client's JSON-RPC session. Handle checks nesting depth and parses the frame, HandleOne
 * validates each request envelope, and Call routes it to create, invoke, release, advise or
 * unadvise. Objects sent to the client are registered in the handle table by Encode, and objects
 * arriving in arguments are resolved through the same table, so handles are the only object
 * identity the client sees. Advise opens an EventSubscription that feeds the shared event queue,
 * which TakeEvents drains into notification texts. Release and Close end subscriptions before
 * objects, outside the table lock.
 */
#include "remote/session/rpc_session.h"

#include <exception>
#include <limits>
#include <optional>
#include <utility>

#include "automation/class_factory.h"
#include "automation/tavrix_lib.h"
#include "platform/connection_point.h"
#include "platform/safearray.h"
#include "platform/text.h"
#include "remote/session/event_subscription.h"
#include "remote/session/rpc_params.h"
#include "remote/session/rpc_reply.h"
#include "remote/wire/json_depth.h"
#include "remote/wire/utf8_json.h"
#include "remote/wire/value_json.h"

namespace tavrix::remote {
namespace {

using nlohmann::json;

std::string HandleText(int64_t handle) { return "handle " + std::to_string(handle); }

// The flags of an invoke's "kind".
uint16_t FlagsOfKind(const json* kind) {
  // Matching is case-sensitive, and a non-string kind or an unknown word such as "Call" falls
  // through to the error.
  if (kind == nullptr) return DISPATCH_METHOD | DISPATCH_PROPERTYGET;
  if (kind->is_string()) {
    const std::string& k = kind->get_ref<const std::string&>();
    if (k == "callget") return DISPATCH_METHOD | DISPATCH_PROPERTYGET;
    if (k == "call") return DISPATCH_METHOD;
    if (k == "get") return DISPATCH_PROPERTYGET;
    if (k == "put") return DISPATCH_PROPERTYPUT;
    if (k == "putref") return DISPATCH_PROPERTYPUTREF;
  }
  throw RpcError::Protocol(kRpcInvalidParams,
                           "params.kind must be one of get, put, putref, call, callget");
}

// Whether a call of `id` on `object` runs free SQL: ITavrixHistory.Execute.
bool IsFreeSql(IDispatch* object, DISPID id) {
  // Resolved once, from the library's member table and not from the object; the lookup's result is
  // ignored, so d stays DISPID_UNKNOWN if it fails.
  static const DISPID execute = [] {
    DISPID d = DISPID_UNKNOWN;
    (void)ITavrixHistory::DispatchMembers().IdOfName("Execute", &d);
    return d;
  }();
  // Both tests must pass. The id alone is not enough, since another interface may use the same
  // number for a different member.
  return id == execute && QueryAs<IUnknown>(object, IID_ITavrixHistory);
}

// The member's name for messages: the text the client gave, or its id.
std::string MemberText(const json& member) {
  if (member.is_string()) {
    const std::string& s = member.get_ref<const std::string&>();
    // Names over 60 bytes are cut, so a 100-byte name shows its first 60 followed by "...".
    return "\"" + JsonText(s.substr(0, 60)) + (s.size() > 60 ? "...\"" : "\"");
  }
  // A number prints as its JSON text, e.g. "dispatch id -4".
  return "dispatch id " + member.dump();
}

}  // namespace

HRESULT CreateAllowedObject(std::string_view className, Ref<IDispatch>* out) {
  if (out == nullptr) return E_POINTER;
  // Compared without regard to case; all three spellings create the same ProgID.
  for (const char* engine : {"TavrixEngine", "Tavrix.TavrixEngine", "Tavrix.TavrixEngine.1"}) {
    if (EqualsNoCase(className, engine)) return CreateAutomationObject("Tavrix.TavrixEngine", out);
  }
  for (const char* message : {"TavrixMessage", "Tavrix.TavrixMessage", "Tavrix.TavrixMessage.1"}) {
    if (EqualsNoCase(className, message)) {
      return CreateAutomationObject("Tavrix.TavrixMessage", out);
    }
  }
  return REGDB_E_CLASSNOTREG;
}

std::string InterfaceNameOf(IUnknown* object) {
  if (object != nullptr) {
    for (const TypeLibInterface& i : TavrixLib().interfaces) {
      if (!i.dual) continue;  // event interfaces: implemented by sinks, never handed out
      // The first dual interface in library order that the object answers names it, so that order
      // decides when several match.
      if (QueryAs<IUnknown>(object, i.iid)) return i.name;
    }
  }
  return "IDispatch";
}

RpcSession::RpcSession(RpcSessionOptions options, std::function<void()> wake)
    : options_(std::move(options)),
      queue_(std::make_shared<EventQueue>(options_.eventQueueLimit, std::move(wake))),
      handles_(options_.handleLimit) {}

RpcSession::~RpcSession() { Close(); }

std::string RpcSession::Handle(std::string_view message) {
  try {
    // Depth is measured on the raw text, so a deeply nested frame is refused before parse builds
    // it. No id could be read, hence the null id.
    if (JsonNesting(message) > kMaxJsonNesting) {
      return RpcText(RpcErrorResponse(
          nullptr, RpcError::Protocol(kRpcInvalidRequest,
                                      "the message nests deeper than " +
                                          std::to_string(kMaxJsonNesting) + " levels")));
    }
    // With exceptions off, invalid JSON yields a discarded value instead of throwing.
    const json request = json::parse(message.begin(), message.end(), nullptr, false);
    if (request.is_discarded()) {
      return RpcText(RpcErrorResponse(
          nullptr, RpcError::Protocol(kRpcParseError, "the message is not valid JSON")));
    }
    if (!request.is_array()) {
      const json response = HandleOne(request);
      // A lone notification has no reply, so "" is returned.
      return response.is_null() ? std::string() : RpcText(response);
    }
    // An empty array gets one error object rather than an empty array of responses.
    if (request.empty()) {
      return RpcText(RpcErrorResponse(
          nullptr, RpcError::Protocol(kRpcInvalidRequest, "an empty batch")));
    }
    json responses = json::array();
    // Elements run in order on this thread, and each fails alone. Notifications add nothing, so a
    // batch of notifications only returns "".
    for (const json& one : request) {
      json response = HandleOne(one);
      if (!response.is_null()) responses.push_back(std::move(response));
    }
    return responses.empty() ? std::string() : RpcText(responses);
  } catch (const std::exception& e) {
    return RpcText(
        RpcErrorResponse(nullptr, RpcError::Protocol(kRpcInternalError, JsonText(e.what()))));
  } catch (...) {
    return RpcText(RpcErrorResponse(nullptr, RpcError::Protocol(kRpcInternalError, "")));
  }
}

json RpcSession::HandleOne(const json& request) {
  // Starts as a notification. Each envelope fault clears the flag so the client still gets an
  // error, carrying the id only if it was already read.
  json id = nullptr;
  bool notification = true;
  try {
    if (!request.is_object()) {
      notification = false;
      throw RpcError::Protocol(kRpcInvalidRequest, "a request must be a JSON object");
    }
    const auto idIt = request.find("id");
    if (idIt != request.end()) {
      notification = false;
      // A wrong-typed id leaves `id` null, so the error reply carries null.
      if (!idIt->is_string() && !idIt->is_number() && !idIt->is_null()) {
        throw RpcError::Protocol(kRpcInvalidRequest, "\"id\" must be a string, a number or null");
      }
      id = *idIt;
    }
    for (auto it = request.begin(); it != request.end(); ++it) {
      const std::string& key = it.key();
      if (key != "jsonrpc" && key != "id" && key != "method" && key != "params") {
        notification = false;
        throw RpcError::Protocol(kRpcInvalidRequest,
                                 "unknown member \"" + JsonText(key.substr(0, 40)) +
                                     "\" of the request");
      }
    }
    const auto version = request.find("jsonrpc");
    // Comparing with "2.0" fails for the number 2.0 and for any other string, so only that exact
    // string passes.
    if (version == request.end() || *version != "2.0") {
      notification = false;
      throw RpcError::Protocol(kRpcInvalidRequest, "\"jsonrpc\" must be \"2.0\"");
    }
    const auto method = request.find("method");
    if (method == request.end() || !method->is_string()) {
      notification = false;
      throw RpcError::Protocol(kRpcInvalidRequest, "\"method\" must be a string");
    }
    // An absent params is read as an empty object, so a method's required members are then
    // reported missing.
    static const json kNoParams = json::object();
    const auto params = request.find("params");
    // Unlike envelope faults, this leaves `notification` alone, so a notification with bad params
    // gets no reply.
    if (params != request.end() && !params->is_object()) {
      throw RpcError::Protocol(kRpcInvalidParams, "params must be an object");
    }
    json result = Call(method->get_ref<const std::string&>(),
                       params == request.end() ? kNoParams : *params);
    // A notification's call still runs for its effects; only its reply is dropped.
    return notification ? json() : RpcResult(id, std::move(result));
  } catch (const RpcError& e) {
    return notification ? json() : RpcErrorResponse(id, e);
  } catch (const std::exception& e) {
    return notification ? json()
                        : RpcErrorResponse(id, RpcError::Protocol(kRpcInternalError,
                                                                  JsonText(e.what())));
  }
}

json RpcSession::Call(std::string_view method, const json& params) {
  if (method == "invoke") return Invoke(params);
  if (method == "create") return Create(params);
  if (method == "release") return Release(params);
  if (method == "advise") return Advise(params);
  if (method == "unadvise") return Unadvise(params);
  // Method names are case-sensitive; an unknown name is echoed up to 40 bytes.
  throw RpcError::Protocol(kRpcMethodNotFound, "no method \"" + JsonText(method.substr(0, 40)) +
                                                   "\"");
}

Ref<IDispatch> RpcSession::Lookup(int64_t handle) const {
  Ref<IDispatch> object;
  if (handles_.Find(handle, &object).failed()) {
    throw RpcError::Dispatch(E_HANDLE, "no object of " + HandleText(handle));
  }
  return object;
}

json RpcSession::Encode(const Variant& value) {
  std::vector<int64_t> added;
  HRESULT limitHit = S_OK;
  // ValueToJson calls this once per object reference in the value. Every handle made is recorded
  // so a later failure can undo it.
  const ObjectEncoder encoder = [&](IDispatch* object, json* out) -> HRESULT {
    const std::string name = InterfaceNameOf(object);
    int64_t handle = 0;
    const HRESULT hr = handles_.Add(Ref<IDispatch>(object), &handle);
    if (hr.failed()) {
      // Kept apart from ValueToJson's result so a full or closed table can be told from a value
      // that cannot be encoded.
      limitHit = hr;
      return hr;
    }
    added.push_back(handle);
    *out = json{{"$object", handle}, {"interface", name}};
    return S_OK;
  };
  json out;
  const HRESULT hr = ValueToJson(value, &out, encoder);
  if (hr.succeeded()) return out;
  // Rolls back: for a two-element array whose second element fails, the first element's handle is
  // removed too.
  for (int64_t handle : added) {
    Ref<IDispatch> object;  // released here, with no lock held
    HandleTable::Advise none;
    (void)handles_.Remove(handle, &object, &none);
  }
  // E_OUTOFMEMORY from the table means its limit, so the limit is quoted. The other table failure,
  // E_UNEXPECTED after Close, takes the next branch.
  if (limitHit == E_OUTOFMEMORY) {
    throw RpcError::Dispatch(hr, "the session holds " + std::to_string(handles_.limit()) +
                                     " handles, the most it may; release some first");
  }
  if (limitHit.failed()) throw RpcError::Dispatch(hr, "the session is closed");
  throw RpcError::Dispatch(hr, "the result (" + VarTypeName(value.Deref().vt()) +
                                   ") cannot be sent over the network");
}

json RpcSession::Create(const json& params) {
  const RpcParams p(params, {"class"});
  const std::string& name = p.Text("class");
  Ref<IDispatch> object;
  // An injected factory replaces the allow-list entirely; a success with no object is caught next.
  const HRESULT hr =
      options_.create ? options_.create(name, &object) : CreateAllowedObject(name, &object);
  if (hr.failed()) {
    throw RpcError::Dispatch(hr, "class \"" + JsonText(name.substr(0, 60)) +
                                     "\" cannot be created");
  }
  if (!object) throw RpcError::Dispatch(E_UNEXPECTED, "no object was made");
  return Encode(Variant::Dispatch(std::move(object)));
}

json RpcSession::Invoke(const json& params) {
  const RpcParams p(params, {"handle", "member", "kind", "args"});
  const int64_t handle = p.Integer("handle");
  const json* member = p.Find("member");
  // Not read through Text or Integer because the member may be either a string or a number.
  if (member == nullptr) throw RpcError::Protocol(kRpcInvalidParams, "params.member is missing");
  const uint16_t flags = FlagsOfKind(p.Find("kind"));
  const json* args = p.Find("args");
  if (args != nullptr && !args->is_array()) {
    throw RpcError::Protocol(kRpcInvalidParams, "params.args must be an array");
  }
  // A dispatch id must fit in 32 bits. For example, 2147483648 arrives unsigned and is refused,
  // -2147483649 arrives signed and is refused, and -4 passes. A number like 1.5 is neither an
  // integer nor a string and is refused below.
  if (member->is_number_integer()) {
    if (member->is_number_unsigned()
            ? member->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
            : member->get<int64_t>() < std::numeric_limits<int32_t>::min() ||
                  member->get<int64_t>() > std::numeric_limits<int32_t>::max()) {
      throw RpcError::Protocol(kRpcInvalidParams, "params.member is out of the dispatch id range");
    }
  } else if (!member->is_string()) {
    throw RpcError::Protocol(kRpcInvalidParams,
                             "params.member must be a member name or a dispatch id");
  }

  // The table is consulted only after every param is validated, so a malformed request never
  // reaches it.
  const Ref<IDispatch> object = Lookup(handle);
  DISPID id = DISPID_UNKNOWN;
  if (member->is_string()) {
    const HRESULT hr = object->GetIDsOfNames(member->get_ref<const std::string&>(), &id);
    if (hr.failed()) throw RpcError::Dispatch(hr, "no member " + MemberText(*member));
  } else {
    id = static_cast<DISPID>(member->get<int64_t>());
  }
  // Checks the resolved id, so naming "Execute" and passing its dispatch id directly are both
  // caught.
  if (!options_.allowSql && IsFreeSql(object.get(), id)) {
    throw RpcError::Dispatch(E_ACCESSDENIED,
                             "ITavrixHistory.Execute is refused over the network "
                             "(the server does not allow SQL: RpcAllowSql)");
  }

  std::vector<Variant> values;
  if (args != nullptr) {
    values.reserve(args->size());
    HRESULT objectFailure = S_OK;
    // Records the last table lookup, so an unknown handle inside args becomes an E_HANDLE dispatch
    // failure while a malformed value stays a protocol error.
    const ObjectDecoder decoder = [&](int64_t h, Ref<IDispatch>* out) -> HRESULT {
      const HRESULT hr = handles_.Find(h, out);
      objectFailure = hr;
      return hr;
    };
    for (size_t i = 0; i < args->size(); ++i) {
      Variant v;
      std::string why;
      const HRESULT hr = ValueFromJson((*args)[i], &v, &why, decoder);
      if (hr.failed()) {
        // For example, "args[2]: ..." points the client at the third argument.
        const std::string what = "args[" + std::to_string(i) + "]: " + why;
        if (objectFailure.failed()) throw RpcError::Dispatch(hr, what);
        throw RpcError::Protocol(kRpcInvalidParams, what);
      }
      values.push_back(std::move(v));
    }
  }

  Variant result;
  ExcepInfo excep{};
  const HRESULT hr = object->Invoke(id, flags, values, &result, &excep);
  if (hr.failed()) {
    if (hr == DISP_E_EXCEPTION) {
      // The member's own failure code, as a local caller's error sees it.
      const HRESULT code = excep.scode.failed() ? excep.scode : hr;
      if (!excep.description.empty()) {
        // The description serves as both message and data.message.
        throw RpcError::Dispatch(code, excep.description, excep.description);
      }
      throw RpcError::Dispatch(code, MemberText(*member) + ": " + ResultDescription(code));
    }
    throw RpcError::Dispatch(hr, MemberText(*member) + ": " + ResultDescription(hr));
  }
  values.clear();  // arguments may hold objects: released before the result is encoded
  return Encode(result);
}

json RpcSession::Release(const json& params) {
  const RpcParams p(params, {"handle"});
  const int64_t handle = p.Integer("handle");
  Ref<IDispatch> object;
  HandleTable::Advise advise;
  // Fails only for an unknown handle, a second release of the same handle included.
  if (handles_.Remove(handle, &object, &advise).failed()) {
    throw RpcError::Dispatch(E_HANDLE, "no object of " + HandleText(handle));
  }
  advise.subscription.reset();  // the subscription ends before the object goes
  return true;
}

json RpcSession::Advise(const json& params) {
  const RpcParams p(params, {"handle"});
  const int64_t handle = p.Integer("handle");
  const Ref<IDispatch> object = Lookup(handle);
  uint32_t cookie = 0;
  // Already advised: the existing cookie is returned and no second subscription is opened. Any
  // other result, E_HANDLE from a concurrent release included, falls through and is settled by
  // SetAdvise.
  if (handles_.AdviseOf(handle, &cookie) == S_OK) return json{{"cookie", cookie}};

  Ref<IConnectionPointContainer> container =
      QueryAs<IConnectionPointContainer>(object.get(), IID_IConnectionPointContainer);
  if (!container) {
    throw RpcError::Dispatch(E_NOINTERFACE, "the object of " + HandleText(handle) +
                                                " raises no events");
  }
  Ref<IConnectionPoint> point;
  HRESULT hr = container->FindConnectionPoint(IID__ITavrixControllerEvents, &point);
  if (hr.failed() || !point) {
    throw RpcError::Dispatch(hr.failed() ? hr : E_UNEXPECTED,
                             "the object of " + HandleText(handle) + " raises no controller events");
  }
  std::string controller;
  // Only a controller supplies a name; get_Name's result is ignored.
  if (Ref<ITavrixController> typed = QueryAs<ITavrixController>(object.get(), IID_ITavrixController)) {
    (void)typed->get_Name(&controller);
  }
  HandleTable::Advise advise;
  // Open receives the handle, and queued events carry a handle that TakeEvents passes to each
  // event's RpcText.
  hr = EventSubscription::Open(point.get(), std::move(controller), queue_, handle,
                               &advise.subscription);
  if (hr.failed()) throw RpcError::Dispatch(hr, "advise on " + HandleText(handle) + " failed");

  const uint32_t made = advise.subscription->cookie();
  uint32_t existing = 0;
  // Released or advised by another call meanwhile: this advise is not kept
  // (SetAdvise gives it back, and it ends here).
  hr = handles_.SetAdvise(handle, std::move(advise), &existing);
  // Two concurrent advises both get here: the loser returns the winner's cookie, so both calls
  // report the same subscription.
  if (hr == S_OK) return json{{"cookie", made}};
  if (hr == S_FALSE) return json{{"cookie", existing}};
  throw RpcError::Dispatch(E_HANDLE, "no object of " + HandleText(handle));
}

json RpcSession::Unadvise(const json& params) {
  const RpcParams p(params, {"handle"});
  const int64_t handle = p.Integer("handle");
  HandleTable::Advise advise;
  // TakeAdvise returns only S_OK, E_HANDLE or CONNECT_E_NOCONNECTION, so the second check means
  // "not advised".
  const HRESULT hr = handles_.TakeAdvise(handle, &advise);
  if (hr == E_HANDLE) throw RpcError::Dispatch(hr, "no object of " + HandleText(handle));
  if (hr.failed()) throw RpcError::Dispatch(hr, HandleText(handle) + " is not advised");
  advise.subscription.reset();
  return true;
}

std::vector<std::string> RpcSession::TakeEvents() {
  // Takes everything queued in one step, together with the count dropped since the last take.
  EventQueue::Taken taken = queue_->Take();
  std::vector<std::string> out;
  // One extra slot for the "dropped" notification.
  out.reserve(taken.events.size() + 1);
  if (taken.dropped > 0) {
    out.push_back(RpcText(RpcNotification("dropped", json{{"count", taken.dropped}})));
  }
  // Each event renders itself with the handle of the object it came from.
  for (const RemoteEvent& e : taken.events) out.push_back(e.event->RpcText(e.handle));
  return out;
}

void RpcSession::Close() {
  // After this the table refuses Add, so a concurrent Invoke returning an object fails in Encode
  // with "the session is closed".
  HandleTable::Contents contents = handles_.Close();
  contents.advises.clear();  // the subscriptions end before the objects go
  contents.objects.clear();  // the last references may end the engine: no lock is held
}

size_t RpcSession::HandleCount() const { return handles_.size(); }

}  // namespace tavrix::remote
