// Proxies of server objects driven by real scripts over a scripted link: the
// request each kind of script call makes, how the server's failures reach Err,
// the release of a handle with its last reference, and For Each over the
// collections of the type library.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "remote/proxy/invoke_mapping.h"
#include "remote/proxy/remote_object.h"
#include "remote/proxy/remote_session.h"
#include "remote/wire/error_json.h"
#include "remote/proxy/fake_link.h"
#include "vbscript/script_fixture.h"

namespace tavrix::remote::testing {
namespace {

using nlohmann::json;
using vbs::testing::Describe;
using vbs::testing::Outcome;
using vbs::testing::RunScript;

json Failure(HRESULT hr, const std::string& message, const std::string& detail) {
  return json{{"code", hr.code()}, {"message", message}, {"data", ErrorJson(hr, detail)}};
}

// A server whose object 1 is a controller: "Child" and "Item" give new item
// handles, "ItemNames" lists three items, members named in `failures` fail
// with their error, "Drop" loses the connection, anything else gives Empty.
struct Server {
  std::map<std::string, json> failures;
  int64_t nextHandle = 100;
  FakeLink* link = nullptr;  // owned by the session
  Ref<RemoteSession> session;
  Ref<IDispatch> controller;

  Server() {
    auto fake = std::make_unique<FakeLink>([this](const Request& r, json* result, json* error) {
      return Answer(r, result, error);
    });
    link = fake.get();
    session = Ref<RemoteSession>(new RemoteSession(std::move(fake), "/tmp/test.sock"));
    ExcepInfo excep;
    EXPECT_EQ(session->Create("TavrixEngine", &controller, &excep), S_OK) << excep.description;
  }

  HRESULT Answer(const Request& r, json* result, json* error) {
    if (r.method == "create") {
      *result = json{{"$object", 1}, {"interface", "ITavrixController"}};
      return S_OK;
    }
    if (r.method != "invoke") {
      *result = true;
      return S_OK;
    }
    const json member = r.params["member"];
    if (member == "Drop") {
      link->open = false;
      *error = json{{"code", E_FAIL.code()}, {"message", "connection lost: end of stream"}};
      return E_FAIL;
    }
    if (member.is_string()) {
      const auto failure = failures.find(member.get<std::string>());
      if (failure != failures.end()) {
        *error = failure->second;
        return HRESULT(failure->second["data"]["code"].get<int32_t>());
      }
      if (member == "Child" || member == "Item") {
        *result = json{{"$object", nextHandle++}, {"interface", "ITavrixItem"}};
        return S_OK;
      }
      if (member == "ItemNames") {
        *result = json::array({"Temp", "Setpoint", "Status"});
        return S_OK;
      }
    }
    *result = json{{"$vt", 0}};
    return S_OK;
  }

