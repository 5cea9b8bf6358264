/*
 * Keeps a copy-on-write list of listeners and a sink that sends each controller event to every one
 * of them. Add and Remove build a new vector under the lock and swap in the pointer. Snapshot
 * therefore hands out a list that never changes, and Deliver walks it without the lock. Each sink
 * method turns the fired object into one CapturedEvent. It pushes that same pointer to every
 * queue, with that queue's handle.
 */
#include "remote/session/controller_sink.h"

#include <algorithm>
#include <utility>

#include "automation/item_object.h"
#include "automation/message_object.h"

namespace tavrix::remote {

void EventListeners::Add(Listener listener) {
  MutexLock hold(&lock_);
  auto next = std::make_shared<List>(*list_);
  next->push_back(std::move(listener));
  list_ = std::move(next);
}

size_t EventListeners::Remove(uint64_t id) {
  std::shared_ptr<const List> previous;  // released after the lock is left
  MutexLock hold(&lock_);
  auto next = std::make_shared<List>(*list_);
  std::erase_if(*next, [id](const Listener& l) { return l.id == id; });
  previous = std::exchange(list_, std::move(next));
  return list_->size();
}

std::shared_ptr<const EventListeners::List> EventListeners::Snapshot() const {
  MutexLock hold(&lock_);
  return list_;
}

ControllerSink::ControllerSink(CapturedEvent::Name controller,
                               std::shared_ptr<EventListeners> listeners)
    : controller_(std::move(controller)), listeners_(std::move(listeners)) {}

template <class Capture>
void ControllerSink::Deliver(Capture capture) {
  const std::shared_ptr<const EventListeners::List> list = listeners_->Snapshot();
  // The check comes before capturing, so a controller with no listeners costs only a snapshot. A
  // listener removed after this snapshot can still get this one event.
  if (list->empty()) return;
  const CapturedEvent::Ptr event = capture();
  for (const EventListeners::Listener& l : *list) l.queue->Push({event, l.handle});
}

HRESULT ControllerSink::OnChangeItem(Ref<IDispatch> item) {
  // Controllers fire TavrixItem objects; anything else cannot be read
  // without calling it, which this thread must not do.
  auto* object = dynamic_cast<TavrixItemObject*>(item.get());
  // A foreign object gets E_INVALIDARG back to the firing controller, and nothing is queued.
  if (object == nullptr) return E_INVALIDARG;
  Deliver([&] { return CapturedEvent::ItemChange(controller_, object->item()); });
  return S_OK;
}

HRESULT ControllerSink::OnChangeState(int32_t state) {
  Deliver([&] { return CapturedEvent::StateChange(controller_, state); });
  return S_OK;
}

HRESULT ControllerSink::OnMessage(Ref<IDispatch> message) {
  auto* object = dynamic_cast<CTavrixMessage*>(message.get());
  if (object == nullptr) return E_INVALIDARG;
  Deliver([&] { return CapturedEvent::Message(controller_, object->fields()); });
  return S_OK;
}

}  // namespace tavrix::remote
