// ControllerSink: the one in-process sink (_ITavrixControllerEvents) the
// network bridge advises on a controller's connection point, however many
// clients listen. Each event is captured once (CapturedEvent) and the shared
// capture pushed to every listener's queue, tagged with the listener's
// handle when it has one.
//
// The sink runs on the firing thread while it holds the controller's locks
// (automation/controller_events.h), so it never calls the item or the
// message through automation: it reads the item's cache straight from the
// CTavrixItem behind the TavrixItem object, and the message's fields from
// the CTavrixMessage, makes no JSON, and pushes to the queues, which never
// block.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "automation/tavrix_lib.h"
#include "platform/mutex.h"
#include "remote/session/captured_event.h"
#include "remote/session/event_queue.h"

namespace tavrix::remote {

// The queues one sink feeds. Changed by subscriptions on client threads,
// read by the firing thread as an immutable snapshot.
class EventListeners {
 public:
  struct Listener {
    uint64_t id = 0;
    std::shared_ptr<EventQueue> queue;
    std::optional<int64_t> handle;
  };
  using List = std::vector<Listener>;

  void Add(Listener listener) EXCLUDES(lock_);
  // Removes the listener `id`; the number of listeners left.
  size_t Remove(uint64_t id) EXCLUDES(lock_);
  std::shared_ptr<const List> Snapshot() const EXCLUDES(lock_);

 private:
  mutable Mutex lock_;  // guards list_ (the pointer; each list is immutable)
  std::shared_ptr<const List> list_ GUARDED_BY(lock_) = std::make_shared<List>();
};

class ControllerSink final : public DispatchObject<ControllerSink, ControllerEventsSink> {
 public:
  // Events of the controller named `controller` go to the queues of `listeners`.
  ControllerSink(CapturedEvent::Name controller, std::shared_ptr<EventListeners> listeners);

  HRESULT OnChangeItem(Ref<IDispatch> item) override;
  HRESULT OnChangeState(int32_t state) override;
  HRESULT OnMessage(Ref<IDispatch> message) override;

 private:
  ~ControllerSink() override = default;

  // Pushes the event `capture` makes to every listener, capturing it only
  // when someone listens.
  template <class Capture>
  void Deliver(Capture capture);

  // Constant after construction.
  const CapturedEvent::Name controller_;
  const std::shared_ptr<EventListeners> listeners_;
};

}  // namespace tavrix::remote
