// The TCP address of the remote listener (setting RpcListen) and whether it
// can be reached only from this machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace tavrix::remote {

struct ListenAddress {
  std::string host;  // an IPv4 or IPv6 address as written (no brackets)
  uint16_t port = 0;  // 0: the system picks one
};

// Reads "host:port": host an IPv4 address, a bracketed IPv6 address
// ("[::1]:8470") or "localhost" (taken as 127.0.0.1); port 0..65535. On
// success fills *out and returns S_OK; otherwise E_INVALIDARG, *out unchanged
// and *why (when not null) saying what is wrong.
HRESULT ParseListenAddress(std::string_view text, ListenAddress* out, std::string* why);

// True for an address in 127.0.0.0/8 and for ::1 (and ::ffff:127.x.x.x).
bool IsLoopbackAddress(std::string_view host);

}  // namespace tavrix::remote
