// The listener's rules that need no network: addresses, the token check,
// request targets and routes, the web root's files, the history query's
// parameters, the metrics text and the worker pool.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "remote/server/api_routes.h"
#include "remote/server/bearer_auth.h"
#include "remote/server/history_query.h"
#include "remote/server/listen_address.h"
#include "remote/server/metrics.h"
#include "remote/server/prometheus_text.h"
#include "remote/server/request_pump.h"
#include "remote/server/request_target.h"
#include "remote/server/static_files.h"
#include "remote/server/worker_pool.h"

namespace tavrix::remote {
namespace {

namespace fs = std::filesystem;

TEST(ListenAddressTest, ReadsHostAndPortAndKnowsLoopback) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:8470", true, "127.0.0.1", 8470, true},
      {"127.8.9.10:0", true, "127.8.9.10", 0, true},
      {"localhost:80", true, "127.0.0.1", 80, true},
      {"[::1]:8470", true, "::1", 8470, true},
      {"[::ffff:127.0.0.1]:1", true, "::ffff:127.0.0.1", 1, true},
      {"0.0.0.0:8470", true, "0.0.0.0", 8470, false},
      {"192.168.1.5:65535", true, "192.168.1.5", 65535, false},
      {"[::]:8470", true, "::", 8470, false},
      {"127.0.0.1", false, "", 0, false},
      {"127.0.0.1:", false, "", 0, false},
      {"127.0.0.1:65536", false, "", 0, false},
      {"127.0.0.1:84x0", false, "", 0, false},
      {"::1:8470", false, "", 0, false},  // IPv6 needs its brackets
      {"example.org:80", false, "", 0, false},
      {":8470", false, "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ListenAddress a;
    std::string why;
    const HRESULT hr = ParseListenAddress(c.text, &a, &why);
    // A refused address must return E_INVALIDARG with a reason naming RpcListen; host, port and
    // loopback are checked only for accepted ones.
    EXPECT_EQ(hr, c.ok ? S_OK : E_INVALIDARG);
    if (!c.ok) {
      EXPECT_NE(why.find("RpcListen"), std::string::npos) << why;
      continue;
    }
    EXPECT_EQ(a.host, c.host);
    EXPECT_EQ(a.port, c.port);
    EXPECT_EQ(IsLoopbackAddress(a.host), c.loopback);
  }
}

// The scheme word is matched in any case, but the token must match exactly: a missing or extra
// character, a trailing space, a changed letter's case or a doubled space after the scheme all
// fail.
TEST(BearerAuthTest, OnlyTheExactTokenPasses) {
  struct Case {
    const char* header;
    bool ok;
  } cases[] = {
      {"Bearer s3cret", true},
      {"bearer s3cret", true},
      {"BEARER s3cret", true},
      {"Bearer s3cre", false},
      {"Bearer s3cret ", false},
      {"Bearer S3cret", false},
      {"Bearer  s3cret", false},
      {"Basic s3cret", false},
      {"s3cret", false},
      {"Bearer", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BearerTokenMatches(c.header, "s3cret"), c.ok) << c.header;
  }
  // No token configured: nothing passes, not even an empty bearer.
  EXPECT_FALSE(BearerTokenMatches("Bearer ", ""));
  // ConstantTimeEquals reports equality only for equal length and equal bytes, so "abc" against
  // "abcd" fails in both orders, and an embedded NUL in a three-byte string counts as a differing
  // byte instead of ending the string.
  EXPECT_TRUE(ConstantTimeEquals("", ""));
  EXPECT_TRUE(ConstantTimeEquals("abc", "abc"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abd"));
  EXPECT_FALSE(ConstantTimeEquals("abc", "abcd"));
  EXPECT_FALSE(ConstantTimeEquals("abcd", "abc"));
  EXPECT_FALSE(ConstantTimeEquals(std::string("a\0c", 3), "abc"));
}

// Each case gives a target, the route MatchRoute must pick, the percent-decoded controller and
// item it extracts, and the route's Allow list; "a%2Fb" becomes the single item "a/b", so decoding
// happens after the path is split into segments.
TEST(RequestTargetTest, SplitsDecodesAndRoutes) {
  struct Case {
    const char* target;
    ApiRoute route;
    const char* controller;
    const char* item;
    const char* allow;
  } cases[] = {
      {"/api/status", ApiRoute::kStatus, "", "", "GET"},
      {"/api/controllers", ApiRoute::kControllers, "", "", "GET"},
      {"/api/controllers/", ApiRoute::kControllers, "", "", "GET"},
      {"/api/controllers/Line%201", ApiRoute::kController, "Line 1", "", "GET"},
      {"/api/controllers/L1/items", ApiRoute::kItems, "L1", "", "GET"},
      {"/api/controllers/L1/items/a%2Fb", ApiRoute::kItem, "L1", "a/b", "GET, PUT"},
      {"/api/controllers/L1/items/%2Atemp", ApiRoute::kItem, "L1", "*temp", "GET, PUT"},
      {"/api/controllers/L1/execute", ApiRoute::kControllerExecute, "L1", "", "POST"},
      {"/api/execute", ApiRoute::kEngineExecute, "", "", "POST"},
      {"/api/history?controller=L1&item=T", ApiRoute::kHistory, "", "", "GET"},
      {"/api/events?controller=L1", ApiRoute::kEvents, "", "", "GET"},
      {"/metrics", ApiRoute::kMetrics, "", "", "GET"},
      {"/ws", ApiRoute::kWebSocket, "", "", "GET"},
      {"/lib/dygraphs/dygraph.min.js", ApiRoute::kDygraphsFile, "", "", "GET"},
      {"/", ApiRoute::kWebFile, "", "", "GET"},
      {"/app.js", ApiRoute::kWebFile, "", "", "GET"},
      {"/api", ApiRoute::kNotFound, "", "", "GET"},
      {"/api/nothing", ApiRoute::kNotFound, "", "", "GET"},
      {"/api/controllers/L1/items/T/more", ApiRoute::kNotFound, "L1", "T", "GET"},
      {"/api/controllers/L1/other", ApiRoute::kNotFound, "L1", "", "GET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    RequestTarget t;
    ASSERT_EQ(ParseRequestTarget(c.target, &t, nullptr), S_OK);
    // The query is split off before routing, so "/api/history?controller=L1&item=T" still matches
    // kHistory; unknown paths below a controller come back as kNotFound yet keep the controller
    // and item they named.
    const RouteMatch m = MatchRoute(t);
    EXPECT_EQ(m.route, c.route);
    EXPECT_EQ(m.controller, c.controller);
    EXPECT_EQ(m.item, c.item);
    EXPECT_EQ(m.allow, c.allow);
  }
  // "+" decodes to a space and "%3D" to "=", an empty value stays as an empty entry, and a
  // repeated key keeps its last value, so item ends as "y" rather than "x=1".
  RequestTarget t;
  ASSERT_EQ(ParseRequestTarget("/api/history?controller=A+B&item=x%3D1&from=&item=y", &t, nullptr),
            S_OK);
  EXPECT_EQ(t.query["controller"], "A B");
  EXPECT_EQ(t.query["item"], "y");  // the last one wins
  EXPECT_EQ(t.query["from"], "");
  // MethodAllowed matches whole entries of the comma-separated list, so "GE" fails although it is
  // a prefix of "GET".
  RouteMatch m;
  m.allow = "GET, PUT";
  EXPECT_TRUE(MethodAllowed(m, "PUT"));
  EXPECT_FALSE(MethodAllowed(m, "POST"));
  EXPECT_FALSE(MethodAllowed(m, "GE"));

  // Each must fail with E_INVALIDARG and a reason: a relative or empty target, an empty segment
  // from a double slash, a bad or truncated escape, an escape decoding to NUL, a dangling "%" in
  // the query, and an absolute URL with scheme and host.
  for (const char* bad : {"api/status", "", "/api//status", "/a%zz", "/a%4", "/a%00b",
                          "/x?y=%", "http://host/api/status"}) {
    std::string why;
    EXPECT_EQ(ParseRequestTarget(bad, &t, &why), E_INVALIDARG) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// The fixture builds a web root "www" inside a directory named by the process id, with a file one
// level above the root, one symlink from the root leading out to it and another pointing at a file
// inside.
class StaticFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("tavrix_static_" + std::to_string(getpid()));
    // Clearing first removes anything an earlier run left under the same name, so
    // create_directories and create_symlink start from nothing.
    fs::remove_all(base_);
    fs::create_directories(root() / "lib");
    Write(root() / "index.html", "<html></html>");
    Write(root() / "app.js", "x");
    Write(root() / "lib" / "a.css", "y");
    Write(root() / ".hidden", "h");
    Write(base_ / "secret.txt", "outside");
    fs::create_symlink(base_ / "secret.txt", root() / "leak.txt");
    fs::create_symlink(root() / "app.js", root() / "alias.js");
  }
  void TearDown() override { fs::remove_all(base_); }
  static void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  fs::path root() const { return base_ / "www"; }

  fs::path base_;
};

// An empty segment list resolves to index.html, and results are compared after fs::canonical, so
// "alias.js" must come back as the real app.js; a link whose target lies outside, a directory, a
// missing file and a dot-file are all not found, while "." or ".." or a segment hiding a path with
// "/" or "\\" is E_INVALIDARG.
TEST_F(StaticFilesTest, ServesOnlyRegularFilesInsideTheRoot) {
  struct Case {
    std::vector<std::string> segments;
    HRESULT result;
    const char* file;  // relative to the root
  } cases[] = {
      {{}, S_OK, "index.html"},
      {{"app.js"}, S_OK, "app.js"},
      {{"lib", "a.css"}, S_OK, "lib/a.css"},
      {{"alias.js"}, S_OK, "app.js"},  // a link that stays inside
      {{"leak.txt"}, TVX_E_FILE_NOT_FOUND, ""},  // a link that leads out
      {{"lib"}, TVX_E_FILE_NOT_FOUND, ""},
      {{"missing.js"}, TVX_E_FILE_NOT_FOUND, ""},
      {{".hidden"}, TVX_E_FILE_NOT_FOUND, ""},
      {{".."}, E_INVALIDARG, ""},
      {{"lib", "..", "..", "secret.txt"}, E_INVALIDARG, ""},
      {{"."}, E_INVALIDARG, ""},
      {{"a/../../secret.txt"}, E_INVALIDARG, ""},
      {{"..\\secret.txt"}, E_INVALIDARG, ""},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& s : c.segments) trace += "/" + s;
    SCOPED_TRACE(trace);
    fs::path out;
    EXPECT_EQ(ResolveStaticFile(root(), c.segments, &out), c.result);
    if (c.result == S_OK) {
      EXPECT_EQ(out, fs::canonical(root() / c.file));
    }
  }
  fs::path out;
  // A root that does not exist reports not found, not an invalid argument.
  EXPECT_EQ(ResolveStaticFile(base_ / "none", {}, &out), TVX_E_FILE_NOT_FOUND);

  // ContentTypeOf goes by the extension alone, in any case ("app.JS") and ignoring directories,
  // with application/octet-stream when there is none.
  EXPECT_EQ(ContentTypeOf("a/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(ContentTypeOf("app.JS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(ContentTypeOf("style.css"), "text/css; charset=utf-8");
  EXPECT_EQ(ContentTypeOf("blob"), "application/octet-stream");
  std::string text;
  ASSERT_EQ(ReadStaticFile(root() / "app.js", &text), S_OK);
  EXPECT_EQ(text, "x");
}

// With only controller and item the request gets the default limit, oldest-first order and no time
// bounds; a limit of 100000 is accepted while 0 and 100001 are refused.
TEST(HistoryRequestTest, ReadsTheQueryAndNamesWhatIsWrong) {
  using Query = std::map<std::string, std::string>;
  HistoryRequest r;
  std::string why;
  ASSERT_EQ(ParseHistoryRequest({{"controller", "L1"}, {"item", "T"}}, &r, &why), S_OK);
  EXPECT_EQ(r.limit, kDefaultHistoryLimit);
  EXPECT_EQ(r.order, HistoryOrder::kOldestFirst);
  EXPECT_FALSE(r.from || r.to);
  ASSERT_EQ(ParseHistoryRequest({{"controller", "L1"},
                                 {"item", "T"},
                                 {"from", "2026-01-02 03:04:05"},
                                 {"to", "2026-01-03 00:00:00"},
                                 {"limit", "100000"},
                                 {"order", "desc"}},
                                &r, &why),
            S_OK);
  EXPECT_EQ(r.limit, 100000);
  EXPECT_EQ(r.order, HistoryOrder::kNewestFirst);
  ASSERT_TRUE(r.from && r.to);
  // Both times are parsed into comparable values, so the earlier text must come out smaller.
  EXPECT_LT(*r.from, *r.to);
  ASSERT_EQ(ParseHistoryRequest({{"controller", "L1"}, {"item", "T"}, {"order", "asc"}}, &r, &why),
            S_OK);
  EXPECT_EQ(r.order, HistoryOrder::kOldestFirst);

  // Each bad query must fail with a reason containing the given word; an unknown key such as the
  // misspelled "form" is refused and named rather than ignored, and order accepts only lowercase
  // "asc" or "desc", not "DESC" or an empty value.
  struct Case {
    Query query;
    const char* named;  // a word the reason must contain
  } cases[] = {
      {{{"item", "T"}}, "controller"},
      {{{"controller", "L1"}}, "item"},
      {{{"controller", "L1"}, {"item", "T"}, {"limit", "0"}}, "limit"},
      {{{"controller", "L1"}, {"item", "T"}, {"limit", "100001"}}, "limit"},
      {{{"controller", "L1"}, {"item", "T"}, {"limit", "ten"}}, "limit"},
      {{{"controller", "L1"}, {"item", "T"}, {"from", "yesterday"}}, "from"},
      {{{"controller", "L1"}, {"item", "T"}, {"to", "2026-13-01 00:00:00"}}, "to"},
      {{{"controller", "L1"}, {"item", "T"}, {"form", "2026-01-01"}}, "form"},
      {{{"controller", "L1"}, {"item", "T"}, {"order", "DESC"}}, "\"asc\" or \"desc\""},
      {{{"controller", "L1"}, {"item", "T"}, {"order", ""}}, "order"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    EXPECT_EQ(ParseHistoryRequest(c.query, &r, &why), E_INVALIDARG);
    EXPECT_NE(why.find(c.named), std::string::npos) << why;
  }
}

TEST(MetricsTest, WritesEveryFamilyWithEscapedLabels) {
  EXPECT_EQ(PrometheusLabelValue("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
  MetricsSnapshot s;
  ControllerInfo line;
  line.name = "Line\"1\"";
  line.state = 1;
  line.cycleLastMs = 12;
  line.cycleMinMs = 3;
  line.cycleMaxMs = 40;
  line.failedCycles = 2;
  s.controllers.push_back(line);
  s.historyRows = 1234;
  s.connections = 3;
  s.eventsDropped = 7;
  // Samples are keyed by name plus the exact brace text, so each lookup must reproduce the escaped
  // label and the label order, controller before which.
  const std::map<std::string, double> m = test::ParsePrometheus(PrometheusText(s));
  const std::string c = "controller=\"Line\\\"1\\\"\"";
  EXPECT_EQ(m.at("tavrix_controller_state{" + c + "}"), 1);
  EXPECT_EQ(m.at("tavrix_controller_cycle_ms{" + c + ",which=\"last\"}"), 12);
  EXPECT_EQ(m.at("tavrix_controller_cycle_ms{" + c + ",which=\"min\"}"), 3);
  EXPECT_EQ(m.at("tavrix_controller_cycle_ms{" + c + ",which=\"max\"}"), 40);
  EXPECT_EQ(m.at("tavrix_controller_failed_cycles{" + c + "}"), 2);
  EXPECT_EQ(m.at("tavrix_history_rows_total"), 1234);
  EXPECT_EQ(m.at("tavrix_rpc_connections"), 3);
  EXPECT_EQ(m.at("tavrix_rpc_events_dropped_total"), 7);

  // Without history the family is left out.
  s.historyRows.reset();
  // historyRows is optional; once it is reset the family must be absent altogether, not written as
  // zero.
  EXPECT_EQ(test::ParsePrometheus(PrometheusText(s)).count("tavrix_history_rows_total"), 0u);
}

// One thread and room for two queued tasks; TryPost refuses when the queue is full or the pool has
// stopped, while PostAlways ignores the limit; Stop runs what was queued, so ran is 4: the
// blocking task, the two queued ones and the release, never the refused one.
TEST(WorkerPoolTest, RefusesPastItsLimitAndRunsEverythingQueuedByStop) {
  WorkerPool pool(1, 2);
  std::mutex gate;
  // Holding gate before posting makes the first task block on it and keep the single thread busy
  // until hold.unlock.
  std::unique_lock<std::mutex> hold(gate);
  std::atomic<int> ran{0};
  std::atomic<bool> started{false};
  // The first task blocks the only thread; two more fill the queue.
  ASSERT_TRUE(pool.TryPost([&] {
    started = true;
    std::lock_guard<std::mutex> wait(gate);
    ++ran;
  }));
  while (!started) std::this_thread::yield();
  EXPECT_TRUE(pool.TryPost([&] { ++ran; }));
  EXPECT_TRUE(pool.TryPost([&] { ++ran; }));
  EXPECT_FALSE(pool.TryPost([&] { ++ran; }));
  // Releases always go in.
  pool.PostAlways([&] { ++ran; });
  hold.unlock();
  pool.Stop();
  EXPECT_EQ(ran.load(), 4);
  EXPECT_FALSE(pool.TryPost([&] { ++ran; }));
  // After the stop a release runs at once, on the caller's thread.
  pool.PostAlways([&] { ++ran; });
  // After Stop, PostAlways runs the task before returning, so ran is already 5.
  EXPECT_EQ(ran.load(), 5);
}

// Requests of one connection are answered in order, never two at once,
// in batches of what queued meanwhile; a busy pool refuses the request.
TEST(RequestPumpTest, AnswersInOrderOneAtATimeInBatches) {
  // Four threads give the pump room to overlap requests if it did not serialize them; inside
  // counts handlers running at once and overlapped records any moment it went above one.
  WorkerPool pool(4, 64);
  std::mutex gate;
  std::unique_lock<std::mutex> hold(gate);
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::mutex lock;  // guards the two below
  std::vector<std::string> answered;
  std::vector<size_t> batches;
  // The pump takes the pool, a handler turning one request into one answer, and a sink receiving
  // answers as a vector per batch; batch sizes are recorded to show how requests queued meanwhile
  // were grouped.
  auto pump = std::make_shared<RequestPump>(
      pool,
      [&](const std::string& request) {
        if (++inside > 1) overlapped = true;
        { std::lock_guard<std::mutex> wait(gate); }  // held by the test at first
        --inside;
        return "re " + request;
      },
      [&](std::vector<std::string> answers) {
        std::lock_guard<std::mutex> l(lock);
        batches.push_back(answers.size());
        for (std::string& a : answers) answered.push_back(std::move(a));
      });
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(pump->Push(std::to_string(i)));
  EXPECT_GT(pump->waiting(), 0u) << "the first batch holds the pump's worker";
  hold.unlock();
  // After Drain every answer must have reached the sink, in push order, which the checks below
  // read under lock.
  pool.Drain();
  std::lock_guard<std::mutex> l(lock);
  ASSERT_EQ(answered.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(answered[i], "re " + std::to_string(i));
  EXPECT_FALSE(overlapped);
  // With the handler stalled, the requests that queued behind it are expected to go together, so
  // at most three batches are allowed rather than one per request.
  EXPECT_LE(batches.size(), 3u) << "the waiting requests go as one batch";
  EXPECT_EQ(pump->waiting(), 0u);

  // A stopped pool takes no new work: the request is refused, not kept.
  pool.Stop();
  EXPECT_FALSE(pump->Push("late"));
  EXPECT_EQ(pump->waiting(), 0u);
}

}  // namespace
}  // namespace tavrix::remote
