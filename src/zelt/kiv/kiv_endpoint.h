// Where a Kiv transport listens, parsed from its parameter text, and which
// peers it serves.
//
//   tcp:<addr>:<port>     udp:<addr>:<port>
//
// The scheme is compared without regard to case. An empty <addr> means the
// loopback 127.0.0.1; an IPv6 address goes in brackets ("tcp:[::1]:5000").
// The port is 1-65535, or 0 to let the system pick one (tests).
//
// The allow-list is a comma-separated list of numeric peer addresses
// ("10.1.2.3, ::1"); an empty text allows every peer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrix {

enum class KivProtocol { kTcp, kUdp };

struct KivEndpoint {
  KivProtocol protocol = KivProtocol::kTcp;
  std::string address = "127.0.0.1";  // numeric, IPv6 without brackets
  uint16_t port = 0;                  // 0: the system picks one
  // Peers allowed to talk to the transport, each in the canonical text form
  // (an IPv4 address mapped into IPv6 is kept as IPv4); empty = every peer.
  std::vector<std::string> allowed;
};

// Parses `text` into *out (its `allowed` left empty). S_OK on success;
// E_INVALIDARG with *why naming what is wrong otherwise (*out unchanged).
HRESULT ParseKivEndpoint(std::string_view text, KivEndpoint* out, std::string* why);

// Parses a comma-separated allow-list into *out (blanks around entries are
// ignored; empty text or only blanks gives an empty list). E_INVALIDARG
// with *why naming the bad entry otherwise (*out unchanged).
HRESULT ParseKivAllowList(std::string_view text, std::vector<std::string>* out,
                          std::string* why);

// The canonical text of a numeric address ("::ffff:10.1.2.3" -> "10.1.2.3"),
// or an empty text when `text` is not one.
std::string CanonicalKivAddress(std::string_view text);

}  // namespace tavrix
