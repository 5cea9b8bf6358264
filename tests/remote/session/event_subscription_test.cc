// One sink per connection point however many clients listen: each event is
// captured once and the same capture reaches every queue, each with its own
// handle; the texts a client sends are made from it.
#include "remote/session/event_subscription.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "remote/session/captured_event.h"
#include "remote/session/fake_objects.h"

namespace tavrix::remote {
namespace {

using nlohmann::json;
using testing::Gadget;

// Opens a subscription for controller "Line1" on the gadget's connection point. The result is null
// when Open fails; the EXPECT records the failure and the caller's ASSERT stops the test.
std::unique_ptr<EventSubscription> Subscribe(Gadget& gadget, const std::shared_ptr<EventQueue>& queue,
                                             std::optional<int64_t> handle) {
  std::unique_ptr<EventSubscription> s;
  EXPECT_EQ(EventSubscription::Open(&gadget.point(), "Line1", queue, handle, &s), S_OK);
  return s;
}

TEST(EventSubscription, ListenersOfOnePointShareOneSinkAndEveryCapture) {
  Ref<Gadget> gadget = MakeRef<Gadget>();
  auto rpc = std::make_shared<EventQueue>(100, nullptr);
  auto stream = std::make_shared<EventQueue>(100, nullptr);
  auto a = Subscribe(*gadget, rpc, 7);
  auto b = Subscribe(*gadget, stream, std::nullopt);
  // The same queue gets a second listener under another handle, as a session advising two handles
  // of one object would.
  auto c = Subscribe(*gadget, rpc, 8);  // a second handle of the same session
  ASSERT_TRUE(a && b && c);
  // Three listeners, one advised sink on the point.
  EXPECT_EQ(gadget->point().SinkCount(), 1u);
  // Each listener still has its own cookie, even though they share one sink.
  EXPECT_NE(a->cookie(), b->cookie());
  EXPECT_NE(a->cookie(), c->cookie());

  // One firing: the rpc queue gets two entries (handles 7 and 8) and the stream queue one.
  gadget->FireState(3);
  EventQueue::Taken r = rpc->Take();
  EventQueue::Taken s = stream->Take();
  ASSERT_EQ(r.events.size(), 2u);
  ASSERT_EQ(s.events.size(), 1u);
  // The entries share one CapturedEvent pointer, so the event was captured once and not copied per
  // listener.
  EXPECT_EQ(r.events[0].event.get(), s.events[0].event.get()) << "captured once";
  EXPECT_EQ(r.events[1].event.get(), s.events[0].event.get());
  EXPECT_EQ(r.events[0].handle, 7);
  EXPECT_EQ(r.events[1].handle, 8);
  EXPECT_FALSE(s.events[0].handle);
  // The SSE frame is an event line, a data line of the params without a handle, and a blank line.
  EXPECT_EQ(s.events[0].event->SseFrame(),
            "event: OnChangeState\ndata: {\"args\":[3],\"controller\":\"Line1\"}\n\n");

  // One listener leaving keeps the others; the last one takes the sink away.
  a.reset();
  gadget->FireState(4);
  EXPECT_EQ(rpc->Take().events.size(), 1u);
  EXPECT_EQ(stream->Take().events.size(), 1u);
  // The last listener leaving removes the sink, so the later firing reaches neither queue.
  b.reset();
  c.reset();
  EXPECT_EQ(gadget->point().SinkCount(), 0u);
  gadget->FireState(5);
  EXPECT_EQ(rpc->size() + stream->size(), 0u);

  // And a new listener advises a new sink.
  auto d = Subscribe(*gadget, stream, std::nullopt);
  // Subscribing after the sink was removed advises a fresh one.
  EXPECT_EQ(gadget->point().SinkCount(), 1u);
  gadget->FireState(6);
  EXPECT_EQ(stream->Take().events.size(), 1u);
  d.reset();
  EXPECT_EQ(gadget->point().SinkCount(), 0u);
}

TEST(CapturedEvent, TheWireTextsCarryTheParamsAndTheHandle) {
  struct Case {
    const char* what;
    CapturedEvent::Ptr event;
    std::optional<int64_t> handle;
  };
  // Cases cover a quote in the controller name, which must be escaped, a handle present and
  // absent, empty params, and custom params.
  const Case cases[] = {
      {"state, with a handle", CapturedEvent::StateChange(std::make_shared<std::string>("L\"1"), 2), 41},
      {"state, without", CapturedEvent::StateChange(std::make_shared<std::string>("L1"), 2), std::nullopt},
      {"empty params, with a handle", CapturedEvent::Custom("OnX", json::object()), 5},
      {"custom params", CapturedEvent::Custom("OnX", json{{"a", {1, "\xff"}}}), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both sides are parsed, so key order and spacing do not matter. The expected params are
    // dumped with nlohmann's replace handler, so bytes that are not valid UTF-8 must come out of
    // RpcText the same way.
    const json rpc = json::parse(c.event->RpcText(c.handle));
    EXPECT_EQ(rpc, (json{{"jsonrpc", "2.0"}, {"method", c.event->name()},
                         {"params", json::parse(c.event->Params(c.handle).dump(
                                        -1, ' ', false, json::error_handler_t::replace))}}));
    EXPECT_EQ(rpc["params"].contains("handle"), c.handle.has_value());
    const std::string& frame = c.event->SseFrame();
    const std::string head = "event: " + c.event->name() + "\ndata: ";
    // rfind with a start of 0 matches only at the front, which tests that the frame begins with
    // the head.
    ASSERT_EQ(frame.rfind(head, 0), 0u) << frame;
    ASSERT_EQ(frame.substr(frame.size() - 2), "\n\n");
    // The text between the head and the trailing blank line is the params without a handle.
    EXPECT_EQ(json::parse(frame.substr(head.size(), frame.size() - head.size() - 2)),
              json::parse(c.event->Params().dump(-1, ' ', false, json::error_handler_t::replace)));
  }
}

}  // namespace
}  // namespace tavrix::remote
