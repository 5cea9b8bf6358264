/*
 * Splits an HTTP request target into percent-decoded path segments, a trailing-slash flag and a
 * map of query parameters. Each segment is decoded separately, and "+" means a space only in the
 * query.
 */
#include "remote/server/request_target.h"

namespace tavrix::remote {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

HRESULT Refuse(std::string* why, std::string text) {
  if (why != nullptr) *why = std::move(text);
  return E_INVALIDARG;
}

}  // namespace

bool PercentDecode(std::string_view in, bool plusIsSpace, std::string* out) {
  out->clear();
  out->reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Catches a "%" with fewer than two characters after it, such as a trailing "%4".
      if (i + 2 >= in.size()) return false;
      const int hi = HexValue(in[i + 1]);
      const int lo = HexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // For example, "%2F" gives hi 2 and lo 15, so the character is 47, "/".
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      c = ' ';
    }
    // A NUL is refused whether it was literal or decoded from "%00".
    if (c == '\0') return false;
    out->push_back(c);
  }
  return true;
}

HRESULT ParseRequestTarget(std::string_view target, RequestTarget* out, std::string* why) {
  if (target.empty() || target.front() != '/') {
    return Refuse(why, "the request target must be a path starting with \"/\"");
  }
  RequestTarget result;
  std::string_view path = target;
  if (const size_t q = target.find('?'); q != std::string_view::npos) {
    path = target.substr(0, q);
    std::string_view query = target.substr(q + 1);
    while (!query.empty()) {
      const size_t amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
      // Empty pairs from "&&" or a trailing "&" are skipped.
      if (pair.empty()) continue;
      const size_t eq = pair.find('=');
      std::string name, value;
      // A name without "=" gets an empty value: "?a&b=1" gives a="" and b="1".
      if (!PercentDecode(pair.substr(0, eq), true, &name) ||
          (eq != std::string_view::npos && !PercentDecode(pair.substr(eq + 1), true, &value))) {
        return Refuse(why, "the query has a bad escape in \"" + std::string(pair) + "\"");
      }
      result.query[name] = value;
    }
  }
  // The path is never empty here because the target starts with "/". For "/", the flag is set and
  // no segments follow.
  result.trailingSlash = path.back() == '/';
  path.remove_prefix(1);
  // "/api/" leaves "api" to split.
  if (result.trailingSlash && !path.empty()) path.remove_suffix(1);
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view raw = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (raw.empty()) return Refuse(why, "the path has an empty segment");
    std::string segment;
    if (!PercentDecode(raw, false, &segment)) {
      return Refuse(why, "the path has a bad escape in \"" + std::string(raw) + "\"");
    }
    result.segments.push_back(std::move(segment));
    // "/a//" becomes "a/" once the trailing slash is removed; its last slash leaves nothing after
    // it, and that case is caught here.
    if (slash != std::string_view::npos && path.empty()) {
      return Refuse(why, "the path has an empty segment");
    }
  }
  *out = std::move(result);
  // *out is written only on success and is left as it was on any failure.
  return S_OK;
}

}  // namespace tavrix::remote
