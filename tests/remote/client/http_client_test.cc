// The HTTP client against a scripted server, over a Unix socket and loopback
// TCP: requests on a kept connection, reconnecting, the token, event streams
// in pieces, and the reasons it gives when the server cannot be reached.
#include "remote/client/http_client.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "remote/client/rpc_channel.h"
#include "remote/client/test_server.h"

namespace tavrix::remote {
namespace {

using testing::HttpExchange;
using testing::TestServer;
using Transport = TestServer::Transport;
using Events = std::vector<std::pair<std::string, std::string>>;

// Each transport test runs once over each of these.
constexpr Transport kTransports[] = {Transport::kUnix, Transport::kTcp};
const char* Name(Transport t) { return t == Transport::kUnix ? "unix socket" : "tcp"; }

// A 20 ms wait, used between stream pieces and before a request that should meet a closed
// connection.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

// The routes of the request tests.
bool Routes(HttpExchange& x) {
  // Returning false makes the server close the connection after the answer; true keeps it open.
  const std::string target(x.request().target());
  if (target == "/echo") {
    // Echoes the request's Content-Type before the body, so a test sees which type the client
    // sent.
    x.Reply(200, std::string(x.request()[boost::beast::http::field::content_type]) + "|" +
                     x.request().body(),
            "text/plain");
    return true;
  }
  if (target == "/close") {  // says so, then closes
    x.Reply(200, "{}", "application/json", false);
    return false;
  }
  if (target == "/vanish") {  // closes without saying so, as an idle timeout does
    x.Reply(200, "{}");
    return false;
  }
  if (target == "/half") {  // dies in the middle of its answer
    // Declares 100 bytes of body but sends 5.
    x.Write("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"par");
    return false;
  }
  if (target == "/missing") {
    // A JSON error body under a 404, which Request still reports as a completed answer.
    x.Reply(404, R"({"error":{"code":-2147024809,"message":"no such controller"}})");
    return true;
  }
  x.Reply(200, R"({"version":"0.1.0"})");
  return true;
}

TEST(HttpClientTest, RequestsKeepOneConnectionAndReconnectWhenItCloses) {
  for (Transport t : kTransports) {
    SCOPED_TRACE(Name(t));
    TestServer server(t, Routes);
    HttpClient client(server.endpoint());
    HttpResult r;
    std::string why;

    ASSERT_TRUE(client.Request("GET", "/api/status", "", &r, &why)) << why;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, R"({"version":"0.1.0"})");
    EXPECT_EQ(r.contentType, "application/json");

    ASSERT_TRUE(client.Request("POST", "/echo", R"({"command":"x"})", &r, &why)) << why;
    EXPECT_EQ(r.body, R"(application/json|{"command":"x"})");
    ASSERT_TRUE(client.Request("GET", "/missing", "", &r, &why)) << why;
    EXPECT_EQ(r.status, 404);
    // Three answers, the 404 among them, came over one kept connection.
    EXPECT_EQ(server.Connections(), 1);

    // /close ends connection 1 openly, so /vanish goes on connection 2, which the server then
    // drops silently.
    ASSERT_TRUE(client.Request("GET", "/close", "", &r, &why)) << why;
    ASSERT_TRUE(client.Request("GET", "/vanish", "", &r, &why)) << why;
    EXPECT_EQ(server.Connections(), 2);
    Pause();  // the server has gone from the kept connection by now
    // The client finds the kept connection dead and opens connection 3 for the PUT.
    ASSERT_TRUE(client.Request("PUT", "/echo", "{\"value\":1}", &r, &why)) << why;
    EXPECT_EQ(r.body, "application/json|{\"value\":1}");
    EXPECT_EQ(server.Connections(), 3);

    // The PUT that met the vanished connection reached the server once, on
    // the new one.
    const auto seen = server.Seen();
    // Six requests in all (status, POST echo, missing, close, vanish and the PUT), so the PUT was
    // not sent twice.
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_EQ(seen[5].method, "PUT");
    EXPECT_EQ(seen[5].connection, 3);
  }
}

TEST(HttpClientTest, AnAnswerCutShortIsAFailureNotARetry) {
  for (Transport t : kTransports) {
    SCOPED_TRACE(Name(t));
    TestServer server(t, Routes);
    HttpClient client(server.endpoint());
    HttpResult r;
    std::string why;
    // The server hung up mid-body; the request fails instead of being resent, as the single logged
    // request shows.
    EXPECT_FALSE(client.Request("POST", "/half", "{}", &r, &why));
    // The reason begins with the endpoint's own description.
    EXPECT_EQ(why.rfind("the connection to " + server.endpoint().Describe() + " failed: ", 0), 0u)
        << why;
    EXPECT_EQ(server.Seen().size(), 1u);
    // The next request gets a new connection.
    ASSERT_TRUE(client.Request("GET", "/api/status", "", &r, &why)) << why;
    EXPECT_EQ(r.status, 200);
  }
}

TEST(HttpClientTest, TheTokenGoesOnlyOverTcp) {
  // A TCP server that expects the bearer token "s3cret"; a wrong token gets 401.
  TestServer tcp(Transport::kTcp, Routes, {}, "s3cret");
  HttpResult r;
  std::string why;
  {
    HttpClient client(tcp.endpoint());
    ASSERT_TRUE(client.Request("GET", "/api/status", "", &r, &why)) << why;
    EXPECT_EQ(r.status, 200);
    int status = 0;
    // Stream returns true for an answered request even with a 404, and gives the status through
    // its last argument.
    ASSERT_TRUE(client.Stream("/missing", 0, [](auto&, auto&) { return true; }, &why, &status))
        << why;
    EXPECT_EQ(status, 404);
  }
  Endpoint wrong = tcp.endpoint();
  wrong.token = "guess";
  HttpClient refused(wrong);
  // 401 is still an HTTP answer, so Request succeeds and the status carries the refusal.
  ASSERT_TRUE(refused.Request("GET", "/api/status", "", &r, &why)) << why;
  EXPECT_EQ(r.status, 401);
  auto seen = tcp.Seen();
  // Each request carried an Authorization header with its own endpoint's token.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].authorization, "Bearer s3cret");
  EXPECT_EQ(seen[1].authorization, "Bearer s3cret");
  EXPECT_EQ(seen[2].authorization, "Bearer guess");

  TestServer unix(Transport::kUnix, Routes);
  Endpoint withToken = unix.endpoint();
  withToken.token = "s3cret";
  HttpClient local(withToken);
  ASSERT_TRUE(local.Request("GET", "/api/status", "", &r, &why)) << why;
  // Over the Unix socket the token is left out even when the endpoint has one.
  EXPECT_EQ(unix.Seen().at(0).authorization, "");
}

// The stream of the event tests: `pieces` written with a pause after each.
bool StreamOf(HttpExchange& x, const std::string& head, const std::vector<std::string>& pieces) {
  // Writes the status line and headers, then each piece with a pause after it, so the pieces
  // arrive apart.
  x.Write(head);
  for (const std::string& piece : pieces) {
    x.Write(piece);
    Pause();
  }
  // Returning false closes the connection, which is what ends the until-close stream.
  return false;
}

std::string Chunk(const std::string& data) {
  char size[16];
  // The size line is hexadecimal, so a 26-byte piece starts with "1a" and CRLF.
  snprintf(size, sizeof size, "%zx\r\n", data.size());
  return size + data + "\r\n";
}

TEST(HttpClientTest, EventStreamsArriveInPieces) {
  const std::string chunked =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string untilClose =
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
  const Events events = {{"OnChangeItem", R"({"controller":"Line1","args":[{"name":"Temp"}]})"},
                         {"dropped", R"({"count":4})"},
                         {"OnChangeState", R"({"controller":"Line1","args":[3]})"}};
  // Pieces cut events mid-line and between \r and \n, mix \n and \r\n line ends, and begin with a
  // ": hello" comment that yields no event; the client must still produce the three events above.
  const std::vector<std::string> body = {
      ": hello\n\nevent: OnChangeItem\ndata: {\"controller\":\"Line1\",", "\"args\":[{\"name\":\"Temp\"}]}\n",
      "\nevent: dropped\r", "\ndata: {\"count\":4}\r\n\r\nevent: OnChangeState\ndata: {\"controller\":",
      "\"Line1\",\"args\":[3]}\n\n"};
  std::vector<std::string> chunks;
  for (const std::string& piece : body) chunks.push_back(Chunk(piece));
  // The zero-size chunk ends a chunked body.
  chunks.push_back("0\r\n\r\n");

  struct Case {
    const char* what;
    std::string head;
    std::vector<std::string> pieces;
  } cases[] = {{"chunked", chunked, chunks}, {"until the connection closes", untilClose, body}};
  for (Transport t : kTransports) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(Name(t)) + ", " + c.what);
      // Each server answers every request with the case's stream.
      TestServer server(t, [&](HttpExchange& x) { return StreamOf(x, c.head, c.pieces); });
      HttpClient client(server.endpoint());
      Events got;
      std::string why;
      int status = 0;
      ASSERT_TRUE(client.Stream("/api/events?controller=Line1", 0,
                                [&](const std::string& name, const std::string& data) {
                                  got.emplace_back(name, data);
                                  return true;
                                },
                                &why, &status))
          << why;
      EXPECT_EQ(status, 200);
      EXPECT_EQ(got, events);
      EXPECT_EQ(server.Seen().at(0).target, "/api/events?controller=Line1");
    }
  }
}

