/*
 * Drives a headless Chromium for tests by starting chromedriver as a child process and talking to
 * its W3C WebDriver HTTP API over loopback. Start picks a free port, spawns the driver with its
 * output in a log file, polls /status until the driver reports ready, then opens one session whose
 * path prefixes every later command. Each public action is one Command call, which turns
 * transport, JSON and status failures into error_. The destructor ends the session before it
 * terminates and reaps the driver, and DecodeBase64 turns the screenshot answer into PNG bytes.
 */
#include "remote/webview/webdriver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>
#include <vector>

// posix_spawn takes the environment explicitly; passing environ lets chromedriver inherit this
// process's environment.
extern char** environ;

namespace tavrix::webview_test {
namespace {

// The key under which WebDriver answers carry an element's id.
constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";

// Returns the child's pid, or -1 when posix_spawn fails.
pid_t SpawnDriver(const std::filesystem::path& dir, int port) {
  // args owns the strings and argv points into them with data(), so args must stay alive until
  // posix_spawn has returned.
  std::vector<std::string> args{kChromedriver, "--port=" + std::to_string(port)};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // argv must end with a null pointer, as the exec family requires.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string log = (dir / "chromedriver.log").string();
  // Standard output goes to the log, truncated on each start, and dup2 then points standard error
  // at the same descriptor, so both streams land in chromedriver.log, the file Start names when
  // the driver never gets ready.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  // posix_spawn reports failure through a non-zero return value rather than errno; pid is then
  // forced to -1 so callers test one value.
  if (posix_spawn(&pid, kChromedriver, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace

// Binds a socket to port 0 so the kernel picks an unused loopback port, reads the chosen port back
// with getsockname, and closes the socket so the caller can bind that port; gives 0 when socket,
// bind or getsockname fails.
int FreeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t length = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0) {
    // sin_port is in network byte order.
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Decodes four characters, 24 bits, at a time into three bytes; '=' is only counted, CR and LF are
// skipped, and any other character outside the standard alphabet gives false.
bool DecodeBase64(const std::string& text, std::string* out) {
  out->clear();
  uint32_t bits = 0;
  int count = 0;
  size_t padding = 0;
  for (const char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '=') { ++padding; continue; }
    else if (c == '\n' || c == '\r') continue;
    else return false;
    if (padding > 0) return false;  // data after the padding
    // Each character carries 6 bits; after four of them bits holds 24, and the three bytes are
    // taken from the top down.
    bits = (bits << 6) | static_cast<uint32_t>(v);
    if (++count == 4) {
      out->push_back(static_cast<char>((bits >> 16) & 0xff));
      out->push_back(static_cast<char>((bits >> 8) & 0xff));
      out->push_back(static_cast<char>(bits & 0xff));
      bits = 0;
      count = 0;
    }
  }
  // One leftover character carries only 6 bits, too few for a byte, so it is rejected, as are more
  // than two '=' signs.
  if (count == 1 || padding > 2) return false;
  // Two leftover characters give 12 bits: the top 8 are one byte and the low 4 fill bits are
  // shifted away.
  if (count == 2) out->push_back(static_cast<char>((bits >> 4) & 0xff));
  // Three leftover characters give 18 bits: shifts by 10 and by 2 yield two bytes and drop the 2
  // fill bits.
  if (count == 3) {
    out->push_back(static_cast<char>((bits >> 10) & 0xff));
    out->push_back(static_cast<char>((bits >> 2) & 0xff));
  }
  return true;
}

// Stop ends the session and the driver, so a Browser whose Start failed after spawning still reaps
// chromedriver.
Browser::~Browser() { Stop(); }

// Each failure returns with *why set and leaves driver_ as it is, so the destructor still stops a
// driver that was started.
bool Browser::Start(const std::filesystem::path& dir, std::string* why) {
  // Port 0 is FreeLoopbackPort's sign of failure.
  const int port = FreeLoopbackPort();
  if (port == 0) {
    *why = "no free loopback port for chromedriver";
    return false;
  }
  driver_ = SpawnDriver(dir, port);
  if (driver_ <= 0) {
    *why = std::string("cannot start ") + kChromedriver;
    return false;
  }
  http_ = std::make_unique<remote::HttpClient>(
      remote::Endpoint{"", "http://127.0.0.1:" + std::to_string(port), ""});
  // chromedriver needs time to bind its port; for up to WaitUntil's 15 s default, ready means a
  // 200 answer whose value.ready is true, and a failed request, a non-JSON body or a missing flag
  // counts as not yet.
  const bool ready = WaitUntil([&] {
    remote::HttpResult r;
    std::string ignored;
    if (!http_->Request("GET", "/status", "", &r, &ignored) || r.status != 200) return false;
    // With exceptions off, a bad body parses to a discarded value instead of throwing, and
    // is_object rejects it.
    const auto j = nlohmann::json::parse(r.body, nullptr, false);
    return j.is_object() && j["value"].value("ready", false);
  });
  if (!ready) {
    *why = "chromedriver did not become ready on port " + std::to_string(port) + " (see " +
           (dir / "chromedriver.log").string() + ")";
    return false;
  }
  const nlohmann::json options = {
      {"binary", kChromium},
      {"args",
       {"--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
        "--no-proxy-server", "--no-first-run", "--window-size=1280,1000",
        "--user-data-dir=" + (dir / "chromium-profile").string()}}};
  // An implicit wait of 0 makes an element lookup answer at once instead of waiting for the
  // element; scripts may run 10 s and page loads 30 s.
  const nlohmann::json capabilities = {
      {"capabilities",
       {{"alwaysMatch",
         {{"browserName", "chrome"},
          {"goog:chromeOptions", options},
          {"timeouts", {{"script", 10000}, {"pageLoad", 30000}, {"implicit", 0}}}}}}}};
  nlohmann::json session;
  // A new session gives its id under value.sessionId, and Command has already unwrapped value into
  // session.
  if (!Command("POST", "/session", capabilities, &session) || !session.is_object() ||
      !session.contains("sessionId")) {
    *why = "no browser session: " + error_;
    return false;
  }
  // Stored as a path prefix, so every command is session_ plus its own suffix.
  session_ = "/session/" + session["sessionId"].get<std::string>();
  return true;
}

// The DELETE runs before http_ is reset because Command fails without a client; its own failure is
// ignored.
void Browser::Stop() {
  if (!session_.empty()) {
    Command("DELETE", session_, nullptr, nullptr);
    session_.clear();
  }
  http_.reset();
  // SIGTERM asks chromedriver to exit, and waitpid is polled without blocking for up to 5 s; only
  // after that come SIGKILL and a blocking waitpid that reaps the child.
  if (driver_ > 0) {
    ::kill(driver_, SIGTERM);
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(driver_, &status, WNOHANG) == driver_; },
                                 std::chrono::seconds(5));
    if (!ended) {
      ::kill(driver_, SIGKILL);
      ::waitpid(driver_, &status, 0);
    }
    // Reset so a second Stop neither signals nor waits.
    driver_ = -1;
  }
}

// Fails without a request once http_ is gone. The answer must be a JSON object; its "value"
// member, or null when absent, is the result, and any status other than 200 is an error even with
// a JSON body.
bool Browser::Command(const char* method, const std::string& path, const nlohmann::json& body,
                      nlohmann::json* value) {
  if (!http_) {
    error_ = "chromedriver is not running";
    return false;
  }
  remote::HttpResult r;
  std::string why;
  // WebDriver wants a JSON object with every POST, even an empty one.
  const std::string text = body.is_null() ? (std::string(method) == "POST" ? "{}" : "") : body.dump();
  if (!http_->Request(method, path, text, &r, &why)) {
    error_ = std::string(method) + " " + path + ": " + why;
    return false;
  }
  auto answer = nlohmann::json::parse(r.body, nullptr, false);
  // A failed parse or a non-object answer is reported with the status and at most the first 300
  // characters of the body.
  if (answer.is_discarded() || !answer.is_object()) {
    error_ = std::string(method) + " " + path + ": status " + std::to_string(r.status) +
             ", not JSON: " + r.body.substr(0, 300);
    return false;
  }
  nlohmann::json got = answer.contains("value") ? answer["value"] : nlohmann::json();
  if (r.status != 200) {
    // W3C error answers carry "error" and "message" inside value; when value is not an object, the
    // body excerpt is used instead.
    error_ = std::string(method) + " " + path + ": status " + std::to_string(r.status) + ": " +
             (got.is_object() ? got.value("error", "") + ": " + got.value("message", "")
                              : r.body.substr(0, 300));
    return false;
  }
  // *value is written only on success, so on failure the caller's variable keeps what it held.
  if (value != nullptr) *value = std::move(got);
  return true;
}

bool Browser::Navigate(const std::string& url) {
  return Command("POST", session_ + "/url", {{"url", url}}, nullptr);
}

// For a found element, value is an object holding the id under kElementKey; a failed lookup,
// including no match, gives "".
std::string Browser::Find(const std::string& css) {
  nlohmann::json found;
  if (!Command("POST", session_ + "/element", {{"using", "css selector"}, {"value", css}},
               &found) ||
      !found.is_object() || !found.contains(kElementKey)) {
    return "";
  }
  return found[kElementKey].get<std::string>();
}

bool Browser::Click(const std::string& element) {
  return Command("POST", session_ + "/element/" + element + "/click", nullptr, nullptr);
}

bool Browser::Clear(const std::string& element) {
  return Command("POST", session_ + "/element/" + element + "/clear", nullptr, nullptr);
}

bool Browser::Type(const std::string& element, const std::string& text) {
  return Command("POST", session_ + "/element/" + element + "/value", {{"text", text}}, nullptr);
}

// args becomes the script's arguments array through the execute/sync endpoint, and the answer's
// value is the script's return value.
nlohmann::json Browser::Script(const std::string& script, const nlohmann::json& args) {
  nlohmann::json result;
  if (!Command("POST", session_ + "/execute/sync", {{"script", script}, {"args", args}},
               &result)) {
    return nlohmann::json(nlohmann::json::value_t::discarded);
  }
  return result;
}

// The screenshot answer's value is a base64 string; the result tells whether writing the decoded
// PNG bytes left the stream good.
bool Browser::Screenshot(const std::filesystem::path& file) {
  nlohmann::json data;
  if (!Command("GET", session_ + "/screenshot", nullptr, &data)) return false;
  std::string png;
  if (!data.is_string() || !DecodeBase64(data.get<std::string>(), &png)) {
    error_ = "the screenshot is not base64";
    return false;
  }
  std::ofstream out(file, std::ios::binary);
  out.write(png.data(), static_cast<std::streamsize>(png.size()));
  return static_cast<bool>(out);
}

// check runs at least once even with a zero limit, then every 100 ms; the deadline is tested only
// after a failed check, so one last check can run just past the limit. With the 15 s default that
// is about 150 checks.
bool Browser::WaitUntil(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace tavrix::webview_test
