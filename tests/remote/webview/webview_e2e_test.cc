// The web view in headless Chromium, served by the real tavrix process over
// loopback TCP with a token: what the page shows is what the API says, values
// move as the controller samples, a value written through the page lands only
// after its confirmation (and a refusal shows the server's error), and the
// history plot draws the recorded rows and grows. Screenshots of every step
// go to TAVRIX_WEBVIEW_OUTPUT.
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/sim_project.h"
#include "e2e/tavrix_process.h"
#include "remote/client/http_client.h"
#include "remote/webview/webdriver.h"

namespace {

using nlohmann::json;
using tavrix::e2e::ReadFile;
using tavrix::e2e::WriteFile;
using tavrix::webview_test::Browser;

// The controller name in the simulated project, used in item paths, the page's URL fragment and
// the log line awaited at start.
constexpr const char* kController = "Press";

// The text the page shows for a value JSON: numbers, texts and booleans as
// they are, Empty as nothing, Null as "Null", other types as their text.
std::string ValueText(const json& v) {
  // An Empty value arrives as an object with "$vt" 0 and shows as "", a typed value such as
  // {"$vt":3,"text":"seventy"} shows its text "seventy", and numbers keep their JSON form, so 73
  // reads "73".
  if (v.is_null()) return "Null";
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return v.dump();
  if (v.is_object() && v.value("$vt", -1) == 0) return "";
  if (v.is_object() && v.contains("text")) return v["text"].get<std::string>();
  return v.dump();
}

// 32 characters drawn from the 16 hex digits with random() % 16, a fresh token for each server
// start.
std::string RandomToken() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 32; ++i) token += "0123456789abcdef"[random() % 16];
  return token;
}

// Each test gets its own tavrix process, SQLite history and headless browser. SetUp starts the
// server before the browser, and helpers that assert return void so callers wrap them in
// ASSERT_NO_FATAL_FAILURE.
class WebViewTest : public tavrix::e2e::TavrixProcessTest {
 protected:
  void SetUp() override {
    TavrixProcessTest::SetUp();
    for (const char* program : {tavrix::webview_test::kChromium,
                                tavrix::webview_test::kChromedriver}) {
      // GTEST_SKIP returns from SetUp and skips the test body when either program is absent.
      if (!std::filesystem::exists(program)) {
        GTEST_SKIP() << program << " is missing (Debian packages chromium, chromium-driver)";
      }
    }
    output_ = TAVRIX_WEBVIEW_OUTPUT;
    std::filesystem::create_directories(output_);
    std::cout << "screenshots: " << output_.string() << "\n";
    // An ASSERT inside StartServer returns only from that helper, so ASSERT_NO_FATAL_FAILURE is
    // what stops SetUp after it.
    ASSERT_NO_FATAL_FAILURE(StartServer());
    browser_ = std::make_unique<Browser>();
    std::string why;
    // chromedriver's log and the browser profile go into dir_.
    ASSERT_TRUE(browser_->Start(dir_, &why)) << why;
  }

  void TearDown() override {
    browser_.reset();  // before the folder with the browser's profile goes
    TavrixProcessTest::TearDown();
  }

