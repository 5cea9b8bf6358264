// The token check of the TCP listener: every request (and WebSocket upgrade)
// carries "Authorization: Bearer <RpcToken>".
#pragma once

#include <string_view>

namespace tavrix::remote {

// Whether a and b are equal, in a time that depends only on their lengths,
// never on where they first differ, so that a client cannot find the token
// character by character by timing refusals.
bool ConstantTimeEquals(std::string_view a, std::string_view b);

// Whether the Authorization header value is exactly "Bearer <token>" (the
// scheme's letter case is free, as HTTP allows; the token is compared exactly
// and in constant time). An empty token never matches.
bool BearerTokenMatches(std::string_view authorization, std::string_view token);

}  // namespace tavrix::remote
