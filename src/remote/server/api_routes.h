// The listener's paths and the methods each takes:
//
//   GET      /api/status                        ApiRoute::kStatus
//   GET      /api/controllers                   kControllers
//   GET      /api/controllers/{c}               kController
//   GET      /api/controllers/{c}/items         kItems
//   GET PUT  /api/controllers/{c}/items/{i}     kItem
//   POST     /api/controllers/{c}/execute       kControllerExecute
//   POST     /api/execute                       kEngineExecute
//   GET      /api/history                       kHistory
//   GET      /api/events                        kEvents (Server-Sent Events)
//   GET      /metrics                           kMetrics
//   GET      /ws                                kWebSocket (upgrade)
//   GET      /lib/dygraphs/{file...}            kDygraphsFile
//   GET      any other path outside /api        kWebFile (the web root)
//
// Names in paths are percent-decoded segments. Any other /api path is
// kNotFound.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "remote/server/request_target.h"

namespace tavrix::remote {

enum class ApiRoute {
  kNotFound,
  kStatus,
  kControllers,
  kController,
  kItems,
  kItem,
  kControllerExecute,
  kEngineExecute,
  kHistory,
  kEvents,
  kMetrics,
  kWebSocket,
  kDygraphsFile,
  kWebFile,
};

struct RouteMatch {
  ApiRoute route = ApiRoute::kNotFound;
  std::string controller;           // {c}
  std::string item;                 // {i}
  std::vector<std::string> file;    // the file's segments under its root
  std::string_view allow = "GET";   // the methods the path takes, for Allow
};

RouteMatch MatchRoute(const RequestTarget& target);

// Whether `method` is one of match.allow's.
bool MethodAllowed(const RouteMatch& match, std::string_view method);

}  // namespace tavrix::remote
