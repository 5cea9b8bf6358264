// The listener on an engine of simulated controllers: the plain HTTP API
// reads and writes items and runs commands, event streams and WebSocket
// sessions receive controller events, /metrics tells the controllers'
// figures, and a client that stops reading loses its oldest events without
// holding up the others.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "automation/automation_install.h"
#include "automation/engine_object.h"
#include "config/project_version.h"
#include "engine/engine_fixture.h"
#include "platform/text.h"
#include "remote/server/prometheus_text.h"
#include "remote/server/remote_server.h"
#include "remote/server/test_client.h"
#include "remote/session/event_queue.h"

namespace tavrix::remote {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Endpoint;
using test::Get;
using test::Reply;
using test::Request;
namespace http = test::http;

// A versioned project with one controller sampling every 10 ms and taking
// its device's messages: "Count" (a
// counter announcing its changes), "Setpoint" (a plain cell, written by
// clients), "Fixed" (a counter that refuses writes) and `burst` more
// announcing counters for event volume.
std::string PressProject(const std::string& name, int burst) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TavrixProject>\n<Version>1.4.0</Version>\n"
      "<INode Type=\"clsTavrixWorkspace\">\n<clsTavrixWorkspace>\n"
      "<m_strZeltHost>localhost</m_strZeltHost>\n<m_lRetryCnt>0</m_lRetryCnt>\n"
      "<m_lRetryInterval>50</m_lRetryInterval>\n</clsTavrixWorkspace>\n"
      "<INode Type=\"clsTavrixController\">\n<clsTavrixController>\n"
      "<m_strCtrlName>" + name + "</m_strCtrlName>\n<m_bEnabled>True</m_bEnabled>\n"
      "<RSQLCtrlName>" + name + "</RSQLCtrlName>\n"
      "<m_strProvider>ZeltProv.Sim</m_strProvider>\n"
      "<m_lSamplingRate>10</m_lSamplingRate>\n<m_bStartup>True</m_bStartup>\n"
      "<m_bEventBinding>True</m_bEventBinding>\n"
      "</clsTavrixController>\n<Text>" + name + "</Text>\n";
  auto item = [&xml](const std::string& item, const std::string& variable, bool events) {
    xml += "<INode Type=\"clsTavrixItem\">\n<clsTavrixItem>\n"
           "<m_strItemName>" + item + "</m_strItemName>\n<m_bEnabled>True</m_bEnabled>\n"
           "<m_bVariableEnabled>True</m_bVariableEnabled>\n"
           "<m_strVarName>" + variable + "</m_strVarName>\n" +
           (events ? "<m_bOnChangeEvent>True</m_bOnChangeEvent>\n" : "") +
           "</clsTavrixItem>\n</INode>\n";
  };
  item("Count", "counter:0:1", true);
  item("Setpoint", "setpoint", false);
  item("Fixed", "counter:100:0", false);
  for (int i = 0; i < burst; ++i) item("Burst" + std::to_string(i), "counter:0:1", true);
  xml += "</INode>\n</INode>\n</TavrixProject>\n";
  return xml;
}

template <typename F>
bool WaitUntil(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The data of the next event named `name` on `stream`; null when the stream
// ends or none comes within 10 s.
json NextNamed(test::EventStream& stream, const std::string& name) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    auto e = stream.NextEvent();
    if (!e) break;
    if (e->first == name) return e->second;
  }
  return nullptr;
}

class EngineApiTest : public engine_test::EngineTest {
 protected:
  EngineApiTest() : press_(engine_test::UniqueZeltName("Press")) { InstallAutomation(); }
  ~EngineApiTest() override {
    server_.reset();  // every client's objects go before the engine stops
    ResetVersionedProjectForTesting();
  }

