// The listener on real sockets, without an engine: the socket file, the
// token of the TCP listener, the size and connection limits, paths and
// methods, and the history table read through its prepared query.
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "remote/server/remote_server.h"
#include "remote/server/test_client.h"

namespace tavrix::remote {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::Endpoint;
using test::Get;
using test::Reply;
using test::Request;

template <typename F>
bool WaitUntil(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The body of an error answer: {"error":{...}} and nothing else.
void ExpectErrorBody(const Reply& r, int status) {
  EXPECT_EQ(r.status, status) << r.body;
  const json j = r.Json();
  ASSERT_TRUE(j.is_object()) << r.body;
  EXPECT_EQ(j.size(), 1u) << r.body;
  ASSERT_TRUE(j.contains("error")) << r.body;
  for (const char* key : {"code", "hresult", "name", "message"}) {
    EXPECT_TRUE(j["error"].contains(key)) << key << " in " << r.body;
  }
  EXPECT_EQ(r.headers.at("Content-Type"), "application/json");
}

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("tavrix_listener_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "www");
    std::ofstream(dir_ / "www" / "index.html") << "<html>Tavrix</html>";
    std::ofstream(dir_ / "www" / "app.js") << "let x = 1;";
    std::ofstream(dir_ / "secret.txt") << "outside the root";
  }
  void TearDown() override {
    for (auto& s : servers_) s.reset();
    fs::remove_all(dir_);
  }

  // A folder that does not exist yet: the server makes it.
  std::string SocketPath() const { return (dir_ / "run" / "tavrix.sock").string(); }

  RemoteServerOptions Options() const {
    RemoteServerOptions o;
    o.socketPath = SocketPath();
    o.webRoot = (dir_ / "www").string();
    o.workerThreads = 2;
    o.create = [](std::string_view, Ref<IDispatch>*) { return HRESULT(E_FAIL); };
    return o;
  }

  // Opens and starts a server; its Open result.
  HRESULT Start(RemoteServerOptions o, std::string* why = nullptr) {
    std::unique_ptr<RemoteServer> server;
    const HRESULT hr = RemoteServer::Open(std::move(o), &server, why);
    if (hr.succeeded()) {
      server->Start();
      servers_.push_back(std::move(server));
    }
    return hr;
  }
  RemoteServer& server() { return *servers_.back(); }

  Endpoint Unix() const { return Endpoint{SocketPath(), 0, ""}; }
  Endpoint Tcp(const std::string& token) { return Endpoint{"", server().tcpPort(), token}; }

  fs::path dir_;
  std::vector<std::unique_ptr<RemoteServer>> servers_;
};

TEST_F(ListenerTest, TheSocketFileIsPrivateToItsGroupAndGoesOnStop) {
  ASSERT_EQ(Start(Options()), S_OK);
  struct stat st{};
  ASSERT_EQ(::stat(SocketPath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0660u);
  EXPECT_EQ(server().socketPath(), SocketPath());
  EXPECT_EQ(server().tcpPort(), 0);  // no TCP without RpcListen

  const Reply r = Get(Unix(), "/app.js");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "let x = 1;");
  EXPECT_EQ(r.headers.at("Content-Type"), "text/javascript; charset=utf-8");
  EXPECT_EQ(Get(Unix(), "/").body, "<html>Tavrix</html>");

  server().Stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(SocketPath())));
}

TEST_F(ListenerTest, ASocketInUseRefusesTheStartAndAStaleOneIsReplaced) {
  ASSERT_EQ(Start(Options()), S_OK);
  std::string why;
  EXPECT_EQ(Start(Options(), &why), ResultFromErrno(EADDRINUSE));
  EXPECT_NE(why.find(SocketPath()), std::string::npos) << why;
  // The running server keeps its socket.
  EXPECT_EQ(Get(Unix(), "/app.js").status, 200);
  servers_.clear();

  // A socket file nobody listens on, as a killed server leaves it.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, SocketPath().c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);
  }
  ASSERT_TRUE(fs::is_socket(SocketPath()));
  ASSERT_EQ(Start(Options()), S_OK);
  EXPECT_EQ(Get(Unix(), "/app.js").status, 200);
  servers_.clear();

  // Any other file in its place stays as it is; the server runs without the
  // socket.
  std::ofstream(SocketPath()) << "keep me";
  EXPECT_EQ(Start(Options(), &why), S_FALSE);
  EXPECT_NE(why.find("not a socket"), std::string::npos) << why;
  EXPECT_EQ(server().socketPath(), "");
  server().Stop();
  std::ifstream in(SocketPath());
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
}

