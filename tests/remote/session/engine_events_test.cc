// Sessions and event feeds on a running engine of simulated controllers:
// controller events reach remote clients as notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "automation/automation_install.h"
#include "automation/engine_object.h"
#include "engine/engine_fixture.h"
#include "remote/session/event_feed.h"
#include "remote/session/rpc_session.h"
#include "remote/wire/value_json.h"

namespace tavrix::remote {
namespace {

using nlohmann::json;

// Two sampling controllers, each with an item "Temp" (a counter) that
// announces its changes and one "Quiet" that does not.
std::string TwoLineProject(const std::string& line1, const std::string& line2) {
  // The workspace node opens here and is closed only by the tags appended after the loop, so both
  // controllers end up nested inside it.
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TavrixProject>\n"
      "<INode Type=\"clsTavrixWorkspace\">\n<clsTavrixWorkspace>\n"
      "<m_strZeltHost>localhost</m_strZeltHost>\n<m_lRetryCnt>0</m_lRetryCnt>\n"
      "<m_lRetryInterval>50</m_lRetryInterval>\n</clsTavrixWorkspace>\n";
  // Each controller carries two items on the same variable, and only Temp sets m_bOnChangeEvent;
  // that is why the tests expect notifications of Temp and never of Quiet.
  for (const std::string& name : {line1, line2}) {
    xml += "<INode Type=\"clsTavrixController\">\n<clsTavrixController>\n"
           "<m_strCtrlName>" + name + "</m_strCtrlName>\n<m_bEnabled>True</m_bEnabled>\n"
           "<RSQLCtrlName>" + name + "</RSQLCtrlName>\n"
           "<m_strProvider>ZeltProv.Sim</m_strProvider>\n"
           "<m_lSamplingRate>20</m_lSamplingRate>\n<m_bStartup>True</m_bStartup>\n"
           "</clsTavrixController>\n<Text>" + name + "</Text>\n"
           "<INode Type=\"clsTavrixItem\">\n<clsTavrixItem>\n"
           "<m_strItemName>Temp</m_strItemName>\n<m_bEnabled>True</m_bEnabled>\n"
           "<m_bVariableEnabled>True</m_bVariableEnabled>\n"
           "<m_strVarName>counter:0:1</m_strVarName>\n"
           "<m_bOnChangeEvent>True</m_bOnChangeEvent>\n</clsTavrixItem>\n</INode>\n"
           "<INode Type=\"clsTavrixItem\">\n<clsTavrixItem>\n"
           "<m_strItemName>Quiet</m_strItemName>\n<m_bEnabled>True</m_bEnabled>\n"
           "<m_bVariableEnabled>True</m_bVariableEnabled>\n"
           "<m_strVarName>counter:0:1</m_strVarName>\n</clsTavrixItem>\n</INode>\n"
           "</INode>\n";
  }
  xml += "</INode>\n</TavrixProject>\n";
  return xml;
}

// Polls `condition` until it holds; false after 30 s.
template <typename F>
bool WaitUntil(F condition) {
  // The deadline is taken once, on the steady clock, so clock changes cannot stretch or shorten
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is checked before the deadline, so a condition that holds at the deadline still
  // returns true.
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class EngineEventsTest : public engine_test::EngineTest {
 protected:
  EngineEventsTest()
      : line1_(engine_test::UniqueZeltName("Line1")), line2_(engine_test::UniqueZeltName("Line2")) {
    // Runs in the constructor, before any test body starts the engine.
    InstallAutomation();
  }

  // An ASSERT in a helper returns only from the helper; the calling test body goes on unless it
  // checks for a fatal failure.
  void StartLines() { ASSERT_EQ(StartOn(WriteProject(TwoLineProject(line1_, line2_))), S_OK); }

  Ref<IDispatch> EngineObject() {
    Ref<CTavrixEngine> engine = MakeRef<CTavrixEngine>(*engine_);
    // The cast goes through ITavrixEngine, so the IDispatch handed out is that interface's own.
    // Each call makes a new CTavrixEngine around the same engine.
    return Ref<IDispatch>(static_cast<IDispatch*>(static_cast<ITavrixEngine*>(engine.get())));
  }

  const std::string line1_, line2_;
};

TEST_F(EngineEventsTest, AnAdvisedControllerSendsItsItemChanges) {
  StartLines();
  RpcSessionOptions options;
  // Every class name gets an engine object; the name is ignored.
  options.create = [this](std::string_view, Ref<IDispatch>* out) {
    *out = EngineObject();
    return S_OK;
  };
  // The wake callback may be called from outside this thread, so the counter is atomic.
  std::atomic<int> wakes{0};
  RpcSession session(std::move(options), [&] { ++wakes; });
  // Every request uses id 1; each call is answered before the next one is sent, so the ids never
  // need to tell replies apart.
  const auto call = [&](const std::string& method, const json& params) {
    return json::parse(session.Handle(
        json{{"jsonrpc", "2.0"}, {"id", 1}, {"method", method}, {"params", params}}.dump()));
  };

  const json engine = call("create", {{"class", "TavrixEngine"}})["result"];
  EXPECT_EQ(engine["interface"], "ITavrixEngine");
  const json controller =
      call("invoke", {{"handle", engine["$object"]}, {"member", "Controller"}, {"args", {line1_}}})
          ["result"];
  ASSERT_EQ(controller["interface"], "ITavrixController") << controller.dump();
  const int64_t h = controller["$object"];
  ASSERT_TRUE(call("advise", {{"handle", h}})["result"].contains("cookie"));

  // Notifications of Temp, never of Quiet, with the item's cached value.
  std::vector<json> items;
  // Each poll drains the session's events and keeps only OnChangeItem params. Waiting for three
  // gives at least two samples between the first and the last, for the counter check below.
  ASSERT_TRUE(WaitUntil([&] {
    for (const std::string& text : session.TakeEvents()) {
      const json n = json::parse(text);
      if (n["method"] == "OnChangeItem") items.push_back(n["params"]);
    }
    return items.size() >= 3;
  }));
  EXPECT_GE(wakes.load(), 1);
  for (const json& p : items) {
    EXPECT_EQ(p["handle"], h);
    EXPECT_EQ(p["controller"], line1_);
    const json& item = p["args"][0];
    EXPECT_EQ(item["interface"], "ITavrixItem");
    EXPECT_EQ(item["name"], "Temp");
    // A value comes either as a bare JSON number or as a tagged object carrying "$vt".
    EXPECT_TRUE(item["value"].is_number() || item["value"].contains("$vt")) << item.dump();
    EXPECT_EQ(item["dateTime"]["$vt"], 7) << item.dump();
    EXPECT_TRUE(item["microsecond"].is_number_integer());
    EXPECT_TRUE(item["state"].is_number_integer());
    Variant value;
    EXPECT_EQ(ValueFromJson(item["value"], &value), S_OK);
  }
  // The counter counts up from one event to the next.
  Variant first, last;
  // The first and last values are compared by their debug text, since the counter must have moved
  // between them.
  ASSERT_EQ(ValueFromJson(items.front()["args"][0]["value"], &first), S_OK);
  ASSERT_EQ(ValueFromJson(items.back()["args"][0]["value"], &last), S_OK);
  EXPECT_NE(DebugString(first), DebugString(last));

  // Closing the session disconnects its sink from the controller.
  const Ref<CTavrixController> c = engine_->FindController(line1_);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->events().SinkCount(), 1u);
  // The sink count is read right after Close returns, so Close must have unadvised the sink by
  // then.
  session.Close();
  EXPECT_EQ(c->events().SinkCount(), 0u);
}

TEST_F(EngineEventsTest, AFeedListensToEveryControllerOrToOne) {
  StartLines();
  const Ref<IDispatch> engine = EngineObject();
  // A limit of 1000 events and no wake callback: the test polls the queue itself.
  auto queue = std::make_shared<EventQueue>(1000, nullptr);
  std::unique_ptr<EventFeed> all;
  // An empty controller name opens the feed on every controller, so its size is 2 here.
  ASSERT_EQ(EventFeed::Open(engine.get(), "", queue, &all), S_OK);
  EXPECT_EQ(all->size(), 2u);

  std::set<std::string> controllers;
  ASSERT_TRUE(WaitUntil([&] {
    for (const RemoteEvent& e : queue->Take().events) {
      if (e.event->name() != "OnChangeItem") continue;
      // Feed events are not tied to a session handle, unlike the advised events of an RpcSession.
      EXPECT_FALSE(e.handle) << "a feed's events carry no handle";
      const json params = e.event->Params();
      EXPECT_EQ(params["args"][0]["name"], "Temp");
      controllers.insert(params["controller"].get<std::string>());
    }
    return controllers.size() == 2;
  }));
  EXPECT_EQ(controllers, (std::set<std::string>{line1_, line2_}));
  // Destroying the feed must unadvise from every controller it listened to.
  all.reset();
  for (const auto& c : engine_->Controllers()) EXPECT_EQ(c->events().SinkCount(), 0u);

  std::unique_ptr<EventFeed> one;
  // A named controller gets the only sink; the other controller stays without one.
  ASSERT_EQ(EventFeed::Open(engine.get(), line2_, queue, &one), S_OK);
  EXPECT_EQ(one->size(), 1u);
  EXPECT_EQ(engine_->FindController(line2_)->events().SinkCount(), 1u);
  EXPECT_EQ(engine_->FindController(line1_)->events().SinkCount(), 0u);

  std::unique_ptr<EventFeed> none;
  // An unknown controller fails with E_INVALIDARG and leaves the out pointer null.
  EXPECT_EQ(EventFeed::Open(engine.get(), "Nowhere", queue, &none), E_INVALIDARG);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace tavrix::remote