  // The server on a simulated press sampling every 200 ms into an SQLite
  // history, listening on a free loopback port with a token, its web root
  // the source tree's web view.
  void StartServer() {
    // The history database gets its tables from the schema file before the server starts; the exec
    // result is checked after closing, so the handle is closed either way.
    const std::string database = (dir_ / "history.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db, ReadFile(TAVRIX_HISTORY_SCHEMA).c_str(), nullptr, nullptr,
                                nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);

    // Eight items, the row count OpenPage waits for; only Count sets m_bOnChangeEvent.
    const std::vector<tavrix::e2e::ItemSpec> items = {
        {"Count", "counter:0:1", "          <m_bOnChangeEvent>True</m_bOnChangeEvent>\n"},
        {"Level", "ramp:0:50:0.5", ""},
        {"Setpoint", "setpoint", ""},
        {"Label", "label", ""},
        {"Flag", "flag", ""},
        {"Nothing", "nothing", ""},
        {"Pattern", "bytes:4", ""},
        {"Spare", "spare", ""},
    };
    WriteFile(dir_ / "project.xml", tavrix::e2e::SimProject(kController, 200, "", items, database));
    port_ = tavrix::webview_test::FreeLoopbackPort();
    ASSERT_NE(port_, 0);
    token_ = RandomToken();
    // The settings give the server the project, a Unix socket in dir_, a TCP listener on the free
    // port, the token and the web root it serves the page from.
    WriteFile(settings_, SettingsText((dir_ / "project.xml").string(),
                                      "\"RpcSocket\"=\"" + (dir_ / "tavrix.sock").string() + "\"\n"
                                      "\"RpcListen\"=\"127.0.0.1:" + std::to_string(port_) + "\"\n"
                                      "\"RpcToken\"=\"" + token_ + "\"\n"
                                      "\"RpcWebRoot\"=\"" TAVRIX_WEBVIEW_ROOT "\"\n"));
    // A first run with -RegServer must exit with 0 before the serving run starts.
    Spawn({"-RegServer"});
    ASSERT_EQ(Wait(), 0) << Stderr();
    // IOTAPPTEMP points the process at dir_; readiness is the log line saying the controller
    // started sampling.
    Spawn({}, {"IOTAPPTEMP=" + dir_.string()});
    ASSERT_TRUE(WaitForLog(std::string("TavrixController[") + kController +
                           "] : Sampling Started."))
        << ReadFile(log_);

    // The test's own API client uses the same base URL and token as the page.
    api_ = std::make_unique<tavrix::remote::HttpClient>(
        tavrix::remote::Endpoint{"", BaseUrl(), token_});
    // Polls /api/status for up to the 15 s default until it gives a JSON object, keeping the last
    // error for the failure message.
    ASSERT_TRUE(Browser::WaitUntil([&] { return Call("GET", "/api/status").is_object(); }))
        << "the listener did not answer on " << BaseUrl() << ": " << lastApiError_ << "\n"
        << ReadFile(log_);

    // Values of every kind the page shows in its own way.
    for (const auto& [item, value] : std::vector<std::pair<std::string, json>>{
             {"Label", "alpha beta"}, {"Flag", true}, {"Nothing", nullptr}}) {
      // These writes give the page a text, a boolean and a Null to show; Nothing is written as
      // null, which ValueText renders as "Null".
      ASSERT_TRUE(Call("PUT", ItemPath(item), {{"value", value}}).is_object())
          << item << ": " << lastApiError_;
    }
  }

  std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The token rides in the query for the page to pick up, and the fragment names the controller
  // the page should choose, which the first test checks as the chosen row.
  std::string PageUrl() const { return BaseUrl() + "/?token=" + token_ + "#" + kController; }
  static std::string ItemPath(const std::string& item) {
    return std::string("/api/controllers/") + kController + "/items/" + item;
  }

  // A call of the API: the JSON answer of a 2xx status; otherwise a
  // discarded value, with the status and body in lastApiError_ and the
  // answer's JSON in lastApiAnswer_.
  json Call(const std::string& method, const std::string& target, const json& body = nullptr) {
    tavrix::remote::HttpResult r;
    std::string why;
    // Cleared first so it never holds an earlier call's answer; a null body is sent as an empty
    // one.
    lastApiAnswer_ = nullptr;
    if (!api_->Request(method, target, body.is_null() ? "" : body.dump(), &r, &why)) {
      lastApiError_ = why;
      return json(json::value_t::discarded);
    }
    json answer = json::parse(r.body, nullptr, false);
    // A 2xx status with a body that is not JSON also counts as failure; the parsed error answer is
    // kept for tests that compare the server's error with the page.
    if (r.status < 200 || r.status > 299 || answer.is_discarded()) {
      lastApiError_ = "status " + std::to_string(r.status) + ": " + r.body;
      lastApiAnswer_ = answer;
      return json(json::value_t::discarded);
    }
    return answer;
  }

  // Discarded when the call fails or the answer has no "value".
  json ApiValue(const std::string& item) {
    const json answer = Call("GET", ItemPath(item));
    return answer.is_object() && answer.contains("value") ? answer["value"]
                                                           : json(json::value_t::discarded);
  }

  // The page with its items listed.
  void OpenPage() {
    // Eight rows, one per item StartServer defines, waited for up to 15 s.
    ASSERT_NO_FATAL_FAILURE(Load(PageUrl()));
    ASSERT_TRUE(Browser::WaitUntil([&] {
      return browser_->Script("return document.querySelectorAll('#items tbody tr').length") ==
             json(8);
    })) << "the items never showed: " << browser_->error() << "\n"
        << browser_->Script("return document.body.innerText").dump();
  }

