// The JSON-RPC session on fake objects: handles, kinds, the error families,
// batches, the free-SQL refusal, event queues and Close.
#include "remote/session/rpc_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "remote/session/fake_objects.h"

namespace tavrix::remote {
namespace {

using nlohmann::json;
using testing::CreateFake;
using testing::Gadget;
using testing::gadgetsAlive;
using testing::historiesAlive;

// Opens a fresh session per test. The destructor checks that every fake object the test made has
// been freed, which catches any reference the session kept.
class RpcSessionTest : public ::testing::Test {
 protected:
  ~RpcSessionTest() override {
    // The session holds references to what it hands out, so it is destroyed before the counts are
    // read.
    session_.reset();
    EXPECT_EQ(gadgetsAlive.load(), 0) << "a gadget's reference was never given back";
    EXPECT_EQ(historiesAlive.load(), 0);
  }

  void Open(RpcSessionOptions options = {}) {
    // Tests that supply their own create keep it; the rest get the fakes' factory.
    if (!options.create) options.create = CreateFake;
    session_ = std::make_unique<RpcSession>(std::move(options), [this] { ++wakes_; });
  }

  // The parsed response to one request.
  json Send(const json& request) {
    const std::string reply = session_->Handle(request.dump());
    // A notification gets an empty reply, which becomes a null JSON value here.
    return reply.empty() ? json() : json::parse(reply);
  }
  json Request(const std::string& method, json params) {
    // Ids rise with every request, so each reply can be told from the earlier ones.
    return Send({{"jsonrpc", "2.0"}, {"id", ++id_}, {"method", method}, {"params", params}});
  }
  // The result of a call that must succeed.
  json Ok(const std::string& method, json params) {
    const json r = Request(method, params);
    EXPECT_TRUE(r.contains("result")) << method << " " << params.dump() << " -> " << r.dump();
    // When there is no result, a null JSON value comes back after the EXPECT has recorded the
    // failure.
    return r.value("result", json());
  }
  // The error of a call that must fail.
  json Fails(const std::string& method, json params) {
    const json r = Request(method, params);
    EXPECT_TRUE(r.contains("error")) << method << " " << params.dump() << " -> " << r.dump();
    return r.value("error", json());
  }
  int64_t Create(const std::string& cls = "Gadget") {
    return Ok("create", {{"class", cls}}).value("$object", int64_t{-1});
  }
  json Invoke(int64_t h, json member, json args = json::array(), const char* kind = nullptr) {
    json params{{"handle", h}, {"member", member}, {"args", args}};
    // Without a kind the session's default applies, which is callget (see the Add call below).
    if (kind != nullptr) params["kind"] = kind;
    return Request("invoke", params);
  }
  std::unique_ptr<RpcSession> session_;
  std::atomic<int> wakes_{0};
  int id_ = 0;
};

TEST_F(RpcSessionTest, CreateInvokeAndReleaseRoundTrip) {
  Open();
  const json created = Ok("create", {{"class", "Gadget"}});
  // The first handle of a session is 1, and a fake class reports plain IDispatch.
  EXPECT_EQ(created, (json{{"$object", 1}, {"interface", "IDispatch"}}));
  EXPECT_EQ(session_->HandleCount(), 1u);

  // A put answers with an empty tagged value rather than nothing.
  EXPECT_EQ(Invoke(1, "Value", {{{"$vt", 2}, {"text", "7"}}}, "put")["result"], (json{{"$vt", 0}}));
  // Member names match regardless of case ("value", "ADD").
  EXPECT_EQ(Invoke(1, "value", json::array(), "get")["result"], (json{{"$vt", 2}, {"text", "7"}}));
  EXPECT_EQ(Invoke(1, "ADD", {2, 3})["result"], 5) << "callget is the default kind";
  // Dispatch id 1 is Add in Gadget's table, and id 0 is Value.
  EXPECT_EQ(Invoke(1, 1, {40, 2}, "call")["result"], 42) << "a member by dispatch id";
  EXPECT_EQ(Invoke(1, "Value", {"text"}, "put")["result"], (json{{"$vt", 0}}));
  EXPECT_EQ(Invoke(1, 0, json::array(), "get")["result"], "text");

  // Release answers true, frees the gadget, and the handle then fails with E_HANDLE both for
  // invoke and for a second release.
  EXPECT_EQ(Ok("release", {{"handle", 1}}), true);
  EXPECT_EQ(session_->HandleCount(), 0u);
  EXPECT_EQ(gadgetsAlive.load(), 0);
  const json e = Invoke(1, "Value")["error"];
  EXPECT_EQ(e["code"], E_HANDLE.code());
  EXPECT_EQ(Fails("release", {{"handle", 1}})["code"], E_HANDLE.code());
}

TEST_F(RpcSessionTest, ObjectsInResultsAndArgumentsTravelAsHandles) {
  Open();
  const int64_t g = Create();
  const json a = Invoke(g, "Child")["result"];
  const json b = Invoke(g, "Child")["result"];
  ASSERT_TRUE(a.contains("$object") && b.contains("$object"));
  // Each Child is a new gadget with its own handle, so g, a and b make 3.
  EXPECT_NE(a["$object"], b["$object"]);
  EXPECT_EQ(session_->HandleCount(), 3u);

  // An object argument is the session's own object.
  EXPECT_EQ(Invoke(g, "Same", {{{"$object", g}}})["result"], true);
  EXPECT_EQ(Invoke(g, "Same", {a})["result"], false);
  EXPECT_EQ(Invoke(g, "Target", {a}, "putref")["result"], (json{{"$vt", 0}}));
  const json target = Invoke(g, "Target", json::array(), "get")["result"];
  // Reading Target back gives a new handle to the object stored from a; Same then proves the two
  // handles reach one object.
  EXPECT_NE(target["$object"], a["$object"]) << "one handle per returned reference";
  EXPECT_EQ(Invoke(target["$object"].get<int64_t>(), "Same", {a})["result"], true);

  // An array holding objects: a JSON array with a handle each.
  const json pair = Invoke(g, "Pair")["result"];
  ASSERT_TRUE(pair.is_array()) << pair.dump();
  ASSERT_EQ(pair.size(), 2u);
  // Count: g, a, b and the Target handle make 4, and Pair's two gadgets bring it to 6.
  EXPECT_EQ(session_->HandleCount(), 6u);

  // Nothing goes and comes back as {"$object":null}.
  EXPECT_EQ(Invoke(g, "Target", {{{"$object", nullptr}}}, "putref")["result"], (json{{"$vt", 0}}));
  EXPECT_EQ(Invoke(g, "Target", json::array(), "get")["result"], (json{{"$object", nullptr}}));
}

TEST_F(RpcSessionTest, TheTypeLibrarysClassesCarryTheirInterfaceNames) {
  RpcSessionOptions options;
  options.create = CreateAllowedObject;
  Open(std::move(options));
  // A type-library class is found both by its versioned name, in any case, and by its short name,
  // and it reports its own interface name.
  EXPECT_EQ(Ok("create", {{"class", "tavrix.tavrixmessage.1"}})["interface"], "ITavrixMessage");
  EXPECT_EQ(Ok("create", {{"class", "TavrixMessage"}})["interface"], "ITavrixMessage");
  // Outside classes, an item class and an empty name are all refused as unregistered, with the
  // HRESULT's name in data.
  for (const char* refused : {"WScript.Shell", "Scripting.FileSystemObject", "Tavrix.TavrixItem",
                              ""}) {
    const json e = Fails("create", {{"class", refused}});
    EXPECT_EQ(e["code"], REGDB_E_CLASSNOTREG.code()) << refused;
    EXPECT_EQ(e["data"]["name"], "REGDB_E_CLASSNOTREG");
  }
}

TEST_F(RpcSessionTest, KindsReachTheirMembersOnly) {
  Open();
  const int64_t g = Create();
  struct Case {
    json member;
    const char* kind;
    json args;
    HRESULT result;
  };
  // Add is a method (call and callget only), Child a getter (get only), Value a property that
  // accepts both put and putref, and Same a method with no put.
  const Case cases[] = {
      {"Add", "call", {1, 2}, S_OK},
      {"Add", "callget", {1, 2}, S_OK},
      {"Add", "get", {1, 2}, DISP_E_MEMBERNOTFOUND},
      {"Add", "put", {1, 2}, DISP_E_MEMBERNOTFOUND},
      {"Child", "get", json::array(), S_OK},
      {"Child", "call", json::array(), DISP_E_MEMBERNOTFOUND},
      {"Value", "put", {1}, S_OK},
      {"Value", "putref", {1}, S_OK},
      {"Value", "get", json::array(), S_OK},
      {"Same", "put", json::array(), DISP_E_MEMBERNOTFOUND},
  };
  for (const Case& c : cases) {
    const json r = Invoke(g, c.member, c.args, c.kind);
    if (c.result == S_OK) {
      EXPECT_TRUE(r.contains("result")) << c.member << " " << c.kind << ": " << r.dump();
    } else {
      EXPECT_EQ(r["error"]["code"], c.result.code()) << c.member << " " << c.kind << ": " << r.dump();
    }
  }
}

// Every family of bad request, with the code and a piece of the message or
// data that says what was wrong.
TEST_F(RpcSessionTest, BadRequestsGetErrorsNamingTheFault) {
  Open();
  const int64_t g = Create();
  const std::string h = std::to_string(g);
  struct Case {
    std::string text;
    int code;
    const char* says;  // in error.data.message
  };
  // Protocol failures use the JSON-RPC codes; dispatch failures use the HRESULT's code. The text
  // 4294967296 is 2^32, one past the 32-bit range.
  const Case cases[] = {
      // protocol failures
      {R"({"jsonrpc":"2.0","id":1,"method":"create",)", -32700, "not valid JSON"},
      {"42", -32600, "must be a JSON object"},
      {R"({"id":1,"method":"create","params":{"class":"Gadget"}})", -32600, "\"jsonrpc\""},
      {R"({"jsonrpc":"2.0","id":1,"params":{}})", -32600, "\"method\""},
      {R"({"jsonrpc":"2.0","id":{},"method":"create"})", -32600, "\"id\""},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","extra":1})", -32600, "\"extra\""},
      {"[]", -32600, "an empty batch"},
      {std::string(65, '[') + std::string(65, ']'), -32600, "nests deeper than 64 levels"},
      {R"({"jsonrpc":"2.0","id":1,"method":"destroy","params":{}})", -32601, "\"destroy\""},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":["Gadget"]})", -32602,
       "params must be an object"},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":{}})", -32602,
       "params.class is missing"},
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"class":3}})", -32602,
       "params.class must be a string"},
      {R"({"jsonrpc":"2.0","id":1,"method":"release","params":{"handle":1,"force":true}})",
       -32602, "unknown member \"force\""},
      {R"({"jsonrpc":"2.0","id":1,"method":"release","params":{}})", -32602,
       "params.handle is missing"},
      {R"({"jsonrpc":"2.0","id":1,"method":"release","params":{"handle":"1"}})", -32602,
       "params.handle must be an integer"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h + "}}", -32602,
       "params.member is missing"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h +
           R"(,"member":[1]}})", -32602, "member name or a dispatch id"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h +
           R"(,"member":4294967296}})", -32602, "dispatch id range"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h +
           R"(,"member":"Add","kind":"set"}})", -32602, "params.kind must be one of"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h +
           R"(,"member":"Add","args":{"a":1}}})", -32602, "params.args must be an array"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h +
           R"(,"member":"Add","args":[1,{"$vt":"x"}]}})", -32602, "args[1]: \"$vt\""},
      // dispatch failures
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":99,"member":"Add"}})",
       E_HANDLE.code(), "no object of handle 99"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h +
           R"(,"member":"Same","args":[{"$object":77}]}})", E_HANDLE.code(),
       "args[0]: no object of handle 77"},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h +
           R"(,"member":"Launch"}})", DISP_E_UNKNOWNNAME.code(), "no member \"Launch\""},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h +
           R"(,"member":"Add","args":[1]}})", DISP_E_BADPARAMCOUNT.code(), "\"Add\""},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h +
           R"(,"member":"Add","args":[1,2,3]}})", DISP_E_BADPARAMCOUNT.code(), "\"Add\""},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h +
           R"(,"member":"Add","args":["one",2]}})", DISP_E_TYPEMISMATCH.code(), "\"Add\""},
      {R"({"jsonrpc":"2.0","id":1,"method":"invoke","params":{"handle":)" + h +
           R"(,"member":"Fail"}})", E_FAIL.code(), "boom"},  // the exception's code
      {R"({"jsonrpc":"2.0","id":1,"method":"create","params":{"class":"Nope"}})",
       REGDB_E_CLASSNOTREG.code(), "\"Nope\""},
      {R"({"jsonrpc":"2.0","id":1,"method":"unadvise","params":{"handle":)" + h + "}}",
       CONNECT_E_NOCONNECTION.code(), "not advised"},
  };
  for (const Case& c : cases) {
    const std::string reply = session_->Handle(c.text);
    // Even an invalid request without an id, like "42", gets an error reply.
    ASSERT_FALSE(reply.empty()) << c.text;
    const json r = json::parse(reply);
    EXPECT_EQ(r["jsonrpc"], "2.0");
    ASSERT_TRUE(r.contains("error")) << c.text << " -> " << reply;
    EXPECT_EQ(r["error"]["code"], c.code) << c.text << " -> " << reply;
    EXPECT_TRUE(r["error"]["message"].is_string());
    const std::string said = r["error"]["data"].value("message", "");
    EXPECT_NE(said.find(c.says), std::string::npos) << c.text << " said: " << said;
    // The protocol codes span -32700 to -32600, including -32601 and -32602. HRESULT failures are
    // far below that range, so they fall to the else branch and repeat their code in data.code.
    if (c.code >= -32700 && c.code <= -32600) {
      EXPECT_EQ(r["error"]["data"]["name"], "E_INVALIDARG");
    } else {
      EXPECT_EQ(r["error"]["data"]["code"], c.code);
    }
  }
  // The exception's own description is the message.
  EXPECT_EQ(Invoke(g, "Fail")["error"]["message"], "boom");
  // Only g remains: no failed call, including the ones that named object arguments, left a handle.
  EXPECT_EQ(session_->HandleCount(), 1u) << "no failure left a handle behind";
}