// A stream that never ends: an event, then keep-alive comments until the
// client goes (or 10 s pass).
bool Endless(HttpExchange& x) {
  x.Write("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
  x.Write(Chunk("data: 1\n\ndata: 2\n\ndata: 3\n\n"));
  // 500 pauses of 20 ms bound the stream at about 10 s; a failed write means the client has gone.
  for (int i = 0; i < 500; ++i) {
    Pause();
    if (!x.Write(Chunk(": keep-alive\n"))) break;
  }
  return false;
}

TEST(HttpClientTest, AStreamEndsWhenTheHandlerSaysSoOrTheTimeIsUp) {
  TestServer server(Transport::kUnix, Endless);
  HttpClient client(server.endpoint());
  std::string why;
  std::vector<std::string> got;
  // The handler returns false after its second event, so the third is not delivered, and Stream
  // still returns true.
  ASSERT_TRUE(client.Stream("/api/events", 0,
                            [&](const std::string&, const std::string& data) {
                              got.push_back(data);
                              return got.size() < 2;
                            },
                            &why));
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2"}));

  got.clear();
  const auto start = std::chrono::steady_clock::now();
  // A 300 ms limit with a handler that always continues: all three events arrive, then keep-alive
  // comments bring no events until the time is up.
  ASSERT_TRUE(client.Stream("/api/events", 300,
                            [&](const std::string&, const std::string& data) {
                              got.push_back(data);
                              return true;
                            },
                            &why));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_EQ(got, (std::vector<std::string>{"1", "2", "3"}));
}

// A Unix socket file that nobody listens on.
std::string StaleSocket(const std::filesystem::path& dir) {
  const std::string path = (dir / "stale.sock").string();
  // Binding creates the socket file; closing without listen leaves a file nobody accepts on, so
  // connects are refused.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  return path;
}

// A loopback port that nobody listens on.
std::string ClosedPortUrl() {
  std::string url;
  {
    // The url is taken from the server's endpoint, and the server ends with this scope.
    TestServer server(Transport::kTcp, Routes);
    url = server.endpoint().url;
  }
  return url;
}

TEST(HttpClientTest, AnUnreachableServerIsNamedWithTheReason) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("tavrix_unreachable_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string missing = (dir / "none.sock").string();
  const std::string stale = StaleSocket(dir);
  const std::string closed = ClosedPortUrl();
  // Each case must fail the same way for Request, Stream and RpcChannel::Connect, with the reason
  // naming the endpoint first; the 200-character path is more than sockaddr_un's sun_path holds.
  struct Case {
    Endpoint endpoint;
    std::string why;
  } cases[] = {
      {{missing, "", ""}, "cannot connect to " + missing + ": No such file or directory"},
      {{stale, "", ""}, "cannot connect to " + stale + ": Connection refused"},
      {{"", closed, "t"}, "cannot connect to " + closed + ": Connection refused"},
      {{"", "ftp://127.0.0.1:1", ""},
       "cannot connect to ftp://127.0.0.1:1: the url \"ftp://127.0.0.1:1\" does not start with http:// "
       "(only plain HTTP is supported)"},
      {{"/" + std::string(200, 'x'), "", ""},
       "cannot connect to /" + std::string(200, 'x') + ": the socket path is longer than the system allows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.endpoint.Describe());
    HttpClient client(c.endpoint);
    HttpResult r;
    std::string why;
    EXPECT_FALSE(client.Request("GET", "/api/status", "", &r, &why));
    EXPECT_EQ(why, c.why);
    why.clear();
    EXPECT_FALSE(client.Stream("/api/events", 0, [](auto&, auto&) { return true; }, &why));
    EXPECT_EQ(why, c.why);
    why.clear();
    int status = -1;
    EXPECT_EQ(RpcChannel::Connect(c.endpoint, &why, &status), nullptr);
    EXPECT_EQ(why, c.why);
    // No HTTP answer came, so the status is 0, replacing the -1 set before.
    EXPECT_EQ(status, 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavrix::remote
