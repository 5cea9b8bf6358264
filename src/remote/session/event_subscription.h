// EventSubscription: one client queue listening to the controller events of
// a connection point. All subscriptions to one point share one sink advised
// on it (ControllerSink), so an event is captured once however many clients
// listen; the first subscription advises the sink, the last one's end
// unadvises it.
//
//   std::unique_ptr<EventSubscription> s;
//   RETURN_IF_FAILED(EventSubscription::Open(point, "Line1", queue, handle, &s));
//   ... the events arrive in `queue` ...
//   s.reset();  // no event is queued for it after this returns... except one
//               // a firing already in progress hands over
//
// Open and the end of a subscription call the connection point: not on a
// thread that fires events, nor under the engine's locks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/connection_point.h"
#include "platform/result.h"
#include "remote/session/event_queue.h"

namespace tavrix::remote {

class EventSubscription {
 public:
  // Subscribes `queue` to the events of `point`, whose controller is named
  // `controller`; the events carry `handle` when there is one. S_OK with
  // *out set, or the connection point's failure to advise.
  static HRESULT Open(IConnectionPoint* point, std::string controller,
                      std::shared_ptr<EventQueue> queue, std::optional<int64_t> handle,
                      std::unique_ptr<EventSubscription>* out);

  ~EventSubscription();
  EventSubscription(const EventSubscription&) = delete;
  EventSubscription& operator=(const EventSubscription&) = delete;

  // A number for the client, unique in the process.
  uint32_t cookie() const { return cookie_; }

  class Hub;

 private:
  EventSubscription(std::shared_ptr<Hub> hub, uint32_t cookie)
      : hub_(std::move(hub)), cookie_(cookie) {}

  // Constant after construction.
  const std::shared_ptr<Hub> hub_;
  const uint32_t cookie_;
};

}  // namespace tavrix::remote
