/*
 * Turns "scheme:addr:port" endpoint text and comma-separated allow-lists into numeric addresses in
 * canonical text. Each failure returns E_INVALIDARG through Fail, with a message naming the bad
 * part, and leaves *out untouched. Both parsers pass addresses through CanonicalKivAddress, so an
 * IPv4 address mapped into IPv6 is stored as plain IPv4. That is the form KivAddressText gives an
 * accepted peer.
 */
#include "zelt/kiv/kiv_endpoint.h"

#include <boost/asio/ip/address.hpp>

#include "platform/text.h"

namespace tavrix {
namespace {

// Strips only spaces and tabs; other whitespace stays in the entry and then fails as an address.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The message is stored only when why is non-null; the result is E_INVALIDARG in every case.
HRESULT Fail(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return E_INVALIDARG;
}

std::string Quoted(std::string_view s) {
  std::string q = "\"";
  q.append(s);
  q.append("\"");
  return q;
}

}  // namespace

std::string CanonicalKivAddress(std::string_view text) {
  boost::system::error_code ec;
  // The error_code overload reports bad text through ec instead of throwing. Only numeric
  // addresses parse: no name is looked up.
  boost::asio::ip::address a = boost::asio::ip::make_address(std::string(text), ec);
  if (ec) return {};
  if (a.is_v6() && a.to_v6().is_v4_mapped()) {
    a = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, a.to_v6());
  }
  // The library's own text form, so two spellings of one address give the same text and compare
  // equal in the allow-list.
  return a.to_string();
}

HRESULT ParseKivEndpoint(std::string_view text, KivEndpoint* out, std::string* why) {
  // The first colon ends the scheme: "tcp:[::1]:5000" splits into "tcp" and "[::1]:5000".
  const size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    return Fail(why, "endpoint " + Quoted(text) + " has no scheme; use tcp:<addr>:<port> or udp:<addr>:<port>");
  }
  const std::string_view scheme = text.substr(0, colon);
  KivEndpoint parsed;
  if (EqualsNoCase(scheme, "tcp")) {
    parsed.protocol = KivProtocol::kTcp;
  } else if (EqualsNoCase(scheme, "udp")) {
    parsed.protocol = KivProtocol::kUdp;
  } else {
    return Fail(why, "unknown scheme " + Quoted(scheme) + "; use tcp: or udp:");
  }
  std::string_view rest = text.substr(colon + 1);
  std::string_view addr;
  std::string_view port;
  // Bracket form: "[::1]:5000" gives addr "::1" and port "5000"; whatever follows "]" must start
  // with ':'.
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) {
      return Fail(why, "address " + Quoted(rest) + " has no closing \"]\"");
    }
    addr = rest.substr(1, close - 1);
    rest = rest.substr(close + 1);
    if (rest.empty() || rest.front() != ':') {
      return Fail(why, "endpoint " + Quoted(text) + " has no \":<port>\" after the address");
    }
    port = rest.substr(1);
    // Unlike the unbracketed form, where an empty address means the default, "[]:5000" is refused.
    if (addr.empty()) return Fail(why, "empty address in brackets in " + Quoted(text));
  } else {
    const size_t last = rest.rfind(':');
    if (last == std::string_view::npos) {
      return Fail(why, "endpoint " + Quoted(text) + " has no \":<port>\"");
    }
    addr = rest.substr(0, last);
    port = rest.substr(last + 1);
    if (addr.find(':') != std::string_view::npos) {
      return Fail(why, "IPv6 address " + Quoted(addr) + " must be in brackets, as [::1]");
    }
  }
  // An empty address leaves the KivEndpoint default, 127.0.0.1.
  if (!addr.empty()) {
    std::string canonical = CanonicalKivAddress(addr);
    if (canonical.empty()) return Fail(why, "address " + Quoted(addr) + " is not a numeric IP address");
    parsed.address = std::move(canonical);
  }
  if (port.empty()) return Fail(why, "endpoint " + Quoted(text) + " has no port");
  uint32_t value = 0;
  // Digits only, so "+80" or "-1" fail. Checking value > 65535 before each step bounds it at
  // 655359, far inside uint32_t. "65536" passes the loop, so the check after it catches it. "0080"
  // gives 80, and "0" gives 0.
  for (char c : port) {
    if (c < '0' || c > '9' || value > 65535) {
      return Fail(why, "port " + Quoted(port) + " is not 1-65535");
    }
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value > 65535) return Fail(why, "port " + Quoted(port) + " is not 1-65535");
  parsed.port = static_cast<uint16_t>(value);
  *out = std::move(parsed);
  return S_OK;
}

HRESULT ParseKivAllowList(std::string_view text, std::vector<std::string>* out,
                          std::string* why) {
  std::vector<std::string> list;
  // Each pass takes the text up to the next comma, or all of it on the last pass. An empty entry
  // is allowed only as the whole text. So "" and "  " give an empty list, while ",a", "a," and
  // "a,,b" fail.
  while (true) {
    const size_t comma = text.find(',');
    const std::string_view entry = Trim(text.substr(0, comma));
    if (entry.empty()) {
      if (comma != std::string_view::npos || !list.empty()) {
        return Fail(why, "empty entry in the peer allow-list");
      }
    } else {
      // Entries are canonicalised but not deduplicated; a repeated address stays twice in the
      // list.
      std::string canonical = CanonicalKivAddress(entry);
      if (canonical.empty()) {
        return Fail(why, "allowed peer " + Quoted(entry) + " is not a numeric IP address");
      }
      list.push_back(std::move(canonical));
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  *out = std::move(list);
  return S_OK;
}

}  // namespace tavrix