TEST_F(ListenerTest, TcpNeedsTheExactTokenOnEveryRequest) {
  RemoteServerOptions o = Options();
  o.listen = "127.0.0.1:0";
  o.token = "s3cret";
  ASSERT_EQ(Start(o), S_OK);
  ASSERT_NE(server().tcpPort(), 0);

  struct Case {
    const char* token;
    int status;
  } cases[] = {{"", 401}, {"wrong", 401}, {"s3cre", 401}, {"s3cret", 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    for (const char* path : {"/api/status", "/api/nothing", "/metrics"}) {
      const Reply r = Get(Tcp(c.token), path);
      if (c.status == 401) {
        ExpectErrorBody(r, 401);
        EXPECT_EQ(r.headers.at("WWW-Authenticate"), "Bearer");
      } else {
        EXPECT_NE(r.status, 401) << path;
      }
    }
  }
  // The web view's files are what a browser loads before its page can send
  // the token: they need none.
  for (const char* path : {"/", "/app.js"}) {
    EXPECT_EQ(Get(Tcp(""), path).status, 200) << path;
  }
  // The WebSocket upgrade needs it.
  EXPECT_THROW(test::WsClient ws(Tcp("wrong")), boost::system::system_error);
  test::WsClient ws(Tcp("s3cret"));
  // The Unix socket's own access control is its file mode: no token there.
  EXPECT_EQ(Get(Unix(), "/app.js").status, 200);
}

TEST_F(ListenerTest, ALoopbackListenerWithoutATokenServesWithoutOne) {
  RemoteServerOptions o = Options();
  o.listen = "127.0.0.1:0";
  ASSERT_EQ(Start(o), S_OK);
  // Past the token check: an unknown API path is "not found", not 401.
  EXPECT_EQ(Get(Tcp(""), "/api/nothing").status, 404);
  EXPECT_EQ(Get(Tcp("anything"), "/api/nothing").status, 404);
}

TEST_F(ListenerTest, ATcpAddressIsCheckedBeforeAnythingIsBound) {
  struct Case {
    const char* listen;
    const char* token;
    HRESULT result;
  } cases[] = {
      {"0.0.0.0:0", "", E_ACCESSDENIED},
      {"[::]:0", "", E_ACCESSDENIED},
      {"127.0.0.1", "", E_INVALIDARG},
      {"example.org:80", "t", E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listen);
    RemoteServerOptions o = Options();
    o.listen = c.listen;
    o.token = c.token;
    std::string why;
    EXPECT_EQ(Start(o, &why), c.result);
    EXPECT_NE(why.find(c.listen), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(fs::symlink_status(SocketPath())));
  }
  // A port in use refuses the start and leaves no socket file behind.
  RemoteServerOptions first = Options();
  first.listen = "127.0.0.1:0";
  ASSERT_EQ(Start(first), S_OK);
  RemoteServerOptions second = Options();
  second.socketPath = (dir_ / "run" / "second.sock").string();
  second.listen = "127.0.0.1:" + std::to_string(server().tcpPort());
  EXPECT_EQ(Start(second), ResultFromErrno(EADDRINUSE));
  EXPECT_FALSE(fs::exists(fs::symlink_status(second.socketPath)));
}

TEST_F(ListenerTest, BodiesAndMessagesOverTheLimitAreRefused) {
  ASSERT_EQ(Start(Options()), S_OK);
  const size_t limit = 1u << 20;
  // A body of exactly the limit is read (and refused for what it says).
  std::string atLimit = "{" + std::string(limit - 2, ' ') + "}";
  ExpectErrorBody(Request(Unix(), test::http::verb::post, "/api/execute", atLimit), 400);
  // One byte more is refused for its size, before the body is read.
  const std::string head =
      "POST /api/execute HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
      "Content-Length: " + std::to_string(limit + 1) + "\r\n\r\n";
  const std::string answer = test::RawExchange(Unix(), head + std::string(limit + 1, ' '));
  EXPECT_EQ(answer.rfind("HTTP/1.1 413", 0), 0u) << answer.substr(0, 200);
  EXPECT_NE(answer.find("\"error\""), std::string::npos);
  // A client that waits for leave to send its body gets it first.
  const std::string asking =
      "POST /api/execute HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nConnection: close\r\n"
      "Content-Length: 2\r\n\r\n{}";
  const std::string asked = test::RawExchange(Unix(), asking);
  EXPECT_EQ(asked.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 400", 0), 0u) << asked;
  // So is a header too large to be one.
  const std::string bigHeader = "GET /app.js HTTP/1.1\r\nHost: x\r\nX-Fill: " +
                                std::string(64 * 1024, 'a') + "\r\n\r\n";
  EXPECT_EQ(test::RawExchange(Unix(), bigHeader).rfind("HTTP/1.1 413", 0), 0u);

  // A WebSocket message over the limit closes the socket with 1009 (too big).
  test::WsClient ws(Unix());
  ws.Send(std::string(limit + 1, ' '));
  EXPECT_FALSE(ws.Receive().has_value());
  EXPECT_EQ(ws.closeReason().code, test::websocket::close_code::too_big);
}

TEST_F(ListenerTest, ConnectionsPastTheLimitAreAnswered503AndClosed) {
  RemoteServerOptions o = Options();
  o.maxConnections = 2;
  ASSERT_EQ(Start(o), S_OK);
  // Two kept connections, each proven open by a request.
  test::net::io_context io;
  std::vector<test::Socket> kept;
  test::beast::flat_buffer buffer;
  for (int i = 0; i < 2; ++i) {
    kept.push_back(test::Connect(io, Unix()));
    test::http::write(kept.back(), test::MakeRequest(Unix(), test::http::verb::get, "/app.js", ""));
    EXPECT_EQ(test::ReadReply(io, kept.back(), buffer).status, 200);
  }
  EXPECT_EQ(server().connections(), 2u);
  const Reply refused = Get(Unix(), "/app.js");
  ExpectErrorBody(refused, 503);
  EXPECT_NE(refused.Json()["error"]["message"].get<std::string>().find("2"), std::string::npos);

  // One closed, a new one is served.
  kept.pop_back();
  EXPECT_TRUE(WaitUntil([&] { return Get(Unix(), "/app.js").status == 200; }));
}

// A WebSocket client that answers pings stays however long it says nothing;
// one that reads nothing (so answers no ping) is closed after the idle time.
TEST_F(ListenerTest, AnIdleWebSocketIsPingedAndClosedOnlyWhenItDoesNotAnswer) {
  RemoteServerOptions o = Options();
  o.idleTimeout = std::chrono::milliseconds(400);
  ASSERT_EQ(Start(o), S_OK);
  auto silent = std::make_unique<test::WsClient>(Unix());
  test::WsClient live(Unix());
  // Reading is what answers the pings: the live client waits for a message
  // that never comes until the server stops.
  std::thread reader([&] { (void)live.Receive(); });
  EXPECT_EQ(server().connections(), 2u);
  EXPECT_TRUE(WaitUntil([&] { return server().connections() == 1; }))
      << "the client that answers no ping is closed";
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // three more idle times
  EXPECT_EQ(server().connections(), 1u) << "the client that answers pings stays";
  servers_.clear();
  reader.join();
}

TEST_F(ListenerTest, PathsAndMethodsOutsideTheApiAreRefusedByName) {
  ASSERT_EQ(Start(Options()), S_OK);
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* allow;  // the Allow header of a 405
  } cases[] = {
      {"GET", "/api/nothing", 404, nullptr},
      {"GET", "/nothing.js", 404, nullptr},
      {"GET", "/lib/dygraphs/none.js", 404, nullptr},
      {"GET", "/../secret.txt", 400, nullptr},
      {"GET", "/%2e%2e/secret.txt", 400, nullptr},
      {"GET", "/lib/%2E%2E/%2E%2E/secret.txt", 400, nullptr},
      {"GET", "/a%zz", 400, nullptr},
      {"GET", "/ws", 400, nullptr},  // without the upgrade
      {"PUT", "/app.js", 405, "GET"},
      {"POST", "/api/status", 405, "GET"},
      {"GET", "/api/execute", 405, "POST"},
      {"DELETE", "/api/controllers/L1/items/T", 405, "GET, PUT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const std::string answer = test::RawExchange(
        Unix(), std::string(c.method) + " " + c.target +
                    " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 " + std::to_string(c.status));
    EXPECT_NE(answer.find("{\"error\":{"), std::string::npos) << answer;
    if (c.allow != nullptr) {
      EXPECT_NE(answer.find(std::string("Allow: ") + c.allow + "\r\n"), std::string::npos)
          << answer;
    }
  }
  // HEAD: the head of the GET, with its length and without its body.
  const std::string head = test::RawExchange(
      Unix(), "HEAD /app.js HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: 10\r\n"), std::string::npos) << head;
  EXPECT_EQ(head.substr(head.size() - 4), "\r\n\r\n") << head;
  // Not HTTP at all.
  EXPECT_EQ(test::RawExchange(Unix(), "HELLO\r\n\r\n").rfind("HTTP/1.1 400", 0), 0u);
  // The engine behind the API is not there: the API says so, nothing hangs.
  ExpectErrorBody(Get(Unix(), "/api/status"), 503);
  ExpectErrorBody(Get(Unix(), "/api/controllers"), 503);
}