  // Starts the engine on the project and the listener on it.
  void StartAll(int burst = 0, size_t eventQueueLimit = 10000) {
    // As a service: the engine objects of requests come and go, and the
    // last one given back must not end the engine.
    EngineSettings settings;
    settings.serviceMode = true;
    ASSERT_EQ(StartOn(WriteProject(PressProject(press_, burst)), settings), S_OK);
    const Ref<CTavrixController> c = engine_->FindController(press_);
    ASSERT_TRUE(c);
    ASSERT_TRUE(WaitUntil([&] { return c->State() == tvCtrlThreadActive; }));
    RemoteServerOptions o;
    o.socketPath = (dir_ / "tavrix.sock").string();
    o.webRoot = dir_.string();
    o.eventQueueLimit = eventQueueLimit;
    o.create = [this](std::string_view name, Ref<IDispatch>* out) {
      if (!EqualsNoCase(name, "TavrixEngine")) return HRESULT(REGDB_E_CLASSNOTREG);
      Ref<CTavrixEngine> engine = MakeRef<CTavrixEngine>(*engine_);
      *out = Ref<IDispatch>(static_cast<IDispatch*>(static_cast<ITavrixEngine*>(engine.get())));
      return HRESULT(S_OK);
    };
    o.historyRows = [] { return std::optional<int64_t>(); };
    std::string why;
    ASSERT_EQ(RemoteServer::Open(std::move(o), &server_, &why), S_OK) << why;
    server_->Start();
  }

  Endpoint Unix() const { return Endpoint{(dir_ / "tavrix.sock").string(), 0, ""}; }
  std::string ItemPath(const std::string& item) const {
    return "/api/controllers/" + press_ + "/items/" + item;
  }
  Reply Put(const std::string& item, const json& body) {
    return Request(Unix(), http::verb::put, ItemPath(item), body.dump());
  }
  Reply Post(const std::string& target, const json& body) {
    return Request(Unix(), http::verb::post, target, body.dump());
  }

  const std::string press_;
  std::unique_ptr<RemoteServer> server_;
};

