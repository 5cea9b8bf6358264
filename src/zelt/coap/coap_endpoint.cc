/*
 * Parses a CoAP endpoint text into an address and a port, and writes an endpoint back in the
 * canonical udp: form. The parser strips an optional scheme, splits the address from the port and
 * checks both. It assigns *out only at the end, so every failure leaves it untouched.
 */
#include "zelt/coap/coap_endpoint.h"

#include <cctype>

#include "platform/text.h"

namespace tavrix {
namespace {

// Every parse failure returns E_INVALIDARG through here; the message is kept only when the caller
// asked for one.
HRESULT Fail(std::string* why, std::string message) {
  if (why != nullptr) *why = std::move(message);
  return E_INVALIDARG;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out.append(text);
  out.append("\"");
  return out;
}

}  // namespace

HRESULT ParseCoapEndpoint(std::string_view text, CoapEndpoint* out, std::string* why) {
  // Kept whole for the messages, since `text` is trimmed while parsing goes on.
  const std::string_view original = text;
  if (StartsWithNoCase(text, "coap://")) {
    text.remove_prefix(7);
    // A trailing "/" ends the authority of the URI form; paths are the server's.
    const size_t slash = text.find('/');
    if (slash != std::string_view::npos) {
      if (slash + 1 != text.size()) {
        return Fail(why, "CoAP endpoint " + Quoted(original) + ": the URI holds a path; give only coap://<addr>:<port>");
      }
      text.remove_suffix(1);
    }
  } else if (StartsWithNoCase(text, "udp:")) {
    text.remove_prefix(4);
  } else if (StartsWithNoCase(text, "tcp:") || StartsWithNoCase(text, "coaps:") ||
             StartsWithNoCase(text, "coap+tcp:")) {
    return Fail(why, "CoAP endpoint " + Quoted(original) +
                         ": only UDP is supported (udp:<addr>:<port> or coap://<addr>:<port>)");
  }

  CoapEndpoint parsed;
  std::string_view address;
  std::string_view port;
  bool has_port = false;
  // The address is everything between the brackets and is not checked character by character.
  if (!text.empty() && text.front() == '[') {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) {
      return Fail(why, "CoAP endpoint " + Quoted(original) + ": \"[\" without \"]\" around the IPv6 address");
    }
    address = text.substr(1, close - 1);
    if (address.empty()) {
      return Fail(why, "CoAP endpoint " + Quoted(original) + ": empty IPv6 address in brackets");
    }
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') {
        return Fail(why, "CoAP endpoint " + Quoted(original) + ": expected \":<port>\" after \"]\"");
      }
      port = rest.substr(1);
      has_port = true;
    }
  } else {
    // The first colon splits the address from the port, so an unbracketed IPv6 address fails on
    // its second colon.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
      address = text;
    } else {
      address = text.substr(0, colon);
      port = text.substr(colon + 1);
      has_port = true;
      if (port.find(':') != std::string_view::npos) {
        return Fail(why, "CoAP endpoint " + Quoted(original) +
                             ": too many \":\" (an IPv6 address goes in brackets: [::1]:5683)");
      }
    }
    // An empty address passes this loop and keeps the default.
    for (char c : address) {
      const auto u = static_cast<unsigned char>(c);
      if (!(std::isalnum(u) || c == '.' || c == '-' || c == '_')) {
        return Fail(why, "CoAP endpoint " + Quoted(original) + ": the address " + Quoted(address) +
                             " holds the character " + Quoted(std::string_view(&c, 1)));
      }
    }
  }

  if (has_port) {
    if (port.empty()) {
      return Fail(why, "CoAP endpoint " + Quoted(original) + ": empty port after \":\"");
    }
    uint32_t value = 0;
    // Checked after each digit, so the sum cannot overflow: "65536" fails at its last digit, while
    // "0005683" gives 5683.
    for (char c : port) {
      if (c < '0' || c > '9') {
        return Fail(why, "CoAP endpoint " + Quoted(original) + ": the port " + Quoted(port) +
                             " is not a number");
      }
      value = value * 10 + static_cast<uint32_t>(c - '0');
      if (value > 65535) {
        return Fail(why, "CoAP endpoint " + Quoted(original) + ": the port " + Quoted(port) +
                             " is above 65535");
      }
    }
    parsed.port = static_cast<uint16_t>(value);
  }
  if (!address.empty()) parsed.address = std::string(address);
  *out = std::move(parsed);
  return S_OK;
}

// Brackets any address that holds a colon, so the text parses back to the same endpoint; the port
// is always written, even the default.
std::string CoapEndpointText(const CoapEndpoint& endpoint) {
  std::string out = "udp:";
  if (endpoint.address.find(':') != std::string::npos) {
    out.append("[").append(endpoint.address).append("]");
  } else {
    out.append(endpoint.address);
  }
  out.append(":").append(std::to_string(endpoint.port));
  return out;
}

}  // namespace tavrix
