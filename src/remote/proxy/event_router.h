// EventRouter: the events of connected server objects, handed to a script's
// procedures while the script waits (WScript.ConnectObject, WScript.Sleep).
//
//   router.Connect(ctl, "ctl_", &excep);      // advise on the server
//   router.Wait(2000, stop, deliver);         // each event of ctl while waiting:
//                                             //   deliver("ctl_OnChangeItem", args)
//   router.Disconnect(ctl, &excep);           // unadvise
//
// Events wait in the connection until the script waits: deliver runs on the
// thread that calls Wait, never at any other time. The handler's arguments
// are what EventArgs (event_args.h) makes of the notification. A router is
// used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"
#include "platform/variant.h"
#include "remote/proxy/remote_object.h"
#include "remote/proxy/remote_session.h"

namespace tavrix::remote {

class EventRouter {
 public:
  // Calls the script's procedure for an event; a failure ends the Wait.
  using Deliver = std::function<HRESULT(const std::string& procedure, std::vector<Variant>& args)>;
  // Told about what the script cannot see: events the server dropped, events
  // that could not be read.
  using Note = std::function<void(const std::string& text)>;

  explicit EventRouter(Note note = {});
  ~EventRouter();
  EventRouter(const EventRouter&) = delete;
  EventRouter& operator=(const EventRouter&) = delete;

  // Sends the events of `object` to the procedures `prefix` & event name.
  // S_OK (connecting a connected object again only changes its prefix);
  // E_NOTIMPL described in *excep when the object is no proxy of the server
  // (local objects raise no events here); the server's refusal of advise.
  HRESULT Connect(IDispatch* object, const std::string& prefix, ExcepInfo* excep);
  // Stops them (unadvise). S_OK also for an object that was not connected.
  HRESULT Disconnect(IDispatch* object, ExcepInfo* excep);

  // Waits ms milliseconds, delivering the events of connected objects that
  // arrive meanwhile (at least those that have arrived when it starts, up to
  // one). Returns early, S_OK, when stop() becomes true (checked at least
  // every 20 ms); deliver's failure ends the wait with it.
  HRESULT Wait(int32_t ms, const std::function<bool()>& stop, const Deliver& deliver);

  size_t connections() const { return connections_.size(); }

 private:
  struct Connection {
    Ref<RemoteObject> object;
    std::string prefix;
  };

  // Hands one notification to its procedure.
  HRESULT Dispatch(const nlohmann::json& notification, const Deliver& deliver);

  Note note_;
  Ref<RemoteSession> session_;                // of the first connected object
  std::map<int64_t, Connection> connections_;  // by the object's handle
};

}  // namespace tavrix::remote
