/*
 * Builds a feed by finding controllers through an engine object and opening one EventSubscription
 * per controller. All subscriptions feed one queue and carry no handle. The string form creates
 * the engine and passes it to the IDispatch form. That form looks up one controller by name, or
 * walks every index below the engine's count. Connect reads each controller's name for the event
 * text and finds its event connection point.
 */
#include "remote/session/event_feed.h"

#include <utility>

#include "automation/class_factory.h"
#include "automation/tavrix_lib.h"

namespace tavrix::remote {

HRESULT EventFeed::Open(const std::string& controller, std::shared_ptr<EventQueue> queue,
                        std::unique_ptr<EventFeed>* out) {
  if (out == nullptr || queue == nullptr) return E_POINTER;
  Ref<IDispatch> engine;
  RETURN_IF_FAILED(CreateAutomationObject("Tavrix.TavrixEngine", &engine));
  return Open(engine.get(), controller, std::move(queue), out);
}

HRESULT EventFeed::Open(IDispatch* engine, const std::string& controller,
                        std::shared_ptr<EventQueue> queue, std::unique_ptr<EventFeed>* out) {
  if (out == nullptr || queue == nullptr) return E_POINTER;
  Ref<ITavrixEngine> typed = QueryAs<ITavrixEngine>(engine, IID_ITavrixEngine);
  if (!typed) return E_NOINTERFACE;
  // The feed exists before any connecting, so an early return destroys it and ends every
  // subscription already opened.
  std::unique_ptr<EventFeed> feed(new EventFeed());
  feed->engine_ = Ref<IDispatch>(engine);
  if (!controller.empty()) {
    Ref<IDispatch> one;
    RETURN_IF_FAILED(typed->Controller(Variant::Text(controller), &one));
    RETURN_IF_FAILED(feed->Connect(one.get(), queue));
  } else {
    int32_t count = 0;
    RETURN_IF_FAILED(typed->get_Count(&count));
    // With a count of 3 this subscribes controllers 0, 1 and 2, and size() then reports 3. A count
    // of 0 gives an empty feed that still returns S_OK.
    for (int32_t i = 0; i < count; ++i) {
      Ref<IDispatch> each;
      RETURN_IF_FAILED(typed->Controller(Variant::I4(i), &each));
      RETURN_IF_FAILED(feed->Connect(each.get(), queue));
    }
  }
  *out = std::move(feed);
  return S_OK;
}

HRESULT EventFeed::Connect(IDispatch* controller, const std::shared_ptr<EventQueue>& queue) {
  Ref<ITavrixController> typed = QueryAs<ITavrixController>(controller, IID_ITavrixController);
  Ref<IConnectionPointContainer> container =
      QueryAs<IConnectionPointContainer>(controller, IID_IConnectionPointContainer);
  if (!typed || !container) return E_NOINTERFACE;
  std::string name;
  RETURN_IF_FAILED(typed->get_Name(&name));
  Ref<IConnectionPoint> point;
  RETURN_IF_FAILED(container->FindConnectionPoint(IID__ITavrixControllerEvents, &point));
  std::unique_ptr<EventSubscription> subscription;
  RETURN_IF_FAILED(EventSubscription::Open(point.get(), std::move(name), queue, std::nullopt,
                                           &subscription));
  subscriptions_.push_back(std::move(subscription));
  return S_OK;
}

}  // namespace tavrix::remote
