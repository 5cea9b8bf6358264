// EventFeed: the events of every controller of the running engine, or of
// one named controller, into one EventQueue — what an event stream
// (GET /api/events) sends. The events carry no handle:
//
//   auto queue = std::make_shared<EventQueue>(10000, wake);
//   std::unique_ptr<EventFeed> feed;
//   RETURN_IF_FAILED(EventFeed::Open("", queue, &feed));   // all controllers
//   ... queue->Take() on the stream's thread ...
//   feed.reset();                                          // unadvises
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"
#include "remote/session/event_queue.h"
#include "remote/session/event_subscription.h"

namespace tavrix::remote {

class EventFeed {
 public:
  // Subscribes `queue` to the events of the controller named `controller`
  // (without regard to case), or of every controller when it is empty, of
  // the process's engine (a TavrixEngine object made for the feed and held
  // while it lives). S_OK with *out set; the engine's failure for an
  // unknown controller (E_INVALIDARG); a failure to connect; E_POINTER when
  // out or queue is null. Nothing stays subscribed on failure.
  static HRESULT Open(const std::string& controller, std::shared_ptr<EventQueue> queue,
                      std::unique_ptr<EventFeed>* out);
  // The same on a given engine object (an ITavrixEngine).
  static HRESULT Open(IDispatch* engine, const std::string& controller,
                      std::shared_ptr<EventQueue> queue, std::unique_ptr<EventFeed>* out);

  ~EventFeed() = default;  // ends every subscription
  EventFeed(const EventFeed&) = delete;
  EventFeed& operator=(const EventFeed&) = delete;

  // The number of controllers the feed listens to.
  size_t size() const { return subscriptions_.size(); }

 private:
  EventFeed() = default;
  // Subscribes `queue` to the events of `controller` (an ITavrixController).
  HRESULT Connect(IDispatch* controller, const std::shared_ptr<EventQueue>& queue);

  // Set while opening, then constant until the destructor. The
  // subscriptions end before the engine object is released.
  Ref<IDispatch> engine_;
  std::vector<std::unique_ptr<EventSubscription>> subscriptions_;
};

}  // namespace tavrix::remote
