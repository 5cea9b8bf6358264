// GET /metrics: the server's figures in the Prometheus text exposition
// format 0.0.4 (Content-Type "text/plain; version=0.0.4").
//
//   tavrix_controller_state{controller="Line1"} 1
//   tavrix_controller_cycle_ms{controller="Line1",which="last"} 12
//   tavrix_controller_failed_cycles{controller="Line1"} 0
//   tavrix_history_rows_total 1234          (only while history is recorded)
//   tavrix_rpc_connections 3
//   tavrix_rpc_events_dropped_total 0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "remote/server/engine_view.h"

namespace tavrix::remote {

inline constexpr std::string_view kPrometheusContentType =
    "text/plain; version=0.0.4; charset=utf-8";

struct MetricsSnapshot {
  std::vector<ControllerInfo> controllers;
  std::optional<int64_t> historyRows;  // the history manager's row count
  uint64_t connections = 0;
  uint64_t eventsDropped = 0;
};

// A label value written between double quotes: backslash, double quote and
// line feed escaped as the format asks.
std::string PrometheusLabelValue(std::string_view text);

// The exposition text: each family with its # HELP and # TYPE lines.
std::string PrometheusText(const MetricsSnapshot& snapshot);

}  // namespace tavrix::remote
