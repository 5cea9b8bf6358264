/*
 * Parses the RpcListen "host:port" text into a ListenAddress and tells whether a host is a
 * loopback address. Both use inet_pton, so only numeric addresses, plus the word localhost, are
 * taken as hosts.
 */
#include "remote/server/listen_address.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace tavrix::remote {
namespace {

bool IsIpv4(const std::string& host, in_addr* out) {
  return inet_pton(AF_INET, host.c_str(), out) == 1;
}
bool IsIpv6(const std::string& host, in6_addr* out) {
  return inet_pton(AF_INET6, host.c_str(), out) == 1;
}

HRESULT Refuse(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return E_INVALIDARG;
}

}  // namespace

HRESULT ParseListenAddress(std::string_view text, ListenAddress* out, std::string* why) {
  // The last colon is taken, so "[::1]:8470" splits before the port; an unbracketed "::1:8470"
  // leaves host "::1", which then fails the IPv4 check.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return Refuse(why, "RpcListen \"" + std::string(text) + "\" has no \":port\"");
  }
  std::string host(text.substr(0, colon));
  const std::string_view portText = text.substr(colon + 1);
  bool bracketed = false;
  // Only a bracketed host is tried as IPv6, and only an unbracketed one as IPv4.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    bracketed = true;
  }
  uint32_t port = 0;
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (portText.empty() || ec != std::errc() || end != portText.data() + portText.size() ||
      port > 65535) {
    return Refuse(why,
                  "RpcListen \"" + std::string(text) + "\": the port is not a number 0..65535");
  }
  // "[localhost]" is not rewritten, so it fails as IPv6.
  if (host == "localhost" && !bracketed) host = "127.0.0.1";
  in_addr v4{};
  in6_addr v6{};
  const bool ok = bracketed ? IsIpv6(host, &v6) : IsIpv4(host, &v4);
  if (!ok) {
    return Refuse(why, "RpcListen \"" + std::string(text) +
                           "\": the host is not an IPv4 address, a bracketed IPv6 address or "
                           "localhost");
  }
  out->host = std::move(host);
  out->port = static_cast<uint16_t>(port);
  return S_OK;
}

bool IsLoopbackAddress(std::string_view host) {
  const std::string text(host);
  in_addr v4{};
  if (IsIpv4(text, &v4)) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (!IsIpv6(text, &v6)) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // An IPv4 loopback address written as an IPv4-mapped IPv6 address.
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

}  // namespace tavrix::remote