  // Opens `url` and waits for the web view's page (a browser sends no
  // Authorization header when it opens a page or loads its scripts).
  void Load(const std::string& url) {
    ASSERT_TRUE(browser_->Navigate(url)) << browser_->error();
    ASSERT_TRUE(Browser::WaitUntil([&] {
      // The page counts as loaded once its #controllers element exists and Dygraph is a function,
      // so both the HTML and its scripts arrived.
      return browser_->Script("return !!document.getElementById('controllers') && "
                              "typeof Dygraph === 'function'") == json(true);
    })) << "the browser did not get the web view with its scripts from " << url << ": "
        << browser_->Script("return document.body ? document.body.innerText : ''").dump();
  }

  // The text of the value cell of an item's row; discarded when there is none.
  json PageValue(const std::string& item) {
    // The item name goes in as arguments[0] and is placed into the selector by a JavaScript
    // template literal; when no row matches, the script returns null.
    return browser_->Script(
        "const row = document.querySelector(`#items tr[data-item=\"${arguments[0]}\"]`);"
        "return row ? row.querySelector('.value').textContent : null;",
        {item});
  }

  // Files are named <test>-<step>.png, so steps of different tests never overwrite each other;
  // EXPECT lets the test go on when a screenshot fails.
  void Shot(const std::string& step) {
    const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const auto file = output_ / (test + "-" + step + ".png");
    EXPECT_TRUE(browser_->Screenshot(file)) << browser_->error();
    std::cout << "screenshot " << file.string() << "\n";
  }

  // Find answers at once because the implicit wait is 0, so the element must already be in the
  // page.
  void ClickOn(const std::string& css) {
    const std::string element = browser_->Find(css);
    ASSERT_FALSE(element.empty()) << css << ": " << browser_->error();
    ASSERT_TRUE(browser_->Click(element)) << css << ": " << browser_->error();
  }

  void TypeInto(const std::string& css, const std::string& text) {
    const std::string element = browser_->Find(css);
    ASSERT_FALSE(element.empty()) << css << ": " << browser_->error();
    // Clearing first replaces earlier text in the field, as when the second write in
    // WritesAValueOnlyAfterItsConfirmation reuses the input that held "73".
    ASSERT_TRUE(browser_->Clear(element)) << browser_->error();
    ASSERT_TRUE(browser_->Type(element, text)) << browser_->error();
  }

  // Visible means present, without the hidden attribute and with at least one client rect, which
  // an element under display:none lacks.
  bool Shown(const std::string& css) {
    return browser_->Script("const e = document.querySelector(arguments[0]);"
                            "return !!e && !e.hidden && e.getClientRects().length > 0;",
                            {css}) == json(true);
  }

  // Gives "" both when nothing matches and when the script fails.
  std::string Text(const std::string& css) {
    const json text = browser_->Script(
        "const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", {css});
    return text.is_string() ? text.get<std::string>() : "";
  }

  std::filesystem::path output_;
  int port_ = 0;
  std::string token_;
  std::unique_ptr<tavrix::remote::HttpClient> api_;
  // The transport error, or the status and body, of the last failed Call.
  std::string lastApiError_;
  // The parsed answer of the last Call with a non-2xx status or non-JSON body; null after a
  // transport failure.
  json lastApiAnswer_;
  std::unique_ptr<Browser> browser_;
};