TEST_F(EngineApiTest, ControllersAndItemsAreReadAndWrittenOverHttp) {
  StartAll();
  const Reply list = Get(Unix(), "/api/controllers");
  ASSERT_EQ(list.status, 200) << list.body;
  ASSERT_EQ(list.Json().size(), 1u) << list.body;
  const json c = list.Json()[0];
  EXPECT_EQ(c["name"], press_);
  EXPECT_EQ(c["state"], tvCtrlThreadActive);
  EXPECT_EQ(c["stateName"], "tvCtrlThreadActive");
  EXPECT_EQ(c["itemCount"], 3);
  for (const char* which : {"last", "min", "max"}) EXPECT_TRUE(c["cycleMs"][which].is_number());
  EXPECT_EQ(c["failedCycles"], 0);
  // One by name, without regard to case.
  std::string upper = press_;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const Reply one = Get(Unix(), "/api/controllers/" + upper);
  ASSERT_EQ(one.status, 200) << one.body;
  EXPECT_EQ(one.Json()["name"], press_);
  EXPECT_EQ(Get(Unix(), "/api/controllers/Nowhere").status, 404);
  EXPECT_EQ(Get(Unix(), "/api/controllers/Nowhere/items").status, 404);

  const Reply items = Get(Unix(), "/api/controllers/" + press_ + "/items");
  ASSERT_EQ(items.status, 200) << items.body;
  std::set<std::string> names;
  for (const json& item : items.Json()) {
    names.insert(item["name"]);
    for (const char* key :
         {"value", "dateTime", "microsecond", "state", "attribute", "description"}) {
      EXPECT_TRUE(item.contains(key)) << key << " in " << item.dump();
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"Count", "Setpoint", "Fixed"}));
  // The counter's value moves, with its time stamp as a date.
  ASSERT_TRUE(WaitUntil([&] { return Get(Unix(), ItemPath("Count")).Json()["value"] != 0; }));
  const json count = Get(Unix(), ItemPath("Count")).Json();
  EXPECT_TRUE(count["value"].is_number_integer()) << count.dump();
  EXPECT_EQ(count["dateTime"]["$vt"], 7) << count.dump();
  EXPECT_EQ(Get(Unix(), ItemPath("Nothing")).status, 404);

  // Writes, in the plain and the typed form, reach the device and come back.
  struct Write {
    json value;
    json readBack;
  } writes[] = {{42, 42}, {json{{"$vt", 5}, {"text", "1.5"}}, 1.5}, {"on", "on"}};
  for (const Write& w : writes) {
    SCOPED_TRACE(w.value.dump());
    const Reply put = Put("Setpoint", {{"value", w.value}});
    ASSERT_EQ(put.status, 200) << put.body;
    EXPECT_EQ(put.Json()["result"]["code"], 0);
    EXPECT_TRUE(WaitUntil([&] {
      return Get(Unix(), ItemPath("Setpoint")).Json()["value"] == w.readBack;
    })) << Get(Unix(), ItemPath("Setpoint")).body;
  }
  // Bad writes are refused with their reason, and nothing is written.
  struct Bad {
    std::string item;
    std::string body;
    int status;
  } bad[] = {
      {"Setpoint", "{\"value\":", 400},
      {"Setpoint", "[1]", 400},
      {"Setpoint", "{}", 400},
      {"Setpoint", "{\"value\":1,\"when\":2}", 400},
      {"Setpoint", "{\"value\":{\"$vt\":3,\"text\":\"x\"}}", 400},
      {"Setpoint", "{\"value\":{\"$object\":1}}", 400},
      {"Nothing", "{\"value\":1}", 404},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.body);
    const Reply r = Request(Unix(), http::verb::put, ItemPath(b.item), b.body);
    EXPECT_EQ(r.status, b.status) << r.body;
    EXPECT_TRUE(r.Json()["error"]["message"].is_string()) << r.body;
  }
  EXPECT_EQ(Get(Unix(), ItemPath("Setpoint")).Json()["value"], "on");
  // The device refuses a write of a computed value: an error status, with
  // the device's result.
  const Reply refused = Put("Fixed", {{"value", 1}});
  EXPECT_GE(refused.status, 400) << refused.body;
  EXPECT_LT(refused.Json()["error"]["code"].get<int64_t>(), 0) << refused.body;
}

TEST_F(EngineApiTest, CommandsRunOnTheEngineAndTheController) {
  StartAll();
  const Reply now = Post("/api/execute", {{"command", "GetCurrentTime"}});
  ASSERT_EQ(now.status, 200) << now.body;
  EXPECT_TRUE(now.Json()["result"].contains("$vt")) << now.body;
  const Reply unknown = Post("/api/execute", {{"command", "NoSuchCommand"}});
  EXPECT_EQ(unknown.status, 500) << unknown.body;
  EXPECT_NE(unknown.Json()["error"]["message"].get<std::string>().find("NoSuchCommand"),
            std::string::npos);

  // A controller command reaches the device (the simulator raises a message).
  const Reply message =
      Post("/api/controllers/" + press_ + "/execute", {{"command", "MESSAGE,7,hello"}});
  EXPECT_EQ(message.status, 200) << message.body;
  EXPECT_EQ(Post("/api/controllers/Nowhere/execute", {{"command", "MESSAGE,7,x"}}).status, 404);

  for (const json& body : {json::object(), json{{"command", 1}}, json{{"command", "x"}, {"y", 1}},
                           json{{"command", "x"}, {"parameter", 1}}}) {
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(Post("/api/execute", body).status, 400);
  }
  EXPECT_EQ(Post("/api/controllers/" + press_ + "/execute",
                 {{"command", "x"}, {"parameter", {{"$vt", 3}, {"text", "no"}}}})
                .status,
            400);
}

