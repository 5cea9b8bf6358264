/*
 * Checks a Bearer header: first a prefix match on the scheme that ignores letter case, then a
 * constant-time comparison of the token.
 */
#include "remote/server/bearer_auth.h"

#include <cstddef>
#include <cstdint>

namespace tavrix::remote {

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  // Walk the longer of the two whole; the lengths' difference counts as a
  // difference of its own.
  const size_t n = a.size() > b.size() ? a.size() : b.size();
  // Starts at 1 when the lengths differ, and bytes past the shorter end read as zero. So "ab"
  // against "abc" still runs three rounds and fails.
  volatile uint8_t diff = a.size() == b.size() ? 0 : 1;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t x = i < a.size() ? static_cast<uint8_t>(a[i]) : 0;
    const uint8_t y = i < b.size() ? static_cast<uint8_t>(b[i]) : 0;
    diff = diff | static_cast<uint8_t>(x ^ y);
  }
  return diff == 0;
}

bool BearerTokenMatches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "bearer ";
  // Requires at least the 7 bytes of "bearer ". Exactly one space must follow the scheme, because
  // the rest is compared whole with the token.
  if (token.empty() || authorization.size() < kScheme.size()) return false;
  for (size_t i = 0; i < kScheme.size(); ++i) {
    char c = authorization[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return false;
  }
  return ConstantTimeEquals(authorization.substr(kScheme.size()), token);
}

}  // namespace tavrix::remote