TEST_F(RpcSessionTest, NotificationsGetNoResponseAndBatchesAnswerInOrder) {
  Open();
  // A request without an id gets no reply but still runs: the gadget it creates takes handle 1.
  EXPECT_EQ(session_->Handle(R"({"jsonrpc":"2.0","method":"create","params":{"class":"Gadget"}})"),
            "");
  EXPECT_EQ(session_->HandleCount(), 1u) << "a notification is still carried out";
  EXPECT_EQ(session_->Handle(R"({"jsonrpc":"2.0","method":"nothing"})"), "")
      << "a failing notification is silent too";

  // Five entries give four replies. The put notification answers nothing, the bare 7 is invalid
  // and answered with a null id, and "id":null counts as a request. Replies follow request order,
  // so the get sees the 5 put by the notification before it.
  const json replies = json::parse(session_->Handle(R"([
      {"jsonrpc":"2.0","id":"a","method":"invoke","params":{"handle":1,"member":"Add","args":[1,1]}},
      {"jsonrpc":"2.0","method":"invoke","params":{"handle":1,"member":"Value","kind":"put","args":[5]}},
      7,
      {"jsonrpc":"2.0","id":null,"method":"invoke","params":{"handle":1,"member":"Value"}},
      {"jsonrpc":"2.0","id":3,"method":"release","params":{"handle":42}}])"));
  ASSERT_TRUE(replies.is_array());
  ASSERT_EQ(replies.size(), 4u) << replies.dump();
  EXPECT_EQ(replies[0], (json{{"jsonrpc", "2.0"}, {"id", "a"}, {"result", 2}}));
  EXPECT_EQ(replies[1]["error"]["code"], -32600);
  EXPECT_TRUE(replies[1]["id"].is_null());
  EXPECT_EQ(replies[2]["result"], 5) << "the notification before it ran first";
  EXPECT_EQ(replies[3]["id"], 3);
  EXPECT_EQ(replies[3]["error"]["code"], E_HANDLE.code());

  // A batch made only of notifications answers with an empty string, not an empty array.
  EXPECT_EQ(session_->Handle(R"([{"jsonrpc":"2.0","method":"release","params":{"handle":1}}])"), "");
  EXPECT_EQ(session_->HandleCount(), 0u);
}

