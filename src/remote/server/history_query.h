// GET /api/history: the recorded values of one item, read from the history
// table with one prepared SELECT whose values are all parameters (the table
// name goes through QuoteTableName).
//
//   ?controller=Line1&item=Temp&from=2026-01-01 00:00:00&to=...&limit=1000&order=asc
//   -> {"rows":[{"time":"2026-01-01 00:00:01.250000","value":V}, ...]}
//
// order=asc (the default): the oldest `limit` rows of the window, oldest
// first. order=desc: the newest `limit` rows of the window, newest first, for
// a client that wants the window's end when it holds more than `limit` rows.
//
// Worker threads only: the database may take its time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tavrix::remote {

inline constexpr int32_t kDefaultHistoryLimit = 1000;
inline constexpr int32_t kMaxHistoryLimit = 100000;

// Where the rows are: an ADO-style connection string and the table name.
struct HistoryTable {
  std::string connectionString;
  std::string table;
};
// Finds the table. TVX_E_FILE_NOT_FOUND when there is no history database.
using HistoryTableSource = std::function<HRESULT(HistoryTable* out, std::string* why)>;

// The table the running engine writes to: the history settings of its
// project (the connection strings as configured, hidden ones included), the
// secondary database after the history manager switched to it.
HRESULT EngineHistoryTable(HistoryTable* out, std::string* why);

enum class HistoryOrder { kOldestFirst, kNewestFirst };

struct HistoryRequest {
  std::string controller;
  std::string item;
  std::optional<double> from;  // dates, inclusive
  std::optional<double> to;
  int32_t limit = kDefaultHistoryLimit;
  HistoryOrder order = HistoryOrder::kOldestFirst;
};

// Reads the query parameters. E_INVALIDARG with *why naming the fault: a
// missing controller or item, a time that is not "YYYY-MM-DD HH:MM:SS", a
// limit outside 1..kMaxHistoryLimit, an order other than "asc" or "desc", an
// unknown parameter.
HRESULT ParseHistoryRequest(const std::map<std::string, std::string>& query, HistoryRequest* out,
                            std::string* why);

// Runs the query and sets *out to {"rows":[...]}. A stored value that is a
// typed text comes back as the value it stands for, any other as it is.
// The open's or the database's failure with *why describing it; E_INVALIDARG
// for a table name that cannot be written safely.
HRESULT QueryHistory(const HistoryTable& table, const HistoryRequest& request,
                     nlohmann::json* out, std::string* why);

}  // namespace tavrix::remote
