// RpcSession: one WebSocket client's JSON-RPC 2.0 session on the automation
// objects. The client creates objects of the creatable classes, calls their
// members through IDispatch (the same tables scripts use), and subscribes to
// controller events; every object it is given is held under a handle of the
// session until it releases it or the session closes.
//
//   RpcSession session(options, [&] { PostToIoThread(); });   // wake: events queued
//   std::string reply = session.Handle(frameText);   // a worker thread; "" for none
//   for (std::string& n : session.TakeEvents()) Send(n);       // when woken
//   session.Close();                                  // the socket closed
//
// Methods (params are objects; unknown members are invalid params):
//   create   {"class":"TavrixEngine"}   -> {"$object":h,"interface":"ITavrixEngine"}
//   invoke   {"handle":h,"member":"Value"|<dispatch id>,
//             "kind":"get|put|putref|call|callget","args":[...]}   -> the result value
//            (kind defaults to callget, a method or property get, as a script
//            does for `x = o.Foo(1)`; for put/putref the value is the last
//            argument; objects in results get new handles, one per reference)
//   release  {"handle":h}   -> true
//   advise   {"handle":h}   -> {"cookie":n}: the controller's events arrive as
//            notifications OnChangeItem / OnChangeState / OnMessage
//            (remote/session/controller_sink.h), and "dropped" {"count":n}
//            when the queue overflowed
//   unadvise {"handle":h}   -> true
// Values are in the form of remote/wire/value_json.h; errors as in
// remote/session/rpc_reply.h. ITavrixHistory.Execute (free SQL) is refused
// with E_ACCESSDENIED unless the options allow it.
//
// Threads: Handle may run on several worker threads at once for one session.
// The only lock of the session is its handle table's, and it is never held
// while an object is called (a call may take long, or fire events into this
// session's queue on the same thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"
#include "platform/variant.h"
#include "remote/session/event_queue.h"
#include "remote/session/handle_table.h"

namespace tavrix::remote {

struct RpcSessionOptions {
  size_t eventQueueLimit = 10000;
  bool allowSql = false;  // ITavrixHistory.Execute over the network
  // Makes an object of a creatable class; default: CreateAllowedObject.
  // Tests and the fuzzer supply their own.
  std::function<HRESULT(std::string_view className, Ref<IDispatch>* out)> create;
  // The most handles a session holds at once; more gives E_OUTOFMEMORY.
  size_t handleLimit = 10000;
};

// The creatable classes a client may name: "TavrixEngine", "TavrixMessage",
// their ProgIDs "Tavrix.TavrixEngine[.1]", "Tavrix.TavrixMessage[.1]" (without
// regard to case), made with CreateAutomationObject. REGDB_E_CLASSNOTREG for
// any other name; E_POINTER when out is null.
HRESULT CreateAllowedObject(std::string_view className, Ref<IDispatch>* out);

// The type library's name for the interface `object` implements
// ("ITavrixController"), or "IDispatch" when it implements none of them.
std::string InterfaceNameOf(IUnknown* object);

class RpcSession {
 public:
  // `wake` (may be empty) is called when events are queued for the client
  // while none were waiting, on the firing thread; it must only signal.
  RpcSession(RpcSessionOptions options, std::function<void()> wake);
  ~RpcSession();  // Close()
  RpcSession(const RpcSession&) = delete;
  RpcSession& operator=(const RpcSession&) = delete;

  // Handles one message: a request, a notification or a batch. Returns the
  // response text, or "" when there is none (notifications only). Never
  // throws; safe to call from several threads at once.
  std::string Handle(std::string_view message);

  // The queued event notifications, oldest first, with a "dropped"
  // notification first when events were dropped since the last call.
  std::vector<std::string> TakeEvents();

  // Unadvises every subscription and releases every handle; later calls
  // that would make a handle fail. Safe to call more than once.
  void Close();

  size_t HandleCount() const;

 private:
  // One request object (or batch element); null when nothing is to be sent.
  nlohmann::json HandleOne(const nlohmann::json& request);
  nlohmann::json Call(std::string_view method, const nlohmann::json& params);

  nlohmann::json Create(const nlohmann::json& params);
  nlohmann::json Invoke(const nlohmann::json& params);
  nlohmann::json Release(const nlohmann::json& params);
  nlohmann::json Advise(const nlohmann::json& params);
  nlohmann::json Unadvise(const nlohmann::json& params);

  // The object of `handle`; throws the E_HANDLE dispatch failure.
  Ref<IDispatch> Lookup(int64_t handle) const;
  // The JSON of `value` with its objects under new handles; on failure the
  // new handles are removed again and a dispatch failure thrown.
  nlohmann::json Encode(const Variant& value);

  // Constant after construction.
  const RpcSessionOptions options_;
  const std::shared_ptr<EventQueue> queue_;
  // The session's objects and advises, behind the table's own lock.
  HandleTable handles_;
};

}  // namespace tavrix::remote
