/*
 * Picks the server endpoint from explicit values, environment variables, the settings file and a
 * built-in socket path, in that order, and splits an HTTP url into host and port. ResolveEndpoint
 * stops at the first source that gives a non-empty value, so only one of url and socketPath is
 * set. The token is chosen separately. ParseHttpUrl checks the url text on its own and reports the
 * first problem it finds through why.
 */
#include "remote/client/endpoint.h"

#include <cstdlib>
#include <optional>

#include "platform/settings_file.h"

namespace tavrix::remote {
namespace {

constexpr std::string_view kSettingsKey = "HKEY_CLASSES_ROOT\\SoftWare\\Tavrix";

// An unset variable and one set to the empty string both give an empty string, so either counts as
// not given.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

std::string SocketFromSettings() {
  SettingsFile file;
  std::string error;
  // A settings file that fails to load gives an empty result, and ResolveEndpoint then falls
  // through to the default socket.
  if (SettingsFile::Load(SettingsFile::DefaultPath(), &file, &error).failed()) return {};
  return file.GetString(kSettingsKey, "RpcSocket").value_or(std::string());
}

}  // namespace

Endpoint ResolveEndpoint(std::string socketPath, std::string url, std::string token) {
  Endpoint e;
  // The token is chosen independently of the address source, so TAVRIX_TOKEN applies even with an
  // explicit url.
  e.token = token.empty() ? Env("TAVRIX_TOKEN") : std::move(token);
  if (!url.empty()) {
    e.url = std::move(url);
  } else if (!socketPath.empty()) {
    e.socketPath = std::move(socketPath);
  } else if (std::string envUrl = Env("TAVRIX_URL"); !envUrl.empty()) {
    e.url = std::move(envUrl);
  } else if (std::string envSocket = Env("TAVRIX_SOCKET"); !envSocket.empty()) {
    e.socketPath = std::move(envSocket);
  } else if (std::string fromSettings = SocketFromSettings(); !fromSettings.empty()) {
    e.socketPath = std::move(fromSettings);
  } else {
    e.socketPath = kDefaultRpcSocket;
  }
  return e;
}

bool ParseHttpUrl(const std::string& url, HostPort* out, std::string* why) {
  auto fail = [&](const std::string& what) {
    if (why != nullptr) *why = std::string("the url \"") + url + "\" " + what;
    return false;
  };
  constexpr std::string_view kScheme = "http://";
  if (url.compare(0, kScheme.size(), kScheme) != 0) {
    return fail("does not start with http:// (only plain HTTP is supported)");
  }
  std::string rest = url.substr(kScheme.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find_first_of("/?#@") != std::string::npos) {
    return fail("has more than a host and a port");
  }
  HostPort hp;
  std::string portText;
  // Brackets wrap an IPv6 host whose own colons would break the split, and they are dropped:
  // [::1]:8470 gives host ::1 and port 8470.
  if (!rest.empty() && rest.front() == '[') {  // [::1]:8470
    const size_t close = rest.find(']');
    if (close == std::string::npos) return fail("has an unclosed '[' in its host");
    hp.host = rest.substr(1, close - 1);
    const std::string after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return fail("has text after its host");
      portText = after.substr(1);
      if (portText.empty()) return fail("has an empty port");
    }
  } else {
    // Without brackets, the first colon splits the host from the port.
    const size_t colon = rest.find(':');
    hp.host = rest.substr(0, colon);
    if (colon != std::string::npos) {
      portText = rest.substr(colon + 1);
      if (portText.empty()) return fail("has an empty port");
    }
  }
  if (hp.host.empty()) return fail("has no host");
  if (portText.empty()) {
    hp.port = "80";
  } else {
    // Texts longer than five digits are refused before atoi, so the conversion cannot overflow
    // int.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos) {
      return fail("has a port that is not a number from 1 to 65535");
    }
    const int port = std::atoi(portText.c_str());
    if (port < 1 || port > 65535) return fail("has a port that is not a number from 1 to 65535");
    // Reprinting drops leading zeros: a port text of 08470 becomes 8470.
    hp.port = std::to_string(port);
  }
  *out = std::move(hp);
  // out is written only on success, so a failed parse leaves the caller's value unchanged.
  return true;
}

}  // namespace tavrix::remote