TEST_F(WebViewTest, ShowsTheControllersAndItemsTheApiReports) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  // After reading the token, the page must remove it from the address.
  EXPECT_EQ(browser_->Script("return location.href.includes('token=')"), json(false))
      << "the token stays in the address bar";

  const json controllers = Call("GET", "/api/controllers");
  ASSERT_TRUE(controllers.is_array()) << lastApiError_;
  const json rows = browser_->Script(
      "return [...document.querySelectorAll('#controllers tbody tr')].map(r => ({"
      "  name: r.querySelector('th').textContent,"
      "  state: r.querySelector('.badge').title,"
      "  items: r.querySelector('.item-count').textContent,"
      "  chosen: r.classList.contains('chosen')}))");
  ASSERT_TRUE(rows.is_array()) << browser_->error();
  // Rows are compared with the API's list in the same order; a state reads as its name followed by
  // its number in parentheses, and only kController, named in the URL fragment, is chosen.
  ASSERT_EQ(rows.size(), controllers.size()) << rows.dump();
  for (size_t i = 0; i < rows.size(); ++i) {
    const json& c = controllers[i];
    SCOPED_TRACE(c.dump());
    EXPECT_EQ(rows[i]["name"], c["name"]);
    EXPECT_EQ(rows[i]["state"], c["stateName"].get<std::string>() + " (" +
                                    std::to_string(c["state"].get<int>()) + ")");
    EXPECT_EQ(rows[i]["items"], std::to_string(c["itemCount"].get<int>()));
    EXPECT_EQ(rows[i]["chosen"], c["name"] == kController);
  }

  // Values that stand still read exactly as the API gives them.
  for (const char* item : {"Label", "Flag", "Nothing", "Pattern", "Spare"}) {
    SCOPED_TRACE(item);
    const json api = ApiValue(item);
    ASSERT_FALSE(api.is_discarded()) << lastApiError_;
    EXPECT_TRUE(Browser::WaitUntil([&] { return PageValue(item) == json(ValueText(api)); }))
        << "page " << PageValue(item).dump() << ", API " << api.dump();
  }

  // The counter: the page never runs ahead of the API, and catches up with it.
  EXPECT_TRUE(Browser::WaitUntil([&] { return Text("#live-status").starts_with("Live"); }))
      << "the event stream did not start: " << Text("#live-status");
  // The page is read before the API, so the shown count can be at most the API's; waiting until
  // the page passes that API value proves later samples reach it, e.g. page 11, then API 12, then
  // page 13.
  const json shown = PageValue("Count");
  const json api = ApiValue("Count");
  ASSERT_TRUE(api.is_number_integer()) << api.dump();
  ASSERT_TRUE(shown.is_string());
  EXPECT_LE(std::stoll(shown.get<std::string>()), api.get<int64_t>());
  EXPECT_TRUE(Browser::WaitUntil([&] {
    const json now = PageValue("Count");
    return now.is_string() && std::stoll(now.get<std::string>()) > api.get<int64_t>();
  })) << "Count stayed at " << PageValue("Count").dump() << " on the page";
  Shot("items");
}

TEST_F(WebViewTest, WritesAValueOnlyAfterItsConfirmation) {
  ASSERT_NO_FATAL_FAILURE(OpenPage());
  // Setpoint starts Empty, so a write made too early would show before the confirmation.
  ASSERT_EQ(ApiValue("Setpoint"), json({{"$vt", 0}}));

  ASSERT_NO_FATAL_FAILURE(ClickOn("#items tr[data-item=\"Setpoint\"] button.write"));
  ASSERT_TRUE(Shown("#write-form"));
  ASSERT_NO_FATAL_FAILURE(TypeInto("#write-value", "73"));
  // Typing "73" sends a JSON number, which the preview names Number.
  EXPECT_EQ(Text("#write-preview"), "Sends {\"value\":73} (Number)");
  ASSERT_NO_FATAL_FAILURE(ClickOn("#write-next"));
  ASSERT_TRUE(Shown("#write-confirm"));
  EXPECT_EQ(Text("#write-question"), std::string("Write 73 (Number) to Setpoint of ") +
                                         kController + "?");
  Shot("confirm");
  // Showing the question alone must not write.
  EXPECT_EQ(ApiValue("Setpoint"), json({{"$vt", 0}})) << "written before the confirmation";

  ASSERT_NO_FATAL_FAILURE(ClickOn("#write-confirm-button"));
  ASSERT_TRUE(Browser::WaitUntil([&] { return Shown("#write-result"); }));
  const std::string outcome = Text("#write-outcome");
  EXPECT_NE(outcome.find("Wrote 73 to Setpoint: S_OK"), std::string::npos) << outcome;
  // The item's value follows at its next sampling.
  EXPECT_TRUE(Browser::WaitUntil([&] { return ApiValue("Setpoint") == json(73); }))
      << ApiValue("Setpoint").dump();
  EXPECT_TRUE(Browser::WaitUntil([&] { return PageValue("Setpoint") == json("73"); }))
      << PageValue("Setpoint").dump();
  Shot("written");

  // A value the server refuses: the page shows its error, name and message.
  ASSERT_NO_FATAL_FAILURE(ClickOn("#write-again"));
  // The typed kind takes "type,text": "3,seventy" becomes $vt 3 with that text, which the preview
  // calls Long and the server refuses.
  ASSERT_NO_FATAL_FAILURE(ClickOn("#write-kind option[value=\"typed\"]"));
  ASSERT_NO_FATAL_FAILURE(TypeInto("#write-value", "3,seventy"));
  EXPECT_EQ(Text("#write-preview"), "Sends {\"value\":{\"$vt\":3,\"text\":\"seventy\"}} (Long)");
  ASSERT_NO_FATAL_FAILURE(ClickOn("#write-next"));
  ASSERT_NO_FATAL_FAILURE(ClickOn("#write-confirm-button"));
  ASSERT_TRUE(Browser::WaitUntil([&] { return Shown("#write-result"); }));
  // Sending the same write directly yields the server's error object, whose name, hresult and
  // message the page must show.
  const json refusal = Call("PUT", ItemPath("Setpoint"), {{"value", {{"$vt", 3}, {"text", "seventy"}}}});
  ASSERT_TRUE(refusal.is_discarded()) << "the server took " << refusal.dump();
  ASSERT_TRUE(lastApiAnswer_.contains("error")) << lastApiError_;
  const json& error = lastApiAnswer_["error"];
  const std::string refused = Text("#write-outcome");
  EXPECT_NE(refused.find("The write to Setpoint failed: " + error["name"].get<std::string>() +
                         " (" + error["hresult"].get<std::string>() + "): " +
                         error["message"].get<std::string>()),
            std::string::npos)
      << refused << "\nthe server's error: " << error.dump();
  EXPECT_EQ(Text("#write-status"), refused);
  // The refused write leaves the earlier 73 in place.
  EXPECT_EQ(ApiValue("Setpoint"), json(73));
  Shot("refused");
}