TEST_F(EngineApiTest, AnEventStreamDeliversTheControllersEvents) {
  StartAll();
  // Every controller, and one by name: the same events, without handles.
  for (const std::string& target :
       {std::string("/api/events"), "/api/events?controller=" + press_}) {
    SCOPED_TRACE(target);
    test::EventStream stream(Unix(), target);
    const std::string head = stream.Head();
    EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
    EXPECT_NE(head.find("Content-Type: text/event-stream\r\n"), std::string::npos) << head;
    std::vector<json> counts;
    while (counts.size() < 3) {
      const json data = NextNamed(stream, "OnChangeItem");
      ASSERT_TRUE(data.is_object()) << "no OnChangeItem";
      EXPECT_FALSE(data.contains("handle")) << data.dump();
      EXPECT_EQ(data["controller"], press_);
      EXPECT_EQ(data["args"][0]["interface"], "ITavrixItem");
      if (data["args"][0]["name"] == "Count") counts.push_back(data["args"][0]["value"]);
    }
    EXPECT_LT(counts.front().get<int>(), counts.back().get<int>());
  }
  // A device message is an event of its own.
  test::EventStream stream(Unix(), "/api/events?controller=" + press_);
  ASSERT_EQ(stream.Head().rfind("HTTP/1.1 200", 0), 0u);
  ASSERT_EQ(
      Post("/api/controllers/" + press_ + "/execute", {{"command", "MESSAGE,7,hello"}}).status,
      200);
  const json message = NextNamed(stream, "OnMessage");
  ASSERT_TRUE(message.is_object()) << "no OnMessage";
  const json& m = message["args"][0];
  EXPECT_EQ(m["interface"], "ITavrixMessage");
  EXPECT_EQ(m["number"], 7);
  EXPECT_EQ(m["description"], "hello");
  // An unknown controller is answered, not streamed.
  test::EventStream none(Unix(), "/api/events?controller=Nowhere");
  EXPECT_EQ(none.Head().rfind("HTTP/1.1 404", 0), 0u);
}

TEST_F(EngineApiTest, AWebSocketSessionCallsObjectsAndItsHandlesGoWithIt) {
  StartAll();
  const int32_t before = engine_->lockCount();
  {
    test::WsClient ws(Unix());
    const json engine = ws.Call("create", {{"class", "TavrixEngine"}});
    ASSERT_TRUE(engine.contains("result")) << engine.dump();
    const json h = engine["result"]["$object"];
    const json controller =
        ws.Call("invoke", {{"handle", h}, {"member", "Controller"}, {"args", {press_}}});
    ASSERT_EQ(controller["result"]["interface"], "ITavrixController") << controller.dump();
    const json name =
        ws.Call("invoke",
                {{"handle", controller["result"]["$object"]}, {"member", "Name"}, {"kind", "get"}});
    EXPECT_EQ(name["result"], press_);
    const json denied = ws.Call("create", {{"class", "WScript.Shell"}});
    EXPECT_EQ(denied["error"]["data"]["name"], "REGDB_E_CLASSNOTREG") << denied.dump();

    ASSERT_TRUE(ws.Call("advise", {{"handle", controller["result"]["$object"]}})["result"]
                    .contains("cookie"));
    std::optional<json> n;
    do {
      n = ws.Notification();
      ASSERT_TRUE(n) << "no notification";
    } while ((*n)["method"] != "OnChangeItem");
    EXPECT_EQ((*n)["params"]["handle"], controller["result"]["$object"]);
    EXPECT_GT(engine_->lockCount(), before);
  }
  // The socket closed: its engine object is released.
  EXPECT_TRUE(WaitUntil([&] { return engine_->lockCount() == before; }));
  EXPECT_TRUE(WaitUntil([&] { return server_->connections() == 0; }));
}

