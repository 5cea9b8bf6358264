// EventQueue: the bounded queue between the threads that fire events and one
// client of the network bridge (a WebSocket session or an event stream).
//
// Events fire on sampling threads that hold controller locks, so Push never
// waits on anything but the queue's own short lock and never calls out while
// holding it. When the queue is full the oldest event is dropped; the client
// learns how many were dropped with its next Take.
//
//   auto queue = std::make_shared<EventQueue>(10000, [&] { PostToIoThread(); });
//   queue->Push({event, handle});                 // any thread
//   EventQueue::Taken t = queue->Take();          // the client's thread
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <vector>

#include "platform/mutex.h"
#include "remote/session/captured_event.h"

namespace tavrix::remote {

// One notification for a client: the event, shared by every client it goes
// to, and the handle of the client's subscription (none for an event stream).
struct RemoteEvent {
  CapturedEvent::Ptr event;
  std::optional<int64_t> handle;
};

class EventQueue {
 public:
  // Holds at most `limit` events (at least 1). `wake` (may be empty) is
  // called, with no lock held, by the Push that makes the queue non-empty;
  // it runs on the firing thread, so it must only signal.
  EventQueue(size_t limit, std::function<void()> wake);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  // Appends `e`, dropping the oldest event first when the queue is full.
  void Push(RemoteEvent e) EXCLUDES(lock_);

  struct Taken {
    std::deque<RemoteEvent> events;  // oldest first
    uint64_t dropped = 0;             // dropped since the last Take
  };
  // Everything queued, and the count of events dropped since the last Take.
  Taken Take() EXCLUDES(lock_);

  size_t size() const EXCLUDES(lock_);
  size_t limit() const { return limit_; }

 private:
  // Constant after construction.
  const size_t limit_;
  const std::function<void()> wake_;

  mutable Mutex lock_;  // guards events_ and dropped_; never held while calling out, nor long:
                        // Take swaps the queue out
  std::deque<RemoteEvent> events_ GUARDED_BY(lock_);
  uint64_t dropped_ GUARDED_BY(lock_) = 0;
};

// Events dropped by every queue of the process since it started (metrics).
uint64_t TotalEventsDropped();

}  // namespace tavrix::remote
