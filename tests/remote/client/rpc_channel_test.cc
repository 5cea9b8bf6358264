// The JSON-RPC channel against a scripted WebSocket server: answers found
// among notifications, notifications kept in order, error results, and a
// connection that goes away.
#include "remote/client/rpc_channel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "remote/client/test_server.h"

namespace tavrix::remote {
namespace {

using nlohmann::json;
using testing::TestServer;
using testing::WsExchange;
using Transport = TestServer::Transport;

// Every channel test in the loop below runs once over a Unix socket and once over loopback TCP, so
// framing and upgrade must behave the same on both.
constexpr Transport kTransports[] = {Transport::kUnix, Transport::kTcp};

// A notification carries no id, so the channel must never match it to a pending call.
json Notification(int n) {
  return {{"jsonrpc", "2.0"}, {"method", "OnChangeState"}, {"params", {{"n", n}}}};
}
json Answer(const json& request, json result) {
  return {{"jsonrpc", "2.0"}, {"id", request["id"]}, {"result", std::move(result)}};
}
json Failure(json id, json error) {
  return {{"jsonrpc", "2.0"}, {"id", std::move(id)}, {"error", std::move(error)}};
}
const json kInvalidArg = {{"code", -2147024809}, {"hresult", "0x80070057"}, {"name", "E_INVALIDARG"},
                          {"message", "unknown member \"x\" of params"}};

// What the server does for each method the tests call.
void Script(const json& req, WsExchange& ws) {
  const std::string method = req["method"];
  if (method == "echo") {  // events before the answer, and an answer to nobody
    ws.Send(Notification(1));
    // Id 999 belongs to no call the test makes; the echo call must skip it and wait for the answer
    // that carries its own id.
    ws.Send({{"jsonrpc", "2.0"}, {"id", 999}, {"result", "not yours"}});
    ws.Send(Notification(2));
    ws.Send(Answer(req, req["params"]));
  } else if (method == "batch") {
    // One frame holding a JSON array: the answer sits between two notifications, and both must
    // still be queued in order after 1 and 2.
    ws.Send(json::array({Notification(3), Answer(req, true), Notification(4)}));
  } else if (method == "later") {  // answers first, events follow after a while
    ws.Send(Answer(req, nullptr));
    // The pause makes notifications 5 and 6 arrive after Call has already returned, so only a
    // waiting NextNotification can pick them up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ws.Send(Notification(5));
    ws.Send(Notification(6));
  } else if (method == "invoke") {
    ws.Send(Failure(req["id"], {{"code", -2147352567},
                                {"message", "Division by zero"},
                                {"data", {{"code", -2147352567}, {"name", "DISP_E_EXCEPTION"}}}}));
  } else if (method == "params") {
    ws.Send(Failure(req["id"], {{"code", -32602}, {"message", "Invalid params"}, {"data", kInvalidArg}}));
  } else if (method == "nodata") {
    ws.Send(Failure(req["id"], {{"code", -32601}, {"message", "Method not found"}}));
  } else if (method == "bare") {  // a failure code without data
    ws.Send(Failure(req["id"], {{"code", -2147024891}, {"message", "Access is denied."}}));
  } else if (method == "noid") {
    // The id is null, yet the test expects this call to fail with E_INVALIDARG, so such an error
    // is taken as the failure of the pending call.
    ws.Send(Failure(nullptr, {{"code", -32600}, {"message", "Invalid Request"}, {"data", kInvalidArg}}));
  } else if (method == "drop") {
    // Notification 7 is sent before the drop so the test can check that messages received before a
    // lost connection stay readable.
    ws.Send(Notification(7));
    ws.Drop();
  } else if (method == "close") {
    ws.Close();
  }
}

// Plain HTTP requests are refused with 404 and the connection is closed; only the WebSocket
// upgrade is served.
bool NoHttp(testing::HttpExchange& x) {
  x.Reply(404, "{}");
  return false;
}

TEST(RpcChannelTest, AnswersAreFoundAmongNotificationsWhichKeepTheirOrder) {
  for (Transport t : kTransports) {
    SCOPED_TRACE(t == Transport::kUnix ? "unix socket" : "tcp");
    TestServer server(t, NoHttp, Script);
    std::string why;
    auto channel = RpcChannel::Connect(server.endpoint(), &why);
    ASSERT_NE(channel, nullptr) << why;
    EXPECT_TRUE(channel->IsOpen());

    json result;
    const json params = {{"handle", 1}, {"member", "Value"}, {"args", {1, "two", nullptr}}};
    ASSERT_EQ(channel->Call("echo", params, &result), S_OK);
    EXPECT_EQ(result, params);
    ASSERT_EQ(channel->Call("batch", json::object(), &result), S_OK);
    EXPECT_EQ(result, true);

    json n;
    // The expected value has no "jsonrpc" member, so NextNotification gives only method and
    // params, in arrival order across both calls.
    for (int expected : {1, 2, 3, 4}) {
      ASSERT_TRUE(channel->NextNotification(&n, 0));
      EXPECT_EQ(n, (json{{"method", "OnChangeState"}, {"params", {{"n", expected}}}}));
    }
    // With the queue empty, both a zero wait and a 30 ms wait must come back false.
    EXPECT_FALSE(channel->NextNotification(&n, 0));
    EXPECT_FALSE(channel->NextNotification(&n, 30));

    ASSERT_EQ(channel->Call("later", json::object(), &result), S_OK);
    EXPECT_TRUE(result.is_null());
    // 5000 ms is only an upper bound; the notification normally arrives about 50 ms after the
    // answer.
    ASSERT_TRUE(channel->NextNotification(&n, 5000));
    EXPECT_EQ(n["params"]["n"], 5);
    ASSERT_TRUE(channel->NextNotification(&n, 5000));
    EXPECT_EQ(n["params"]["n"], 6);

    // The request as the server saw it.
    json sent;
    ASSERT_EQ(channel->Call("echo", {{"class", "TavrixEngine"}}, &sent), S_OK);
    // Seen records HTTP requests only, so entry 0 is the upgrade itself, and it must have gone to
    // "/ws".
    EXPECT_EQ(server.Seen().at(0).target, "/ws");
  }
}

TEST(RpcChannelTest, ErrorsGiveTheirResult) {
  TestServer server(Transport::kUnix, NoHttp, Script);
  std::string why;
  auto channel = RpcChannel::Connect(server.endpoint(), &why);
  ASSERT_NE(channel, nullptr) << why;
  struct Case {
    const char* method;
    HRESULT hr;
    const char* message;
  } cases[] = {
      {"invoke", DISP_E_EXCEPTION, "Division by zero"},
      {"params", E_INVALIDARG, "Invalid params"},
      {"nodata", E_FAIL, "Method not found"},
      {"bare", E_ACCESSDENIED, "Access is denied."},
      {"noid", E_INVALIDARG, "Invalid Request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // The result is filled in beforehand so the test can show that a failed call leaves it as it
    // was.
    json result = "untouched", error;
    EXPECT_EQ(channel->Call(c.method, json::object(), &result, &error), c.hr);
    EXPECT_EQ(error["message"], c.message);
    EXPECT_EQ(result, "untouched");
  }
  // Error answers are ordinary replies, so none of them may close the channel.
  EXPECT_TRUE(channel->IsOpen());
}

TEST(RpcChannelTest, ALostConnectionEndsTheChannel) {
  for (const char* how : {"drop", "close"}) {
    SCOPED_TRACE(how);
    TestServer server(Transport::kUnix, NoHttp, Script);
    std::string why;
    auto channel = RpcChannel::Connect(server.endpoint(), &why);
    ASSERT_NE(channel, nullptr) << why;
    json result, error;
    EXPECT_EQ(channel->Call(how, json::object(), &result, &error), E_FAIL);
    EXPECT_EQ(error["code"], E_FAIL.code());
    // An rfind starting at position 0 returns 0 exactly when the message begins with the prefix.
    EXPECT_EQ(error["message"].get<std::string>().rfind("connection lost: ", 0), 0u) << error;
    EXPECT_FALSE(channel->IsOpen());
    // What arrived before the end is still there; then nothing, at once.
    json n;
    if (std::string(how) == "drop") {
      ASSERT_TRUE(channel->NextNotification(&n, 0));
      EXPECT_EQ(n["params"]["n"], 7);
    }
    EXPECT_FALSE(channel->NextNotification(&n, 60000));
    EXPECT_EQ(channel->Call("echo", json::object(), &result, &error), E_FAIL);
    // One seen request means the failed call after the loss made no new upgrade: the channel does
    // not reconnect.
    EXPECT_EQ(server.Seen().size(), 1u);
  }
}

TEST(RpcChannelTest, TheUpgradeCarriesTheToken) {
  // Over TCP the server's endpoint carries this token, so Connect sends it as a Bearer header.
  TestServer server(Transport::kTcp, NoHttp, Script, "s3cret");
  std::string why;
  int status = -1;
  auto channel = RpcChannel::Connect(server.endpoint(), &why, &status);
  ASSERT_NE(channel, nullptr) << why;
  json result;
  EXPECT_EQ(channel->Call("echo", 1, &result), S_OK);
  EXPECT_EQ(server.Seen().at(0).authorization, "Bearer s3cret");

  Endpoint wrong = server.endpoint();
  // With the token cleared, the upgrade gets 401; Connect must give null, report the status, and
  // put the server's error message into why.
  wrong.token = "";
  EXPECT_EQ(RpcChannel::Connect(wrong, &why, &status), nullptr);
  EXPECT_EQ(status, 401);
  EXPECT_EQ(why, "the server refused the WebSocket: 401 the token is wrong");
}

}  // namespace
}  // namespace tavrix::remote