TEST_F(EngineApiTest, MetricsTellTheControllersAndTheListener) {
  StartAll();
  const Reply r = Get(Unix(), "/metrics");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.headers.at("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const std::map<std::string, double> m = test::ParsePrometheus(r.body);
  const std::string label = "{controller=\"" + press_ + "\"";
  EXPECT_EQ(m.at("tavrix_controller_state" + label + "}"), tvCtrlThreadActive) << r.body;
  EXPECT_TRUE(m.count("tavrix_controller_cycle_ms" + label + ",which=\"max\"}")) << r.body;
  EXPECT_EQ(m.at("tavrix_controller_failed_cycles" + label + "}"), 0);
  EXPECT_GE(m.at("tavrix_rpc_connections"), 1);  // this request's own
  EXPECT_TRUE(m.count("tavrix_rpc_events_dropped_total"));
  EXPECT_FALSE(m.count("tavrix_history_rows_total"));  // no history recorded

  // The status counts the controllers.
  const json status = Get(Unix(), "/api/status").Json();
  EXPECT_EQ(status["version"], "0.1.0");
  EXPECT_EQ(status["controllers"], 1);
  EXPECT_TRUE(status["uptimeSeconds"].is_number_integer());
  EXPECT_GE(status["connections"], 1);
}

TEST_F(EngineApiTest, AClientThatStopsReadingLosesItsOldestEventsOnly) {
  // Many announcing items and short queues: a stalled client's queue fills
  // within a fraction of a second once its socket is full.
  StartAll(40, 50);
  test::EventStream stalledStream(Unix());
  ASSERT_EQ(stalledStream.Head().rfind("HTTP/1.1 200", 0), 0u);
  test::WsClient stalledWs(Unix());
  const json engine = stalledWs.Call("create", {{"class", "TavrixEngine"}})["result"];
  const json controller =
      stalledWs.Call("invoke", {{"handle", engine["$object"]}, {"member", "Controller"},
                                {"args", {press_}}})["result"];
  ASSERT_TRUE(stalledWs.Call("advise", {{"handle", controller["$object"]}})["result"]
                  .contains("cookie"));

  // Meanwhile a reading client keeps getting events, for long enough to fill
  // the stalled clients' sockets many times over.
  test::EventStream reader(Unix());
  ASSERT_EQ(reader.Head().rfind("HTTP/1.1 200", 0), 0u);
  const uint64_t droppedBefore = TotalEventsDropped();
  size_t read = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (std::chrono::steady_clock::now() < until || TotalEventsDropped() == droppedBefore) {
    ASSERT_TRUE(reader.NextEvent()) << "the reading client's stream stopped";
    ++read;
    ASSERT_LT(read, 10000000u);
  }
  EXPECT_GT(read, 1000u);

  // The stalled ones learn, when they read again, how many they lost.
  std::optional<uint64_t> streamDropped;
  for (size_t i = 0; i < 1000000 && !streamDropped; ++i) {
    auto e = stalledStream.NextEvent();
    ASSERT_TRUE(e) << "the stalled stream ended";
    if (e->first == "dropped") streamDropped = e->second["count"].get<uint64_t>();
  }
  ASSERT_TRUE(streamDropped);
  EXPECT_GT(*streamDropped, 0u);
  std::optional<uint64_t> wsDropped;
  for (size_t i = 0; i < 1000000 && !wsDropped; ++i) {
    std::optional<json> n = stalledWs.Notification();
    ASSERT_TRUE(n) << "the stalled WebSocket ended";
    if ((*n)["method"] == "dropped") wsDropped = (*n)["params"]["count"].get<uint64_t>();
  }
  ASSERT_TRUE(wsDropped);
  EXPECT_GT(*wsDropped, 0u);
  const std::map<std::string, double> metrics = test::ParsePrometheus(Get(Unix(), "/metrics").body);
  EXPECT_GT(metrics.at("tavrix_rpc_events_dropped_total"), 0);
}

}  // namespace
}  // namespace tavrix::remote
