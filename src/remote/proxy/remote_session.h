// RemoteSession: a client process's one connection to the server, shared by
// every proxy of a server object made over it (remote_object.h).
//
//   Ref<RemoteSession> session;
//   ExcepInfo excep;
//   if (RemoteSession::Connect(ResolveEndpoint("", "", ""), &session, &excep).failed()) {
//     ...excep.description: "Cannot reach the Tavrix server: cannot connect to ..."
//   }
//   Ref<IDispatch> engine;
//   HRESULT hr = session->Create("TavrixEngine", &engine, &excep);
//
// Member names: a proxy gives each name a script asks for a dispatch id of
// this process (kFirstNameId upward; one table per session, names compared
// without case) and sends the name itself when the member is called. So
// GetIDsOfNames never waits for the server, and a member the object lacks
// fails when it is called, with DISP_E_UNKNOWNNAME.
//
// Failures: a refused request gives what RemoteFailure (invoke_mapping.h)
// makes of it; once the connection is lost every request fails with
// kObjectDisconnected, and releases are no longer sent.
//
// Threads: any thread may use the session and its proxies; one request at a
// time goes over the link. Nothing of the caller (no proxy, no callback) runs
// while the lock is held, so a proxy released anywhere can always send its
// release.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/mutex.h"
#include "platform/ref.h"
#include "platform/result.h"
#include "platform/text.h"
#include "platform/unknown.h"
#include "platform/variant.h"
#include "remote/client/endpoint.h"
#include "remote/proxy/rpc_link.h"

namespace tavrix::remote {

// Dispatch ids of member names start here, clear of DISPID_VALUE, the
// negative standard ids and the ids local stand-ins use for their own members.
inline constexpr DISPID kFirstNameId = 0x10000;

class RemoteSession final : public RefCounted {
 public:
  // Opens the WebSocket to the server at `endpoint`. S_OK with *out; else
  // kServerUnavailable with excep->description naming the endpoint and the
  // cause ("Cannot reach the Tavrix server: cannot connect to /run/tavrix/
  // tavrix.sock: No such file or directory").
  static HRESULT Connect(const Endpoint& endpoint, Ref<RemoteSession>* out, ExcepInfo* excep);

  // `where` names the server in messages ("/run/tavrix/tavrix.sock").
  RemoteSession(std::unique_ptr<RpcLink> link, std::string where);

  // A proxy of a new object of the server's class `className` ("TavrixEngine",
  // "Tavrix.TavrixMessage.1"): S_OK with *out, or the server's refusal
  // (REGDB_E_CLASSNOTREG for a class it does not create) described in *excep.
  HRESULT Create(std::string_view className, Ref<IDispatch>* out, ExcepInfo* excep);

  // The dispatch id of member `name` (made on first use), and back: false
  // for an id this table did not give.
  DISPID IdOfName(std::string_view name) EXCLUDES(lock_);
  bool NameOfId(DISPID id, std::string* name) const EXCLUDES(lock_);

  // Calls `member` (a name, or a dispatch id as a JSON integer) of the
  // object of `handle` as IDispatch::Invoke does: args in call order (a put's
  // value last; references are followed once, nothing is written back), the
  // result decoded into *result (objects become new proxies). `source` names
  // the object in error details.
  HRESULT Invoke(int64_t handle, const nlohmann::json& member, uint16_t flags,
                 std::span<Variant> args, Variant* result, ExcepInfo* excep,
                 std::string_view source) EXCLUDES(lock_);

  // Subscribes to / unsubscribes from the events of the object of `handle`.
  HRESULT Advise(int64_t handle, ExcepInfo* excep) EXCLUDES(lock_);
  HRESULT Unadvise(int64_t handle, ExcepInfo* excep) EXCLUDES(lock_);

  // Gives the server's handle back; nothing once the connection is gone.
  void ReleaseHandle(int64_t handle) EXCLUDES(lock_);

  // The next event notification, waiting up to timeoutMs; false for none.
  bool NextNotification(nlohmann::json* out, int timeoutMs) EXCLUDES(lock_);

  bool IsOpen() const EXCLUDES(lock_);
  const std::string& where() const { return where_; }

  // Decodes a value the server sent (a result, an event's argument): objects
  // become proxies of this session; handles of a value that fails to decode
  // are released. The decoder's failure with *why.
  HRESULT DecodeValue(const nlohmann::json& value, Variant* out, std::string* why);

 private:
  ~RemoteSession() override = default;

  // One request; a failure described into *excep (RemoteFailure), a lost
  // connection as kObjectDisconnected.
  HRESULT Request(const std::string& method, const nlohmann::json& params, nlohmann::json* result,
                  std::string_view source, ExcepInfo* excep) EXCLUDES(lock_);
  // The JSON of a call's arguments: proxies of this session as their handles.
  HRESULT EncodeArgs(std::span<Variant> args, nlohmann::json* out, std::string_view source,
                     ExcepInfo* excep);

  // Constant after construction.
  const std::string where_;

  mutable Mutex lock_;  // guards the link (one request at a time) and the name table
  std::unique_ptr<RpcLink> link_ GUARDED_BY(lock_);
  std::unordered_map<std::string, DISPID, NoCaseHash, NoCaseEqual> ids_ GUARDED_BY(lock_);
  std::vector<std::string> names_ GUARDED_BY(lock_);  // id - kFirstNameId -> name
};

}  // namespace tavrix::remote