  Outcome Run(const std::string& script) { return RunScript(script, "o", controller); }
};

TEST(RemoteObjectTest, EachKindOfScriptCallSendsItsKind) {
  struct Case {
    const char* script;
    json member;
    const char* kind;
    json args;
  } cases[] = {
      {"x = o.Foo(\"a\")", "Foo", "callget", json::array({"a"})},
      {"x = o.Foo", "Foo", "callget", json::array()},
      {"o.Foo \"a\", True", "Foo", "call", json::array({"a", true})},
      {"Call o.Foo(\"b\")", "Foo", "call", json::array({"b"})},
      {"o.Foo = 2.5", "Foo", "put", json::array({2.5})},
      {"o.Foo(\"k\") = \"v\"", "Foo", "put", json::array({"k", "v"})},
      {"Set o.Foo = o", "Foo", "putref", json::array({json{{"$object", 1}}})},
      {"x = o(\"Temp\")", 0, "callget", json::array({"Temp"})},
      // Values keep their types: a script's 41 is an Integer (VT_I2), and a
      // variable goes by value.
      {"v = 41 : x = o.Foo(v, CLng(7), CCur(1.5), Null)", "Foo", "callget",
       json::array({json{{"$vt", 2}, {"text", "41"}}, 7, json{{"$vt", 6}, {"text", "1.5"}},
                    nullptr})},
  };
  Server server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    server.link->requests.clear();
    const Outcome o = server.Run(c.script);
    ASSERT_EQ(o.error, 0) << Describe(o);
    const std::vector<json> invokes = server.link->Params("invoke");
    ASSERT_EQ(invokes.size(), 1u);
    EXPECT_EQ(invokes[0]["handle"], 1);
    EXPECT_EQ(invokes[0]["member"], c.member);
    EXPECT_EQ(invokes[0]["kind"], c.kind);
    EXPECT_EQ(invokes[0]["args"], c.args);
  }
}

TEST(RemoteObjectTest, ServerFailuresReachErrAsScriptsExpectThem) {
  Server server;
  server.failures = {
      {"Nope", Failure(DISP_E_UNKNOWNNAME, "Unknown name.", "no member \"Nope\"")},
      {"Controller", Failure(E_INVALIDARG, "One or more arguments are invalid.",
                             "Controller: One or more arguments are invalid.")},
      {"Execute", Failure(E_ACCESSDENIED, ResultDescription(E_ACCESSDENIED),
                          "ITavrixHistory.Execute is refused over the network")},
      {"Odd", Failure(TVX_E_UNSUPPORTED_TYPE, ResultDescription(TVX_E_UNSUPPORTED_TYPE), "")},
      {"Count", Failure(DISP_E_BADPARAMCOUNT, ResultDescription(DISP_E_BADPARAMCOUNT), "")},
  };
  struct Case {
    const char* call;
    std::string shown;  // Err.Number & "|" & Err.Description
  } cases[] = {
      // The engine names the member, as for a local object.
      {"x = o.Nope(1)", "438|Object doesn't support this property or method: 'Nope'"},
      // The server's text wins over the code's description...
      {"x = o.Controller(\"X\")", "5|Controller: One or more arguments are invalid."},
      {"x = o.Execute(\"DELETE\")", "70|ITavrixHistory.Execute is refused over the network"},
      // ... and a bare code reads as it would from a local object.
      {"x = o.Odd", std::to_string(TVX_E_UNSUPPORTED_TYPE.code()) + "|" +
                        ResultDescription(TVX_E_UNSUPPORTED_TYPE)},
      {"x = o.Count(1)", "450|Wrong number of arguments or invalid property assignment"},
      // A script's own object cannot travel.
      {"x = o.Foo(1, WScript)",
       "13|Argument 2 cannot be sent to the server: only objects of the same server travel, "
       "not objects of the script"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    const Outcome o = server.Run(std::string("On Error Resume Next\n") + c.call +
                                 "\nWScript.Echo Err.Number & \"|\" & Err.Description");
    EXPECT_EQ(o.output, c.shown + "\n") << Describe(o);
  }
}

TEST(RemoteObjectTest, TheLastReferenceReleasesTheHandleOnce) {
  Server server;
  const Outcome o = server.Run(
      "Set a = o.Child\n"        // handle 100
      "Set b = a\n"
      "Set a = Nothing\n"
      "WScript.Echo \"one left\"\n"
      "Set b = Nothing\n"
      "WScript.Echo \"none left\"\n"
      "x = o.Child.Value\n");    // handle 101, a temporary
  ASSERT_EQ(o.error, 0) << Describe(o);
  std::vector<json> releases = server.link->Params("release");
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0], (json{{"handle", 100}}));
  EXPECT_EQ(releases[1], (json{{"handle", 101}}));

}

TEST(RemoteObjectTest, ALostConnectionFailsEveryCallAndSendsNoRelease) {
  Server server;
  const Outcome o = server.Run(
      "Set a = o.Child\n"
      "On Error Resume Next\n"
      "x = o.Drop\n"  // the connection goes during this call
      "WScript.Echo Err.Number & \"|\" & Err.Description\n"
      "Err.Clear\n"
      "x = o.Foo\n"
      "WScript.Echo Err.Number & \"|\" & Err.Description\n"
      "Set a = Nothing\n");
  const std::string lost = std::to_string(kObjectDisconnected.code()) +
                           "|The connection to the Tavrix server at /tmp/test.sock is lost";
  EXPECT_EQ(o.output, lost + " (connection lost: end of stream)\n" + lost + "\n") << Describe(o);
  ASSERT_FALSE(server.link->requests.empty());
  EXPECT_EQ(server.link->requests.back().params["member"], "Drop");
}

TEST(RemoteObjectTest, ForEachFetchesEachListedElementWhenTheLoopReachesIt) {
  Server server;
  const Outcome o = server.Run(
      "For Each i In o\n"
      "  n = n + 1\n"
      "Next\n"
      "WScript.Echo n\n"
      "For Each i In o\n"
      "  Exit For\n"
      "Next\n");
  ASSERT_EQ(o.error, 0) << Describe(o);
  EXPECT_EQ(o.output, "3\n");
  std::vector<std::string> calls;
  for (const json& p : server.link->Params("invoke")) {
    calls.push_back(p["member"].get<std::string>() +
                    (p["args"].empty() ? "" : "(" + p["args"][0].get<std::string>() + ")"));
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"ItemNames", "Item(Temp)", "Item(Setpoint)",
                                             "Item(Status)", "ItemNames", "Item(Temp)"}));

  // An object the server did not call a collection is none here either.
  const Outcome item = server.Run("Set i = o.Child\nFor Each x In i\nNext\n");
  EXPECT_EQ(item.error, 451) << Describe(item);
}

}  // namespace
}  // namespace tavrix::remote::testing
