/*
 * Builds the /metrics text from a MetricsSnapshot and only formats it: the snapshot is filled
 * elsewhere. Each family is written as its HELP and TYPE lines followed by one sample per
 * controller, in the snapshot's order, or by a single unlabelled sample. The history family
 * appears only when the snapshot holds a row count. The connection and dropped-event figures are
 * always written, even at zero.
 */
#include "remote/server/metrics.h"

namespace tavrix::remote {
namespace {

// Must come once before a family's samples, since the format wants both header lines ahead of
// them.
void Family(std::string* out, std::string_view name, std::string_view type,
            std::string_view help) {
  out->append("# HELP ").append(name).append(" ").append(help).append("\n");
  out->append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

// `name{controller="<c>"<extra>} value`
void ControllerSample(std::string* out, std::string_view name, const ControllerInfo& c,
                      std::string_view extra, int64_t value) {
  // The controller name is escaped so that a quote in it cannot end the label. extra is written as
  // given and must start with a comma: ",which=\"last\"" gives
  // tavrix_controller_cycle_ms{controller="Line1",which="last"} 12.
  out->append(name)
      .append("{controller=\"")
      .append(PrometheusLabelValue(c.name))
      .append("\"")
      .append(extra)
      .append("} ")
      .append(std::to_string(value))
      .append("\n");
}

void Sample(std::string* out, std::string_view name, uint64_t value) {
  out->append(name).append(" ").append(std::to_string(value)).append("\n");
}

}  // namespace

std::string PrometheusLabelValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string PrometheusText(const MetricsSnapshot& s) {
  std::string out;
  Family(&out, "tavrix_controller_state", "gauge",
         "The controller's state (0 uninitialised, 1 active, 2 deactive, 3 error, 4 terminated, "
         "5 waiting for a connection time-out, 6 waiting for the sampling thread, 7 aborted).");
  for (const ControllerInfo& c : s.controllers) {
    ControllerSample(&out, "tavrix_controller_state", c, "", c.state);
  }
  Family(&out, "tavrix_controller_cycle_ms", "gauge",
         "Sampling cycle times in milliseconds: the last, the shortest and the longest.");
  for (const ControllerInfo& c : s.controllers) {
    ControllerSample(&out, "tavrix_controller_cycle_ms", c, ",which=\"last\"", c.cycleLastMs);
    ControllerSample(&out, "tavrix_controller_cycle_ms", c, ",which=\"min\"", c.cycleMinMs);
    ControllerSample(&out, "tavrix_controller_cycle_ms", c, ",which=\"max\"", c.cycleMaxMs);
  }
  Family(&out, "tavrix_controller_failed_cycles", "gauge",
         "Sampling cycles that failed since the controller started or its count was reset.");
  for (const ControllerInfo& c : s.controllers) {
    ControllerSample(&out, "tavrix_controller_failed_cycles", c, "", c.failedCycles);
  }
  // A negative count is written as 0, because a counter may not go below zero.
  if (s.historyRows) {
    Family(&out, "tavrix_history_rows_total", "counter",
           "Rows of the history table: those counted at start plus those written since.");
    Sample(&out, "tavrix_history_rows_total",
           static_cast<uint64_t>(*s.historyRows > 0 ? *s.historyRows : 0));
  }
  Family(&out, "tavrix_rpc_connections", "gauge", "Open connections of remote clients.");
  Sample(&out, "tavrix_rpc_connections", s.connections);
  Family(&out, "tavrix_rpc_events_dropped_total", "counter",
         "Events dropped because a remote client's queue was full.");
  Sample(&out, "tavrix_rpc_events_dropped_total", s.eventsDropped);
  return out;
}

}  // namespace tavrix::remote
