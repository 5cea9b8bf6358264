// The target of an HTTP request split for routing: the path's segments,
// each percent-decoded on its own (so "%2F" inside a name stays part of it),
// and the query's parameters.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrix::remote {

struct RequestTarget {
  std::vector<std::string> segments;  // "/api/controllers/A%20B" -> api, controllers, "A B"
  bool trailingSlash = false;          // the path ended in "/" (also "/" itself)
  std::map<std::string, std::string> query;  // the last of a repeated name wins
};

// Percent-decodes `in` ("+" is a space when plusIsSpace). False for a "%"
// without two hex digits after it and for a decoded NUL; *out is then
// unspecified.
bool PercentDecode(std::string_view in, bool plusIsSpace, std::string* out);

// Splits an origin-form target ("/path?query"). E_INVALIDARG, with *why
// naming the fault, for a target not starting with "/", a bad escape, or an
// empty segment inside the path ("/api//x").
HRESULT ParseRequestTarget(std::string_view target, RequestTarget* out, std::string* why);

}  // namespace tavrix::remote
