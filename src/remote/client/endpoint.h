// Where a client reaches the server: its Unix socket, or a TCP address with a
// bearer token.
//
// ResolveEndpoint takes the place to connect to from the first of these that
// names one:
//   1. the explicit values (command-line options): url, else socketPath,
//   2. the environment: TAVRIX_URL, else TAVRIX_SOCKET,
//   3. the settings file ($TAVRIX_REGISTRY, else /etc/tavrix/tavrix.reg):
//      "RpcSocket" under [HKEY_CLASSES_ROOT\SoftWare\Tavrix] (a settings file
//      that is missing or cannot be read is passed over),
//   4. /run/tavrix/tavrix.sock.
// The token is the explicit one, else TAVRIX_TOKEN. TCP is used whenever
// Endpoint::url is not empty; then socketPath is left empty.
#pragma once

#include <string>

namespace tavrix::remote {

inline constexpr const char* kDefaultRpcSocket = "/run/tavrix/tavrix.sock";

struct Endpoint {
  std::string socketPath;  // a Unix socket; used when url is empty
  std::string url;         // "http://127.0.0.1:8470" (TCP)
  std::string token;       // bearer token for TCP

  // "/run/tavrix/tavrix.sock" or "http://127.0.0.1:8470": for messages.
  std::string Describe() const { return url.empty() ? socketPath : url; }
};

Endpoint ResolveEndpoint(std::string socketPath, std::string url, std::string token);

// The parts of an "http://host:port[/]" url. False with *why when the text is
// not such a url (another scheme, no host, a port outside 1..65535, a path).
// A missing port is 80.
struct HostPort {
  std::string host;
  std::string port;
};
bool ParseHttpUrl(const std::string& url, HostPort* out, std::string* why);

}  // namespace tavrix::remote
