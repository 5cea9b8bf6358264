/*
 * Keeps the server objects a script connected, by handle and with their procedure prefixes, all
 * over one session taken from the first connected proxy. Connect and Disconnect advise and
 * unadvise on that session. Wait polls it for notifications in short slices, and Dispatch turns
 * each notification into a prefixed procedure name and arguments built by EventArgs, then hands
 * them to deliver. A lost connection is noticed at the next Connect, which forgets the old
 * connections and session.
 */
#include "remote/proxy/event_router.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "remote/proxy/event_args.h"
#include "remote/proxy/invoke_mapping.h"

namespace tavrix::remote {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kSliceMs = 20;  // how often a wait looks at stop()

}  // namespace

EventRouter::EventRouter(Note note) : note_(std::move(note)) {}

EventRouter::~EventRouter() = default;  // the server drops advises with the connection

HRESULT EventRouter::Connect(IDispatch* object, const std::string& prefix, ExcepInfo* excep) {
  RemoteObject* proxy = RemoteObject::From(object);
  if (proxy == nullptr) {
    return DescribedFailure(E_NOTIMPL,
                            "Only objects of the Tavrix server raise events to a script here",
                            "WScript.ConnectObject", excep);
  }
  // Connecting after a lost connection starts afresh, so a proxy of a new session is accepted.
  if (session_ && !session_->IsOpen()) {
    // The connection was lost: its advises went with it.
    connections_.clear();
    session_.reset();
  }
  if (session_ && &proxy->session() != session_.get()) {
    return DescribedFailure(E_INVALIDARG,
                            "The object comes from an earlier connection to the server",
                            "WScript.ConnectObject", excep);
  }
  const auto known = connections_.find(proxy->handle());
  if (known != connections_.end()) {
    known->second.prefix = prefix;
    return S_OK;
  }
  // Advise comes first, so a refused advise leaves nothing recorded and no session taken.
  RETURN_IF_FAILED(proxy->session().Advise(proxy->handle(), excep));
  if (!session_) session_ = Ref<RemoteSession>(&proxy->session());
  connections_.emplace(proxy->handle(), Connection{Ref<RemoteObject>(proxy), prefix});
  return S_OK;
}

HRESULT EventRouter::Disconnect(IDispatch* object, ExcepInfo* excep) {
  RemoteObject* proxy = RemoteObject::From(object);
  if (proxy == nullptr) return S_OK;
  const auto known = connections_.find(proxy->handle());
  // Only the very proxy that was connected disconnects; another proxy carrying the same handle
  // number leaves the connection alone and gets S_OK.
  if (known == connections_.end() || known->second.object.get() != proxy) return S_OK;
  // The map entry may hold the last reference: keeping it here lets Unadvise run before the
  // proxy's destructor sends release.
  const Ref<RemoteObject> keep = known->second.object;
  connections_.erase(known);
  return keep->session().Unadvise(keep->handle(), excep);
}

HRESULT EventRouter::Wait(int32_t ms, const std::function<bool()>& stop, const Deliver& deliver) {
  // A negative ms waits as 0; the loop's first pass still runs, so one notification that is
  // already waiting is delivered even then.
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
  for (bool first = true;; first = false) {
    if (stop && stop()) return S_OK;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (!first && left.count() <= 0) return S_OK;
    // Example: ms 50 polls for 20, 20 and 10 ms (a pass ends sooner when a notification comes),
    // then returns S_OK.
    const int slice = static_cast<int>(std::clamp<int64_t>(left.count(), 0, kSliceMs));
    json notification;
    if (session_ && session_->IsOpen() && !connections_.empty()) {
      if (session_->NextNotification(&notification, slice)) {
        RETURN_IF_FAILED(Dispatch(notification, deliver));
      }
    } else {
      // With nothing to listen to, the wait still lasts its full time in slices, so stop() keeps
      // being checked.
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
    }
  }
}

HRESULT EventRouter::Dispatch(const json& notification, const Deliver& deliver) {
  if (!notification.is_object() || !notification.contains("method") ||
      !notification["method"].is_string()) {
    return S_OK;
  }
  const std::string name = notification["method"].get<std::string>();
  const json params = notification.value("params", json::object());
  if (name == "dropped") {
    if (note_) {
      note_("the server dropped " + params.value("count", json(0)).dump() +
            " events the script had not taken yet");
    }
    return S_OK;
  }
  if (!params.is_object() || !params.contains("handle") || !params["handle"].is_number_integer()) {
    return S_OK;
  }
  const auto connection = connections_.find(params["handle"].get<int64_t>());
  if (connection == connections_.end()) return S_OK;  // disconnected meanwhile
  // The handler may disconnect (and so drop) the object: keep it for the call.
  const Ref<RemoteObject> object = connection->second.object;
  // With prefix "ctl_" and event OnChangeItem the procedure is "ctl_OnChangeItem".
  const std::string procedure = connection->second.prefix + name;
  std::vector<Variant> args;
  std::string why;
  if (EventArgs(name, params, object, &args, &why).failed()) {
    if (note_) note_("an event the server sent cannot be read: " + why);
    // An unreadable event is only noted; it does not end the wait.
    return S_OK;
  }
  return deliver(procedure, args);
}

}  // namespace tavrix::remote