TEST_F(RpcSessionTest, FreeSqlIsRefusedUnlessAllowed) {
  // Each pass opens a new session in place of the last; allowSql alone decides whether Execute
  // runs.
  for (const bool allowSql : {false, true}) {
    RpcSessionOptions options;
    options.allowSql = allowSql;
    Open(std::move(options));
    const int64_t h = Create("History");
    // Execute is refused by name in either case and by the id 1.
    for (const json& member : {json("Execute"), json("execute"), json(1)}) {
      const json r = Invoke(h, member, {"SELECT 1"}, "call");
      if (allowSql) {
        EXPECT_EQ(r["result"], "ran SELECT 1") << r.dump();
      } else {
        EXPECT_EQ(r["error"]["code"], E_ACCESSDENIED.code()) << r.dump();
        EXPECT_NE(r["error"]["data"]["message"].get<std::string>().find("RpcAllowSql"),
                  std::string::npos);
      }
    }
    EXPECT_EQ(Invoke(h, "Enable", json::array(), "get")["result"], true)
        << "the history's other members stay reachable";
    // Another object's member of the same id is not SQL.
    const int64_t g = Create();
    // Id 1 on a gadget is Add and runs, so the refusal belongs to the history object, not to the
    // id.
    EXPECT_EQ(Invoke(g, 1, {1, 2}, "call")["result"], 3);
    // Frees this pass's objects before the next pass and before the destructor counts them.
    session_.reset();
  }
}

