// ControllerSink: an in-process sink of a controller's events
// (_ITavrixControllerEvents) that turns each event into the notification a
// remote client gets, and queues it:
//
//   OnChangeItem   {"controller":"Line1","args":[{"interface":"ITavrixItem",
//                   "name":"Temp","value":V,"dateTime":D,"microsecond":n,"state":n}]}
//   OnChangeState  {"controller":"Line1","args":[<state>]}
//   OnMessage      {"controller":"Line1","args":[{"interface":"ITavrixMessage",
//                   "dateTime":D,"description":s,"destination":s,"number":n,
//                   "serialNumber":n,"source":s,"value":V}]}
//
// with "handle":h first when the sink serves a handle of an RPC session.
// Values are in the JSON form of remote/wire/value_json.h.
//
// The sink runs on the firing thread while it holds the controller's locks
// (automation/controller_events.h), so it never calls the item or the
// message through automation: it reads the item's cache straight from the
// CTavrixItem behind the TavrixItem object, and the message's fields from
// the CTavrixMessage, then pushes to the queue, which never blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "automation/tavrix_lib.h"
#include "remote/session/event_queue.h"

namespace tavrix {
class CTavrixItem;
class CTavrixMessage;
}  // namespace tavrix

namespace tavrix::remote {

class ControllerSink final : public DispatchObject<ControllerSink, ControllerEventsSink> {
 public:
  // Events of the controller named `controller` go to `queue`, tagged with
  // `handle` when there is one.
  ControllerSink(std::string controller, std::optional<int64_t> handle,
                 std::shared_ptr<EventQueue> queue);

  HRESULT OnChangeItem(Ref<IDispatch> item) override;
  HRESULT OnChangeState(int32_t state) override;
  HRESULT OnMessage(Ref<IDispatch> message) override;

  // The event params, for the sink and its tests.
  nlohmann::json ItemParams(const CTavrixItem& item) const;
  nlohmann::json StateParams(int32_t state) const;
  nlohmann::json MessageParams(const CTavrixMessage& message) const;

 private:
  ~ControllerSink() override = default;

  // {"handle":h,"controller":name,"args":[arg]}
  nlohmann::json Params(nlohmann::json arg) const;

  // Constant after construction.
  const std::string controller_;
  const std::optional<int64_t> handle_;
  const std::shared_ptr<EventQueue> queue_;
};

}  // namespace tavrix::remote
