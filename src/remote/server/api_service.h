// The plain HTTP API, the metrics and the web view's files: every route of
// api_routes.h but the WebSocket and the event stream, which live on their
// connections. Handle runs on a worker thread (it calls the engine and the
// database) and gives the whole answer.
//
// Answers: JSON bodies; errors as {"error":ErrorJson} with 400 for a bad
// request, 404 for an unknown controller, item or path, 405 for a method the
// path does not take, 500 (503) for failures of the objects behind.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "remote/server/api_message.h"
#include "remote/server/api_routes.h"
#include "remote/server/engine_view.h"
#include "remote/server/history_query.h"

namespace tavrix::remote {

struct ApiServiceOptions {
  ClassFactory create;                 // makes the engine object of each request
  HistoryTableSource historyTable;     // where /api/history reads; null: none
  // The history manager's row count while it records; null or nullopt: none.
  std::function<std::optional<int64_t>()> historyRows;
  std::function<uint64_t()> connections;    // open client connections
  std::function<uint64_t()> eventsDropped;  // events dropped for full queues
  std::string webRoot;
  std::string dygraphsRoot;
};

class ApiService {
 public:
  explicit ApiService(ApiServiceOptions options);

  // The answer to `request`, whose target `match` is.
  ApiResponse Handle(const ApiRequest& request, const RouteMatch& match) const;
  // The same, routing the target itself.
  ApiResponse Handle(const ApiRequest& request) const;

 private:
  ApiResponse Status() const;
  ApiResponse Controllers(const RouteMatch& match) const;
  ApiResponse Items(const RouteMatch& match) const;
  ApiResponse PutItem(const RouteMatch& match, const std::string& body) const;
  ApiResponse Execute(const RouteMatch& match, const std::string& body) const;
  ApiResponse History(const std::string& target) const;
  ApiResponse Metrics() const;
  ApiResponse File(const std::string& root, const RouteMatch& match) const;

  // Constant after construction.
  const ApiServiceOptions options_;
  const std::chrono::steady_clock::time_point started_;
};

}  // namespace tavrix::remote