TEST_F(RpcSessionTest, EventsQueueWithTheirHandleAndOverflowDropsTheOldest) {
  Ref<Gadget> gadget = MakeRef<Gadget>();
  RpcSessionOptions options;
  options.eventQueueLimit = 3;
  // Every create returns the test's one gadget, so the test can fire events on its point.
  options.create = [&](std::string_view, Ref<IDispatch>* out) {
    *out = Ref<IDispatch>(gadget);
    return S_OK;
  };
  Open(std::move(options));
  const int64_t h = Create();

  const uint32_t cookie = Ok("advise", {{"handle", h}}).value("cookie", 0u);
  EXPECT_NE(cookie, 0u);
  // Advising a handle twice returns its first cookie and keeps a single sink.
  EXPECT_EQ(Ok("advise", {{"handle", h}})["cookie"], cookie) << "advised once per handle";
  EXPECT_EQ(gadget->point().SinkCount(), 1u);

  EXPECT_EQ(wakes_.load(), 0);
  // Five states into a limit of 3: the first push wakes, since only it finds the queue empty.
  for (int32_t state = 1; state <= 5; ++state) gadget->FireState(state);
  EXPECT_EQ(wakes_.load(), 1) << "woken when the queue stopped being empty, only then";

  const uint64_t droppedBefore = TotalEventsDropped();
  std::vector<std::string> events = session_->TakeEvents();
  // Four texts: a "dropped" notice with count 2, then states 3, 4 and 5 (i + 2), each without an
  // id and with the handle.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(json::parse(events[0]),
            (json{{"jsonrpc", "2.0"}, {"method", "dropped"}, {"params", {{"count", 2}}}}));
  for (int i = 1; i <= 3; ++i) {
    const json n = json::parse(events[i]);
    EXPECT_FALSE(n.contains("id"));
    EXPECT_EQ(n["method"], "OnChangeState");
    // The gadget is not a controller, so its events carry an empty controller name.
    EXPECT_EQ(n["params"], (json{{"handle", h}, {"controller", ""}, {"args", {i + 2}}}));
  }
  // The process-wide total may also grow from other tests, so only "not less" is checked.
  EXPECT_GE(TotalEventsDropped(), droppedBefore);
  EXPECT_TRUE(session_->TakeEvents().empty()) << "the drop count is reported once";

  // The queue is empty again, so state 9 wakes a second time.
  gadget->FireState(9);
  EXPECT_EQ(wakes_.load(), 2);
  EXPECT_EQ(Ok("unadvise", {{"handle", h}}), true);
  EXPECT_EQ(gadget->point().SinkCount(), 0u);
  // State 10 is fired after unadvise, so only 9 is left to take.
  gadget->FireState(10);
  events = session_->TakeEvents();
  ASSERT_EQ(events.size(), 1u) << "nothing after unadvise";
  EXPECT_EQ(json::parse(events[0])["params"]["args"][0], 9);

  // Releasing an advised handle unadvises it.
  ASSERT_TRUE(Ok("advise", {{"handle", h}}).contains("cookie"));
  EXPECT_EQ(Ok("release", {{"handle", h}}), true);
  EXPECT_EQ(gadget->point().SinkCount(), 0u);
}

