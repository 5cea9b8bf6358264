/*
 * A bounded, drop-oldest queue: producers add under a short lock, and the client empties it with a
 * single swap. A process-wide counter totals the drops.
 */
#include "remote/session/event_queue.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

namespace tavrix::remote {
namespace {

std::atomic<uint64_t> totalDropped{0};

}  // namespace

EventQueue::EventQueue(size_t limit, std::function<void()> wake)
    : limit_(std::max<size_t>(limit, 1)), wake_(std::move(wake)) {}

void EventQueue::Push(RemoteEvent e) {
  std::optional<RemoteEvent> dropped;  // destroyed after the lock is left
  bool wasEmpty = false;
  {
    MutexLock hold(&lock_);
    wasEmpty = events_.empty();
    if (events_.size() >= limit_) {
      // With limit 3 holding a, b and c, pushing d evicts a. The queue then holds b, c and d, and
      // one drop is counted.
      dropped.emplace(std::move(events_.front()));
      events_.pop_front();
      ++dropped_;
      totalDropped.fetch_add(1, std::memory_order_relaxed);
    }
    events_.push_back(std::move(e));
  }
  // Only the push onto an empty queue wakes the client; later pushes join the batch it takes next.
  if (wasEmpty && wake_) wake_();
}

EventQueue::Taken EventQueue::Take() {
  Taken out;
  MutexLock hold(&lock_);
  out.events.swap(events_);
  out.dropped = std::exchange(dropped_, 0);
  return out;
}

size_t EventQueue::size() const {
  MutexLock hold(&lock_);
  return events_.size();
}

uint64_t TotalEventsDropped() { return totalDropped.load(std::memory_order_relaxed); }

}  // namespace tavrix::remote
