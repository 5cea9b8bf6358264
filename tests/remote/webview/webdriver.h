// A headless Chromium driven through chromedriver's W3C WebDriver HTTP API,
// for the web view's browser test.
//
//   Browser browser;
//   std::string why;
//   if (!browser.Start(dir, &why)) FAIL() << why;
//   browser.Navigate("http://127.0.0.1:8470/?token=...");
//   std::string id = browser.Find("#items button.write");
//   browser.Click(id);
//   nlohmann::json v = browser.Script("return document.title");
//   browser.Screenshot(dir / "page.png");
//
// Start() runs chromedriver on a free loopback port with its output in `dir`,
// and opens one session of /usr/bin/chromium (headless, without the sandbox:
// the tests run as root). The destructor ends the session and chromedriver.
// Every call after a failed one keeps failing; error() says what failed first.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "remote/client/http_client.h"

namespace tavrix::webview_test {

inline constexpr const char* kChromium = "/usr/bin/chromium";
inline constexpr const char* kChromedriver = "/usr/bin/chromedriver";

// A loopback TCP port nobody listens on right now (0 when none was found).
int FreeLoopbackPort();

// The bytes of standard base64 text; false when it is not base64.
bool DecodeBase64(const std::string& text, std::string* out);

class Browser {
 public:
  Browser() = default;
  ~Browser();
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Starts chromedriver and a browser session; false with *why.
  bool Start(const std::filesystem::path& dir, std::string* why);

  bool Navigate(const std::string& url);
  // The element id of the first match of a CSS selector; empty when none.
  std::string Find(const std::string& css);
  bool Click(const std::string& element);
  bool Clear(const std::string& element);
  bool Type(const std::string& element, const std::string& text);
  // Runs a script in the page (its `arguments` are `args`) and gives its
  // return value; a discarded value (is_discarded()) on failure.
  nlohmann::json Script(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
  // Writes a PNG of the window.
  bool Screenshot(const std::filesystem::path& file);

  // Evaluates `check` until it is true or `limit` passes.
  static bool WaitUntil(const std::function<bool()>& check,
                        std::chrono::milliseconds limit = std::chrono::seconds(15));

  const std::string& error() const { return error_; }

 private:
  // One WebDriver command (body null: none); true with the "value" member
  // of its answer in *value (when not null), false with error_ set.
  bool Command(const char* method, const std::string& path, const nlohmann::json& body,
               nlohmann::json* value);
  void Stop();

  pid_t driver_ = -1;
  std::unique_ptr<remote::HttpClient> http_;
  std::string session_;  // the session's path, "/session/<id>"
  std::string error_;
};

}  // namespace tavrix::webview_test
