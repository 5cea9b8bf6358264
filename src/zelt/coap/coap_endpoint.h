// Where a CoAP transport listens, parsed from the parameter text of a CoAP
// server entry.
//
//   udp:<addr>:<port>      the canonical form
//   coap://<addr>:<port>   the URI form
//   <addr>:<port>          bare
//
// In every form the address may be empty (127.0.0.1), an IPv4 address, a
// host name or an IPv6 address in brackets ("[::1]"); ":<port>" may be left
// out (5683, the CoAP default port). Port 0 lets the system pick one (tests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrix {

inline constexpr uint16_t kDefaultCoapPort = 5683;

struct CoapEndpoint {
  std::string address = "127.0.0.1";  // without brackets for IPv6
  uint16_t port = kDefaultCoapPort;
};

// Parses `text`. On success stores the endpoint in *out and returns S_OK. On
// failure returns E_INVALIDARG, leaves *out alone and stores in *why a message
// naming what is wrong (why may be null).
HRESULT ParseCoapEndpoint(std::string_view text, CoapEndpoint* out, std::string* why);

// "udp:<addr>:<port>" (brackets around an IPv6 address): what the parser reads back.
std::string CoapEndpointText(const CoapEndpoint& endpoint);

}  // namespace tavrix