TEST_F(WebViewTest, PlotsTheRecordedHistoryAndAddsNewValues) {
  const std::string history = std::string("/api/history?controller=") + kController + "&item=Count";
  size_t recorded = 0;
  // At least 10 recorded rows of Count must exist before the page opens, so the plot has history
  // to draw.
  ASSERT_TRUE(Browser::WaitUntil([&] {
    const json answer = Call("GET", history);
    recorded = answer.is_object() ? answer["rows"].size() : 0;
    return recorded >= 10;
  })) << "the history holds " << recorded << " rows of Count: " << lastApiError_;

  ASSERT_NO_FATAL_FAILURE(OpenPage());
  ASSERT_NO_FATAL_FAILURE(ClickOn("#items tr[data-item=\"Count\"] input.plot-toggle"));
  // The page stores how many points it drew in the plot's data-rows attribute; a missing attribute
  // reads as 0.
  auto drawn = [&] {
    const json rows = browser_->Script("return Number(document.getElementById('plot').dataset.rows || 0)");
    return rows.is_number() ? rows.get<size_t>() : 0;
  };
  size_t first = 0;
  // The first drawing must cover every row recorded before the page opened; after that the count
  // must grow as new samples arrive.
  EXPECT_TRUE(Browser::WaitUntil([&] {
    first = drawn();
    return Shown("#plot canvas") && first >= recorded;
  })) << "the plot draws " << first << " points of " << recorded << " recorded; note: "
      << Text("#plot-note");
  EXPECT_NE(Text("#plot-legend").find("Count"), std::string::npos) << Text("#plot-legend");
  EXPECT_TRUE(Browser::WaitUntil([&] { return drawn() > first; }))
      << "no new values reached the plot; it stays at " << first;
  // Scrolls the history into view so the screenshot shows the plot.
  browser_->Script("document.getElementById('history-section').scrollIntoView()");
  Shot("history");
}

TEST_F(WebViewTest, ExplainsAWrongToken) {
  // The real token with a prefix added, so the server refuses it.
  ASSERT_NO_FATAL_FAILURE(Load(BaseUrl() + "/?token=wrong" + token_));
  EXPECT_TRUE(Browser::WaitUntil([&] { return Shown("#banner"); }))
      << browser_->Script("return document.body.innerText").dump();
  EXPECT_NE(Text("#banner").find("refused the token"), std::string::npos) << Text("#banner");
  // No controller rows appear when the token is refused.
  EXPECT_EQ(browser_->Script("return document.querySelectorAll('#controllers tbody tr').length"),
            json(0));
  Shot("refused-token");
}

}  // namespace