class HistoryListenerTest : public ListenerTest {
 protected:
  void CreateTable() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
    std::ifstream schema(TAVRIX_HISTORY_SCHEMA);
    std::stringstream text;
    text << schema.rdbuf();
    // Rows out of time order, of other items, a current-value row (flags 1).
    text << "INSERT INTO TavrixHistory VALUES "
            "('Press','Temp','3,20',3,'2026-05-01 10:00:02.000000',250000,0),"
            "('Press','Temp','3,10',3,'2026-05-01 10:00:01.000000',0,0),"
            "('Press','Temp','5,20.5',5,'2026-05-01 10:00:03.000000',999999,0),"
            "('Press','Temp','8,hot',8,'2026-05-01 10:00:04.000000',7,0),"
            "('Press','Temp','2,7',2,'2026-05-01 10:00:05.000000',0,0),"
            "('Press','Temp','3,99',3,'2026-05-01 10:00:09.000000',0,1),"
            "('Press','Other','3,1',3,'2026-05-01 10:00:01.000000',0,0),"
            "('Line2','Temp','3,1',3,'2026-05-01 10:00:01.000000',0,0);";
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, text.str().c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_close(db);
  }
  std::string database() const { return (dir_ / "history.db").string(); }

  RemoteServerOptions WithHistory(const std::string& table = "TavrixHistory") {
    RemoteServerOptions o = Options();
    o.historyTable = [this, table](HistoryTable* out, std::string*) {
      out->connectionString = "Provider=SQLite;Data Source=" + database();
      out->table = table;
      return HRESULT(S_OK);
    };
    return o;
  }

  // The rows' times and values of a history query.
  std::vector<std::pair<std::string, json>> Rows(const std::string& query) {
    const Reply r = Get(Unix(), "/api/history?" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    std::vector<std::pair<std::string, json>> rows;
    const json body = r.Json();
    for (const json& row : body["rows"]) rows.emplace_back(row["time"], row["value"]);
    return rows;
  }
};

