#include "remote/session/event_subscription.h"

#include <atomic>
#include <map>
#include <utility>

#include "platform/mutex.h"
#include "remote/session/controller_sink.h"

namespace tavrix::remote {

// The sink advised on one connection point and the queues it feeds. Held by
// the point's subscriptions; the last one to go unadvises the sink.
class EventSubscription::Hub {
 public:
  Hub(Ref<IConnectionPoint> point, uint32_t cookie, std::shared_ptr<EventListeners> listeners)
      : point_(std::move(point)), cookie_(cookie), listeners_(std::move(listeners)) {}
  ~Hub();

  EventListeners& listeners() { return *listeners_; }

 private:
  // Constant after construction.
  const Ref<IConnectionPoint> point_;
  const uint32_t cookie_;
  const std::shared_ptr<EventListeners> listeners_;
};

namespace {

// The hubs by point; an entry whose hub has gone lingers until the point
// gets a new hub or the old hub's end removes it.
struct HubRegistry {
  Mutex lock;  // guards hubs
  std::map<IConnectionPoint*, std::weak_ptr<EventSubscription::Hub>> hubs GUARDED_BY(lock);
};

HubRegistry& Hubs() {
  static auto* registry = new HubRegistry();  // never destroyed: subscriptions may end at exit
  return *registry;
}

std::atomic<uint32_t> lastCookie{0};

uint32_t NextCookie() {
  uint32_t c = lastCookie.fetch_add(1, std::memory_order_relaxed) + 1;
  if (c == 0) c = lastCookie.fetch_add(1, std::memory_order_relaxed) + 1;
  return c;
}

}  // namespace

EventSubscription::Hub::~Hub() {
  (void)point_->Unadvise(cookie_);
  HubRegistry& registry = Hubs();
  MutexLock hold(&registry.lock);
  auto it = registry.hubs.find(point_.get());
  if (it != registry.hubs.end() && it->second.expired()) registry.hubs.erase(it);
}

HRESULT EventSubscription::Open(IConnectionPoint* point, std::string controller,
                                std::shared_ptr<EventQueue> queue, std::optional<int64_t> handle,
                                std::unique_ptr<EventSubscription>* out) {
  if (out == nullptr || point == nullptr || queue == nullptr) return E_POINTER;
  const uint32_t cookie = NextCookie();
  std::shared_ptr<Hub> hub;  // outside the lock: its end takes the lock
  {
    HubRegistry& registry = Hubs();
    MutexLock hold(&registry.lock);
    std::weak_ptr<Hub>& entry = registry.hubs[point];
    hub = entry.lock();
    if (!hub) {
      // The first listener: a sink for the point. Advising under the
      // registry's lock keeps to one sink per point; the point's lock is
      // never held by anyone waiting for this one.
      auto listeners = std::make_shared<EventListeners>();
      Ref<ControllerSink> sink = MakeRef<ControllerSink>(
          std::make_shared<const std::string>(std::move(controller)), listeners);
      uint32_t sinkCookie = 0;
      const HRESULT hr = point->Advise(static_cast<IDispatch*>(sink.get()), &sinkCookie);
      if (hr.failed()) {
        if (entry.expired()) registry.hubs.erase(point);
        return hr;
      }
      hub = std::make_shared<Hub>(Ref<IConnectionPoint>(point), sinkCookie, std::move(listeners));
      entry = hub;
    }
    hub->listeners().Add({cookie, std::move(queue), handle});
  }
  out->reset(new EventSubscription(std::move(hub), cookie));
  return S_OK;
}

EventSubscription::~EventSubscription() { hub_->listeners().Remove(cookie_); }

}  // namespace tavrix::remote
