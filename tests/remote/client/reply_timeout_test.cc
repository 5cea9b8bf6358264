// The reply timeout of both clients: a server that never answers ends a
// request, a stream's head, the WebSocket handshake and a call with the
// timeout's message; afterwards the HTTP client works again on a new
// connection and the channel stays closed, so that a late answer is never
// taken for another one; zero waits as long as it takes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "remote/client/http_client.h"
#include "remote/client/reply_timeout.h"
#include "remote/client/rpc_channel.h"
#include "remote/client/silent_server.h"
#include "remote/client/test_server.h"

namespace tavrix::remote {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::HttpExchange;
using testing::MustReturn;
using testing::SilentServer;
using testing::TestServer;
using testing::WsExchange;

constexpr auto kShort = 200ms;

TEST(ReplyTimeoutTest, TimeoutsAreNamedInSeconds) {
  struct Case {
    std::chrono::milliseconds timeout;
    const char* text;
  } cases[] = {{30000ms, "30 s"}, {200ms, "0.2 s"}, {1250ms, "1.25 s"},
               {50ms, "0.05 s"},  {1ms, "0.001 s"}, {61000ms, "61 s"}};
  for (const Case& c : cases) EXPECT_EQ(TimeoutText(c.timeout), c.text);
}

TEST(ReplyTimeoutTest, ASilentServerEndsEveryWaitWithTheTimeout) {
  struct Case {
    const char* what;
    // Runs against the endpoint; false with *why as the client said it.
    std::function<bool(const Endpoint&, std::string*)> run;
  } cases[] = {
      {"request",
       [](const Endpoint& e, std::string* why) {
         HttpClient client(e);
         client.SetReplyTimeout(kShort);
         HttpResult r;
         return client.Request("POST", "/api/execute", R"({"command":"Start"})", &r, why);
       }},
      {"stream head",
       [](const Endpoint& e, std::string* why) {
         HttpClient client(e);
         client.SetReplyTimeout(kShort);
         return client.Stream("/api/events", 0, [](auto&, auto&) { return true; }, why);
       }},
      {"websocket handshake",
       [](const Endpoint& e, std::string* why) {
         int status = -1;
         auto channel = RpcChannel::Connect(e, why, &status, kShort);
         EXPECT_EQ(status, 0);
         return channel != nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SilentServer server;
    std::string why;
    EXPECT_FALSE(MustReturn(c.what, [&] { return c.run(server.endpoint(), &why); }));
    EXPECT_EQ(why, "no answer from " + server.endpoint().socketPath + " within 0.2 s");
    EXPECT_GT(server.Received(), 0u);  // the wait was for the answer, not the connect
  }
}

// Answers after `delay`, on the same connection, as a stalled server that
// recovers does.
bool Late(HttpExchange& x, std::chrono::milliseconds delay) {
  if (x.request().target() == "/late") {
    std::this_thread::sleep_for(delay);
    x.Reply(200, R"({"late":true})");
    return true;
  }
  x.Reply(200, R"({"version":"0.1.0"})");
  return true;
}

TEST(ReplyTimeoutTest, AfterATimeoutTheHttpClientAsksAgainOnANewConnection) {
  TestServer server(TestServer::Transport::kUnix, [](HttpExchange& x) { return Late(x, 600ms); });
  HttpClient client(server.endpoint());
  client.SetReplyTimeout(kShort);
  HttpResult r;
  std::string why;
  EXPECT_FALSE(MustReturn("request", [&] { return client.Request("GET", "/late", "", &r, &why); }));
  EXPECT_EQ(why, "no answer from " + server.endpoint().socketPath + " within 0.2 s");

  // The late answer went to the dropped connection, not to this request.
  ASSERT_TRUE(client.Request("GET", "/api/status", "", &r, &why)) << why;
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"version":"0.1.0"})");
  EXPECT_EQ(server.Connections(), 2);

  // No limit: the slow answer is waited for.
  client.SetReplyTimeout(0ms);
  ASSERT_TRUE(client.Request("GET", "/late", "", &r, &why)) << why;
  EXPECT_EQ(r.body, R"({"late":true})");
}

TEST(ReplyTimeoutTest, EventsMayComeLaterThanTheReplyTimeout) {
  TestServer server(TestServer::Transport::kUnix, [](HttpExchange& x) {
    x.Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n");
    std::this_thread::sleep_for(500ms);
    x.Write("data: 1\n\n");
    return false;
  });
  HttpClient client(server.endpoint());
  client.SetReplyTimeout(kShort);
  std::string why;
  std::vector<std::string> got;
  ASSERT_TRUE(client.Stream("/api/events", 0,
                            [&](const std::string&, const std::string& data) {
                              got.push_back(data);
                              return true;
                            },
                            &why))
      << why;
  EXPECT_EQ(got, std::vector<std::string>{"1"});
}

// "slow" is answered after 600 ms, "silent" never, the rest at once.
void SlowScript(const json& req, WsExchange& ws) {
  const std::string method = req["method"];
  if (method == "silent") return;
  if (method == "slow") std::this_thread::sleep_for(600ms);
  ws.Send({{"jsonrpc", "2.0"}, {"id", req["id"]}, {"result", method}});
}

bool NoHttp(HttpExchange& x) {
  x.Reply(404, "{}");
  return false;
}

TEST(ReplyTimeoutTest, ACallWithoutAnswerFailsAndClosesTheChannel) {
  for (const char* method : {"silent", "slow"}) {
    SCOPED_TRACE(method);
    TestServer server(TestServer::Transport::kUnix, NoHttp, SlowScript);
    std::string why;
    auto channel = RpcChannel::Connect(server.endpoint(), &why, nullptr, kShort);
    ASSERT_NE(channel, nullptr) << why;
    json result;
    ASSERT_EQ(channel->Call("quick", json::object(), &result), S_OK);
    EXPECT_EQ(result, "quick");

    json error;
    EXPECT_EQ(MustReturn("call", [&] { return channel->Call(method, json::object(), &result, &error); }),
              RPC_E_TIMEOUT);
    EXPECT_EQ(error, (json{{"code", RPC_E_TIMEOUT.code()}, {"message", "no answer within 0.2 s"}}));
    EXPECT_FALSE(channel->IsOpen());

    // Even once the late answer has come, nothing is read as the next
    // call's answer: the channel is closed.
    if (std::string(method) == "slow") std::this_thread::sleep_for(700ms);
    EXPECT_EQ(channel->Call("quick", json::object(), &result, &error), E_FAIL);
    EXPECT_EQ(error["message"], "connection lost: no answer within 0.2 s");
  }
}

TEST(ReplyTimeoutTest, ACallWithoutLimitWaitsForTheAnswer) {
  TestServer server(TestServer::Transport::kUnix, NoHttp, SlowScript);
  std::string why;
  auto channel = RpcChannel::Connect(server.endpoint(), &why, nullptr, kShort);
  ASSERT_NE(channel, nullptr) << why;
  channel->SetReplyTimeout(0ms);
  json result;
  ASSERT_EQ(channel->Call("slow", json::object(), &result), S_OK);
  EXPECT_EQ(result, "slow");
  EXPECT_TRUE(channel->IsOpen());
}

}  // namespace
}  // namespace tavrix::remote
