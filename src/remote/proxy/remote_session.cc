/*
 * Opens the connection to the server, then carries every proxy's request as one JSON-RPC call at a
 * time under the session lock, mapping failures to script errors. Member names get session-local
 * dispatch ids on demand. Arguments go out through EncodeArgs, which admits only this session's
 * proxies, sent as their handles. Results come back through DecodeValue, which wraps each handle
 * in a new proxy and releases the handles a failed decode leaves unclaimed. Decoding runs after
 * Request has dropped the lock, so releases from proxies made or dropped meanwhile can take it.
 */
#include "remote/proxy/remote_session.h"

#include <chrono>
#include <map>
#include <utility>

#include "remote/client/rpc_channel.h"
#include "remote/proxy/invoke_mapping.h"
#include "remote/proxy/remote_object.h"
#include "remote/wire/value_json.h"

namespace tavrix::remote {
namespace {

using nlohmann::json;

// The handles of the object references in a value the server sent, with the
// interface each names (arrays are searched element by element).
void CollectHandles(const json& value, std::map<int64_t, std::string>* out) {
  // Only arrays are searched inside. An object counts as a reference only at the top level of the
  // value or of an array, and its other members are not searched.
  if (value.is_array()) {
    for (const json& element : value) CollectHandles(element, out);
    return;
  }
  if (!value.is_object()) return;
  const auto handle = value.find("$object");
  if (handle == value.end() || !handle->is_number_integer()) return;
  std::string name;
  const auto iface = value.find("interface");
  if (iface != value.end() && iface->is_string()) name = iface->get<std::string>();
  // emplace keeps the first interface seen when a handle repeats.
  out->emplace(handle->get<int64_t>(), std::move(name));
}

}  // namespace

HRESULT RemoteSession::Connect(const Endpoint& endpoint, Ref<RemoteSession>* out,
                               ExcepInfo* excep) {
  std::string why;
  std::unique_ptr<RpcChannel> channel = RpcChannel::Connect(endpoint, &why);
  if (!channel) {
    return DescribedFailure(kServerUnavailable, "Cannot reach the Tavrix server: " + why,
                            "Tavrix", excep);
  }
  // A script's call takes as long as the member it calls (an engine command
  // may run for minutes): only reaching the server is bounded.
  channel->SetReplyTimeout(std::chrono::milliseconds(0));
  *out = Ref<RemoteSession>(new RemoteSession(ChannelLink(std::move(channel)), endpoint.Describe()));
  return S_OK;
}

RemoteSession::RemoteSession(std::unique_ptr<RpcLink> link, std::string where)
    : where_(std::move(where)), link_(std::move(link)) {}

DISPID RemoteSession::IdOfName(std::string_view name) {
  MutexLock hold(&lock_);
  const auto found = ids_.find(std::string(name));
  if (found != ids_.end()) return found->second;
  // Ids are handed out in order: the first name gets 0x10000, the next 0x10001. A name differing
  // only in case finds the id of its first spelling, and that spelling is what gets sent.
  const DISPID id = kFirstNameId + static_cast<DISPID>(names_.size());
  names_.emplace_back(name);
  ids_.emplace(std::string(name), id);
  return id;
}

bool RemoteSession::NameOfId(DISPID id, std::string* name) const {
  MutexLock hold(&lock_);
  // Ids below kFirstNameId, including DISPID_VALUE and the negative ids, and ids past the end of
  // the table answer false.
  if (id < kFirstNameId || static_cast<size_t>(id - kFirstNameId) >= names_.size()) return false;
  *name = names_[static_cast<size_t>(id - kFirstNameId)];
  return true;
}

bool RemoteSession::IsOpen() const {
  MutexLock hold(&lock_);
  return link_->IsOpen();
}

HRESULT RemoteSession::Request(const std::string& method, const json& params, json* result,
                               std::string_view source, ExcepInfo* excep) {
  json error;
  HRESULT hr;
  bool open;
  {
    // The lock is held across the whole call, so requests from several threads go one at a time;
    // whether the link survived is read under the same lock.
    MutexLock hold(&lock_);
    if (!link_->IsOpen()) {
      hr = kObjectDisconnected;
      open = false;
    } else {
      hr = link_->Call(method, params, result, &error);
      open = link_->IsOpen();
    }
  }
  if (hr.succeeded()) return S_OK;
  // A link that closed during the call counts as a lost connection whatever the error, with the
  // server's message appended when there is one.
  if (!open) {
    std::string text = "The connection to the Tavrix server at " + where_ + " is lost";
    if (error.is_object() && error.contains("message") && error["message"].is_string()) {
      text += " (" + error["message"].get<std::string>() + ")";
    }
    return DescribedFailure(kObjectDisconnected, std::move(text), source, excep);
  }
  return RemoteFailure(hr, error, source, excep);
}

HRESULT RemoteSession::Create(std::string_view className, Ref<IDispatch>* out, ExcepInfo* excep) {
  json result;
  RETURN_IF_FAILED(Request("create", json{{"class", std::string(className)}}, &result,
                           className, excep));
  Variant value;
  std::string why;
  const HRESULT hr = DecodeValue(result, &value, &why);
  // An answer that decodes to something other than an object, such as a number, fails with
  // E_UNEXPECTED and the answer's JSON text.
  if (hr.failed() || value.dispatch() == nullptr) {
    return DescribedFailure(FAILED(hr) ? hr : E_UNEXPECTED,
                            "The server's answer to create is no object: " +
                                (FAILED(hr) ? why : result.dump()),
                            className, excep);
  }
  *out = Ref<IDispatch>(value.dispatch());
  return S_OK;
}

HRESULT RemoteSession::EncodeArgs(std::span<Variant> args, json* out, std::string_view source,
                                  ExcepInfo* excep) {
  const ObjectEncoder encoder = [this](IDispatch* object, json* j) -> HRESULT {
    RemoteObject* proxy = RemoteObject::From(object);
    // Objects of the script, and proxies of another session, have no handle here, so they fail the
    // call before anything is sent.
    if (proxy == nullptr || &proxy->session() != this) return DISP_E_TYPEMISMATCH;
    *j = json{{"$object", proxy->handle()}};
    return S_OK;
  };
  *out = json::array();
  for (size_t i = 0; i < args.size(); ++i) {
    json j;
    const HRESULT hr = ValueToJson(args[i], &j, encoder);
    if (hr.failed()) {
      const Variant& v = args[i].Deref();
      // Arguments are counted from 1 in the message.
      std::string text = "Argument " + std::to_string(i + 1) + " cannot be sent to the server: ";
      if (v.IsObject()) {
        text += "only objects of the same server travel, not objects of the script";
      } else {
        text += "no wire form for variant type " + std::to_string(v.vt());
      }
      // Any encoder failure other than a type mismatch is reported as TVX_E_UNSUPPORTED_TYPE.
      return DescribedFailure(hr == DISP_E_TYPEMISMATCH ? hr : TVX_E_UNSUPPORTED_TYPE,
                              std::move(text), source, excep);
    }
    out->push_back(std::move(j));
  }
  return S_OK;
}

HRESULT RemoteSession::Invoke(int64_t handle, const json& member, uint16_t flags,
                              std::span<Variant> args, Variant* result, ExcepInfo* excep,
                              std::string_view source) {
  const char* kind = WireKind(flags);
  // An unmapped flag combination fails before any request is made.
  if (kind == nullptr) return DISP_E_MEMBERNOTFOUND;
  json params{{"handle", handle}, {"member", member}, {"kind", kind}};
  // The encoded arguments are written straight into params["args"].
  RETURN_IF_FAILED(EncodeArgs(args, &params["args"], source, excep));
  json answer;
  RETURN_IF_FAILED(Request("invoke", params, &answer, source, excep));
  Variant value;
  std::string why;
  const HRESULT hr = DecodeValue(answer, &value, &why);
  if (hr.failed()) {
    return DescribedFailure(hr, "The server's result cannot be read: " + why, source, excep);
  }
  if (result != nullptr) *result = std::move(value);
  return S_OK;
}

HRESULT RemoteSession::DecodeValue(const json& value, Variant* out, std::string* why) {
  std::map<int64_t, std::string> handles;
  CollectHandles(value, &handles);
  std::map<int64_t, Ref<IDispatch>> made;
  // A handle missing from the collected list gives E_HANDLE. made gives one proxy per handle, so
  // [{"$object":7},{"$object":7}] decodes to the same proxy twice.
  const ObjectDecoder decoder = [&](int64_t handle, Ref<IDispatch>* object) -> HRESULT {
    const auto known = handles.find(handle);
    if (known == handles.end()) return E_HANDLE;
    Ref<IDispatch>& proxy = made[handle];
    if (!proxy) {
      // Each proxy holds a reference to this session, so the session lives as long as any of its
      // proxies.
      proxy = Ref<IDispatch>(MakeRef<RemoteObject>(Ref<RemoteSession>(this), handle, known->second));
    }
    *object = proxy;
    return S_OK;
  };
  const HRESULT hr = ValueFromJson(value, out, why, decoder);
  // Handles no proxy took (the value failed before reaching them) go back now.
  for (const auto& [handle, name] : handles) {
    // A proxy gives its own handle back when destroyed, so only unclaimed handles are released
    // here, such as those after the element where decoding failed.
    if (made.find(handle) == made.end()) ReleaseHandle(handle);
  }
  return hr;
}

HRESULT RemoteSession::Advise(int64_t handle, ExcepInfo* excep) {
  json result;
  return Request("advise", json{{"handle", handle}}, &result, "WScript.ConnectObject", excep);
}

HRESULT RemoteSession::Unadvise(int64_t handle, ExcepInfo* excep) {
  json result;
  return Request("unadvise", json{{"handle", handle}}, &result, "WScript.DisconnectObject", excep);
}

void RemoteSession::ReleaseHandle(int64_t handle) {
  MutexLock hold(&lock_);
  // After a lost connection nothing is sent; otherwise the reply and any error of the release are
  // ignored.
  if (!link_->IsOpen()) return;
  json result, error;
  (void)link_->Call("release", json{{"handle", handle}}, &result, &error);
}

bool RemoteSession::NextNotification(json* out, int timeoutMs) {
  // The lock is held for the whole wait, so requests from other threads wait up to timeoutMs.
  MutexLock hold(&lock_);
  return link_->NextNotification(out, timeoutMs);
}

}  // namespace tavrix::remote