TEST_F(HistoryListenerTest, RowsOfOneItemComeOldestFirstWithTheirValues) {
  CreateTable();
  ASSERT_EQ(Start(WithHistory()), S_OK);
  using Row = std::pair<std::string, json>;
  const std::vector<Row> all = Rows("controller=Press&item=Temp");
  const std::vector<Row> expected = {
      {"2026-05-01 10:00:01.000000", 10},
      {"2026-05-01 10:00:02.250000", 20},
      {"2026-05-01 10:00:03.999999", 20.5},
      {"2026-05-01 10:00:04.000007", "hot"},
      {"2026-05-01 10:00:05.000000", json{{"$vt", 2}, {"text", "7"}}},
  };
  EXPECT_EQ(all, expected);

  EXPECT_EQ(Rows("controller=Press&item=Temp&from=2026-05-01%2010:00:02&to=2026-05-01+10:00:04"),
            (std::vector<Row>{expected[1], expected[2], expected[3]}));
  EXPECT_EQ(Rows("controller=Press&item=Temp&limit=2"),
            (std::vector<Row>{expected[0], expected[1]}));
  EXPECT_EQ(Rows("controller=Press&item=Nothing"), std::vector<Row>{});
  // A name that would end the statement early is only a value.
  EXPECT_EQ(Rows("controller=Press'%20OR%20'1'='1&item=Temp"), std::vector<Row>{});

  ExpectErrorBody(Get(Unix(), "/api/history?controller=Press"), 400);
  ExpectErrorBody(Get(Unix(), "/api/history?controller=Press&item=Temp&limit=0"), 400);
  ExpectErrorBody(Get(Unix(), "/api/history?controller=Press&item=Temp&from=soon"), 400);
}

