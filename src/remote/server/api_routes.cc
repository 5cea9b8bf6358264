/*
 * Turns a decoded path's segments into a route, its names and its allowed methods, and checks a
 * method against that list. Under api, an unmatched shape stays kNotFound. Outside api, any
 * unmatched path falls to the web root.
 */
#include "remote/server/api_routes.h"

namespace tavrix::remote {

RouteMatch MatchRoute(const RequestTarget& target) {
  const std::vector<std::string>& s = target.segments;
  const size_t n = s.size();
  RouteMatch m;
  // Each test sets the route on its own. The controller and item names are filled from the segment
  // count alone, so /api/controllers/A/foo stays kNotFound with controller "A".
  if (n >= 1 && s[0] == "api") {
    if (n == 2 && s[1] == "status") m.route = ApiRoute::kStatus;
    if (n == 2 && s[1] == "history") m.route = ApiRoute::kHistory;
    if (n == 2 && s[1] == "events") m.route = ApiRoute::kEvents;
    if (n == 2 && s[1] == "execute") {
      m.route = ApiRoute::kEngineExecute;
      m.allow = "POST";
    }
    if (n >= 2 && s[1] == "controllers") {
      if (n >= 3) m.controller = s[2];
      if (n >= 5) m.item = s[4];
      if (n == 2) m.route = ApiRoute::kControllers;
      if (n == 3) m.route = ApiRoute::kController;
      if (n == 4 && s[3] == "items") m.route = ApiRoute::kItems;
      if (n == 4 && s[3] == "execute") {
        m.route = ApiRoute::kControllerExecute;
        m.allow = "POST";
      }
      if (n == 5 && s[3] == "items") {
        m.route = ApiRoute::kItem;
        m.allow = "GET, PUT";
      }
    }
    return m;
  }
  if (n == 1 && s[0] == "metrics") {
    m.route = ApiRoute::kMetrics;
  } else if (n == 1 && s[0] == "ws") {
    m.route = ApiRoute::kWebSocket;
  } else if (n >= 2 && s[0] == "lib" && s[1] == "dygraphs") {
    m.route = ApiRoute::kDygraphsFile;
    // Drops "lib" and "dygraphs", so /lib/dygraphs/x/y.js gives file {"x","y.js"}.
    m.file.assign(s.begin() + 2, s.end());
  } else {
    m.route = ApiRoute::kWebFile;
    m.file = s;
  }
  return m;
}

// Splits allow at commas and strips leading spaces, so "GET, PUT" yields "GET" and "PUT". The
// match is exact and case-sensitive, and an empty allow matches nothing.
bool MethodAllowed(const RouteMatch& match, std::string_view method) {
  std::string_view allow = match.allow;
  while (!allow.empty()) {
    const size_t comma = allow.find(',');
    std::string_view one = allow.substr(0, comma);
    while (!one.empty() && one.front() == ' ') one.remove_prefix(1);
    if (one == method) return true;
    allow = comma == std::string_view::npos ? std::string_view() : allow.substr(comma + 1);
  }
  return false;
}

}  // namespace tavrix::remote