TEST_F(RpcSessionTest, CloseGivesBackEveryReferenceAndAdvise) {
  Ref<Gadget> kept = MakeRef<Gadget>();  // the test's own, to watch its point
  RpcSessionOptions options;
  options.create = [&](std::string_view name, Ref<IDispatch>* out) -> HRESULT {
    if (name == "Kept") {
      *out = Ref<IDispatch>(kept);
      return S_OK;
    }
    return CreateFake(name, out);
  };
  Open(std::move(options));
  const int64_t k = Create("Kept");
  ASSERT_TRUE(Ok("advise", {{"handle", k}}).contains("cookie"));
  const int64_t g = Create();
  Invoke(g, "Child");
  Invoke(g, "Pair");
  // g's Target now holds kept, so kept's reference count depends on Close freeing g.
  Invoke(g, "Target", {{{"$object", k}}}, "putref");
  Create("History");
  // Handles: kept, g, Child, Pair's two and History make 6. Gadgets alive: kept, g, Child and
  // Pair's two make 5.
  EXPECT_EQ(session_->HandleCount(), 6u);
  EXPECT_EQ(gadgetsAlive.load(), 5);

  session_->Close();
  EXPECT_EQ(session_->HandleCount(), 0u);
  EXPECT_EQ(gadgetsAlive.load(), 1) << "only the test's own gadget is left";
  EXPECT_EQ(historiesAlive.load(), 0);
  EXPECT_EQ(kept->point().SinkCount(), 0u);
  // AddRef followed by Release returns the count left, and 1 shows no other reference survived
  // Close.
  kept->AddRef();
  EXPECT_EQ(kept->Release(), 1u) << "the test holds the only reference";

  // A request racing with the close makes no handle.
  EXPECT_EQ(Fails("create", {{"class", "Gadget"}})["code"], E_UNEXPECTED.code());
  EXPECT_EQ(gadgetsAlive.load(), 1);
  // A second Close finds nothing to give back.
  session_->Close();  // again: nothing left to do
}