TEST_F(HistoryListenerTest, DescendingOrderGivesTheNewestRowsOfTheWindowNewestFirst) {
  CreateTable();
  // A second row in the same whole second as the newest: only its microsecond
  // column tells the two apart.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO TavrixHistory VALUES "
                         "('Press','Temp','3,30',3,'2026-05-01 10:00:05.000000',500000,0);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(Start(WithHistory()), S_OK);
  using Row = std::pair<std::string, json>;
  const Row r1{"2026-05-01 10:00:01.000000", 10};
  const Row r2{"2026-05-01 10:00:02.250000", 20};
  const Row r3{"2026-05-01 10:00:03.999999", 20.5};
  const Row r4{"2026-05-01 10:00:04.000007", "hot"};
  const Row r5{"2026-05-01 10:00:05.000000", json{{"$vt", 2}, {"text", "7"}}};
  const Row r6{"2026-05-01 10:00:05.500000", 30};
  const std::string item = "controller=Press&item=Temp";
  const std::string window = "&from=2026-05-01+10:00:01.5&to=2026-05-01+10:00:04.5";
  const struct {
    std::string query;
    std::vector<Row> rows;
  } cases[] = {
      {item + "&order=desc", {r6, r5, r4, r3, r2, r1}},
      {item + "&order=desc&limit=3", {r6, r5, r4}},
      // A window holding more rows than the limit: its end, not its start.
      {item + window + "&order=desc&limit=2", {r4, r3}},
      {item + window + "&order=asc&limit=2", {r2, r3}},
      {item + window + "&limit=2", {r2, r3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(Rows(c.query), c.rows);
  }

  const Reply bad = Get(Unix(), "/api/history?" + item + "&order=newest");
  ExpectErrorBody(bad, 400);
  const std::string message = bad.Json()["error"]["message"];
  EXPECT_NE(message.find("\"order\" must be \"asc\" or \"desc\""), std::string::npos)
      << message;
  EXPECT_NE(message.find("newest"), std::string::npos) << message;
}

TEST_F(HistoryListenerTest, AMissingDatabaseOrTableIsAnErrorNamingIt) {
  // No history database configured.
  RemoteServerOptions none = Options();
  none.historyTable = [](HistoryTable*, std::string* why) {
    *why = "the project has no history database";
    return HRESULT(TVX_E_FILE_NOT_FOUND);
  };
  ASSERT_EQ(Start(none), S_OK);
  const Reply r = Get(Unix(), "/api/history?controller=Press&item=Temp");
  ExpectErrorBody(r, 404);
  EXPECT_EQ(r.Json()["error"]["message"], "the project has no history database");
  servers_.clear();

  CreateTable();
  ASSERT_EQ(Start(WithHistory("NoSuchTable")), S_OK);
  ExpectErrorBody(Get(Unix(), "/api/history?controller=Press&item=Temp"), 500);
}

}  // namespace
}  // namespace tavrix::remote