TEST_F(RpcSessionTest, TheHandleLimitRefusesMoreAndRollsBackAPartialResult) {
  RpcSessionOptions options;
  options.handleLimit = 3;
  Open(std::move(options));
  const int64_t g = Create();
  Create();
  // Two handles are held, and Pair's two gadgets would need 4 of 3. The whole result is refused,
  // so neither new gadget keeps a handle.
  const json e = Invoke(g, "Pair")["error"];  // two objects, room for one
  EXPECT_EQ(e["code"], E_OUTOFMEMORY.code());
  EXPECT_NE(e["data"]["message"].get<std::string>().find("holds 3 handles"), std::string::npos);
  EXPECT_EQ(session_->HandleCount(), 2u);
  Create();
  EXPECT_EQ(Fails("create", {{"class", "Gadget"}})["code"], E_OUTOFMEMORY.code());
  // The Pair gadgets were freed with the refusal, so only the three created gadgets are alive.
  EXPECT_EQ(gadgetsAlive.load(), 3);
}

TEST_F(RpcSessionTest, ConcurrentCallsOnOneSessionKeepTheTableWhole) {
  Open();
  const int64_t shared = Create();
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    workers.emplace_back([&] {
      // Each worker runs 200 rounds of Child, Add and release on its own new handle. Failures are
      // counted rather than asserted inside the threads.
      for (int i = 0; i < 200; ++i) {
        const auto call = [&](const json& params, const char* method) {
          const std::string r = session_->Handle(
              json{{"jsonrpc", "2.0"}, {"id", i}, {"method", method}, {"params", params}}.dump());
          return json::parse(r);
        };
        const json child =
            call({{"handle", shared}, {"member", "Child"}, {"kind", "get"}}, "invoke");
        const json h = child["result"]["$object"];
        if (!h.is_number_integer()) {
          ++failures;
          continue;
        }
        if (call({{"handle", h}, {"member", "Add"}, {"args", {i, 1}}}, "invoke")["result"] !=
            i + 1) {
          ++failures;
        }
        if (call({{"handle", h}}, "release")["result"] != true) ++failures;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
  // Every child handle was released, so only the shared gadget remains in the table.
  EXPECT_EQ(session_->HandleCount(), 1u);
  EXPECT_EQ(gadgetsAlive.load(), 1);
}

}  // namespace
}  // namespace tavrix::remote
