/*
 * Serves GET /api/history. EngineHistoryTable finds the table the running engine writes to, and
 * ParseHistoryRequest turns the query parameters into a HistoryRequest. QueryHistory takes both
 * and runs one prepared SELECT, turning each row into {"time","value"}. Every failure sets *why to
 * a message for the client next to the HRESULT, so a caller can answer with both.
 */
#include "remote/server/history_query.h"

#include <array>
#include <charconv>
#include <memory>
#include <vector>

#include "config/replace_strings.h"
#include "db/history_man.h"
#include "db/history_settings.h"
#include "db/history_statements.h"
#include "engine/engine_man.h"
#include "kivdata/typed_text.h"
#include "platform/date.h"
#include "remote/wire/value_json.h"
#include "sql/connection.h"
#include "sql/identifier.h"
#include "sql/parameter.h"

namespace tavrix::remote {
namespace {

// Sets the message and returns E_INVALIDARG, so each refusal is a single return statement.
HRESULT Refuse(std::string* why, std::string text) {
  *why = std::move(text);
  return E_INVALIDARG;
}

// "YYYY-MM-DD HH:MM:SS" (the date alone, a "T" and a fraction are taken too).
HRESULT ParseTime(const std::string& name, const std::string& text, std::optional<double>* out,
                  std::string* why) {
  double date = 0;
  // *out is set only on success, so an optional left empty means the window has no bound on that
  // side.
  if (!sql::ParseDateTimeText(text, &date)) {
    return Refuse(why, "\"" + name + "\" must be a time \"YYYY-MM-DD HH:MM:SS\", not \"" + text +
                           "\"");
  }
  *out = date;
  return S_OK;
}

// The row's time: item_time's whole seconds with item_time_ms as the
// microsecond (the history manager keeps them apart), as
// "YYYY-MM-DD HH:MM:SS.ffffff".
std::string RowTime(const Variant& time, const Variant& micro) {
  // A time column read as text is returned unchanged; any other kind that is not a date gives an
  // empty string.
  if (time.vt() != VT_DATE) return time.vt() == VT_BSTR ? time.text() : std::string();
  double seconds = 0;
  uint32_t us = 0;
  SplitDate(time.date(), &seconds, &us);
  // given stays -1 when item_time_ms is null or of another kind, and a value outside 0..999999 is
  // ignored; in both cases the microsecond split out of the date is kept. Example: item_time
  // 12:00:01 and item_time_ms 250000 give "...12:00:01.250000".
  int64_t given = -1;
  if (micro.vt() == VT_I4) given = micro.i4();
  if (micro.vt() == VT_I8) given = micro.i8();
  if (micro.vt() == VT_I2) given = micro.i2();
  if (given >= 0 && given <= 999999) us = static_cast<uint32_t>(given);
  std::string text;
  // A time that cannot be formatted becomes "" instead of an error, so one odd row does not fail
  // the whole answer.
  if (sql::DateTimeText(JoinDate(seconds, us), &text).failed()) return std::string();
  return text;
}

// Text that parses as typed text becomes the value it encodes, and other text stays plain text; a
// value ValueToJson cannot express becomes JSON null.
nlohmann::json RowValue(const Variant& stored) {
  Variant value = stored;
  if (stored.vt() == VT_BSTR) {
    Variant typed;
    if (ParseTypedText(stored.text(), &typed).succeeded()) value = std::move(typed);
  }
  nlohmann::json j;
  if (ValueToJson(value, &j).failed()) return nullptr;
  return j;
}

}  // namespace

HRESULT EngineHistoryTable(HistoryTable* out, std::string* why) {
  // Without a running engine there is no project to read the settings from.
  CTavrixEngineMan* engine = CTavrixEngineMan::CurrentInstance();
  if (engine == nullptr) {
    *why = "the engine is not running";
    return TVX_E_FILE_NOT_FOUND;
  }
  HistorySettings settings;
  RETURN_IF_FAILED(ReadHistorySettings(engine->workspace(),
                                       TavrixUtility::DBStringReplaceMap::Instance(), &settings));
  // Reads follow the database currently written to: the secondary one once the history manager has
  // switched.
  const HistoryTarget& target =
      CTavrixHistoryMan::Instance().switched() ? settings.secondary : settings.primary;
  if (target.connectionString.empty() || target.table.empty()) {
    *why = "the project has no history database";
    return TVX_E_FILE_NOT_FOUND;
  }
  out->connectionString = target.connectionString;
  out->table = target.table;
  return S_OK;
}

HRESULT ParseHistoryRequest(const std::map<std::string, std::string>& query, HistoryRequest* out,
                            std::string* why) {
  // Parameters are checked into a local request, and the first bad one ends parsing; *out is
  // replaced only when every check passes, so it is untouched on any refusal.
  HistoryRequest r;
  for (const auto& [name, value] : query) {
    if (name == "controller") {
      r.controller = value;
    } else if (name == "item") {
      r.item = value;
    } else if (name == "from") {
      // An empty "from" or "to" leaves that bound unset instead of being refused.
      if (!value.empty()) RETURN_IF_FAILED(ParseTime(name, value, &r.from, why));
    } else if (name == "to") {
      if (!value.empty()) RETURN_IF_FAILED(ParseTime(name, value, &r.to, why));
    } else if (name == "limit") {
      int32_t limit = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), limit);
      // from_chars must consume the whole text. "500" passes, while "", "10x", "+5", "0" and
      // "100001" are all refused.
      if (value.empty() || ec != std::errc() || end != value.data() + value.size() || limit < 1 ||
          limit > kMaxHistoryLimit) {
        return Refuse(why, "\"limit\" must be a number 1.." + std::to_string(kMaxHistoryLimit) +
                               ", not \"" + value + "\"");
      }
      r.limit = limit;
    } else if (name == "order") {
      if (value == "asc") {
        r.order = HistoryOrder::kOldestFirst;
      } else if (value == "desc") {
        r.order = HistoryOrder::kNewestFirst;
      } else {
        return Refuse(why, "\"order\" must be \"asc\" or \"desc\", not \"" + value + "\"");
      }
    } else {
      return Refuse(why, "unknown query parameter \"" + name + "\"");
    }
  }
  // Checked after the loop because the map may simply lack these names.
  if (r.controller.empty()) return Refuse(why, "the query needs \"controller\"");
  if (r.item.empty()) return Refuse(why, "the query needs \"item\"");
  *out = std::move(r);
  return S_OK;
}

HRESULT QueryHistory(const HistoryTable& table, const HistoryRequest& request,
                     nlohmann::json* out, std::string* why) {
  std::unique_ptr<sql::SqlConnection> connection;
  sql::ProviderError error;
  if (const HRESULT hr = sql::OpenConnection(table.connectionString, &connection, &error);
      hr.failed()) {
    *why = "the history database cannot be opened: " + error.description;
    return hr;
  }
  std::string quoted;
  // The quoted table name is the only text spliced into the SQL; every other value is a bound
  // parameter.
  if (sql::QuoteTableName(table.table, connection->identifierQuote(), &quoted).failed()) {
    return Refuse(why, "the history table name \"" + table.table + "\" cannot be used");
  }
  std::vector<sql::ColumnInfo> tableColumns;
  // The table's column descriptions give each placeholder the type of the column it is compared
  // with.
  if (const HRESULT hr = connection->DescribeTable(table.table, &tableColumns); hr.failed()) {
    *why = "the history table cannot be read: " + connection->lastError().description;
    return hr;
  }

  // The column order matters: rows.at(r, 0..2) reads time, microsecond and value by position.
  std::string text =
      "SELECT item_time, item_time_ms, item_value FROM " + quoted +
      " WHERE controller_name = ? AND item_name = ? AND flags = 0";
  // names and values grow in step, one entry per placeholder in text order; "from" and "to" both
  // take item_time's column description.
  std::vector<std::string_view> names = {"controller_name", "item_name"};
  std::vector<Variant> values = {Variant::Text(request.controller), Variant::Text(request.item)};
  if (request.from) {
    text += " AND item_time >= ?";
    names.push_back("item_time");
    values.push_back(Variant::Date(*request.from));
  }
  if (request.to) {
    text += " AND item_time <= ?";
    names.push_back("item_time");
    values.push_back(Variant::Date(*request.to));
  }
  // Only the direction is chosen here, from the two fixed texts; the limit
  // then takes the oldest or the newest rows of the window.
  text += request.order == HistoryOrder::kNewestFirst
              ? " ORDER BY item_time DESC, item_time_ms DESC LIMIT ?"
              : " ORDER BY item_time, item_time_ms LIMIT ?";
  std::vector<sql::ColumnInfo> columns;
  std::string missing;
  // A name the table lacks is reported through missing, and the query is not run.
  if (HistoryParameterColumns(tableColumns, names, &columns, &missing).failed()) {
    *why = "the history table has no column " + missing;
    return DB_E_ERRORSINCOMMAND;
  }
  // The LIMIT placeholder has no table column, so it is described by hand as a 4-byte integer and
  // appended last, matching the last "?".
  sql::ColumnInfo limitColumn;
  limitColumn.name = "limit";
  limitColumn.kind = sql::ColumnKind::kInteger;
  limitColumn.size = 4;
  columns.push_back(limitColumn);
  values.push_back(Variant::I4(request.limit));

  // Every failure after the open reports the connection's last error.
  auto failed = [&](HRESULT hr) {
    *why = "the history query failed: " + connection->lastError().description;
    return hr;
  };
  std::unique_ptr<sql::SqlStatement> statement;
  if (const HRESULT hr = connection->Prepare(text, &statement); hr.failed()) return failed(hr);
  if (const HRESULT hr = statement->SetParameterColumns(std::move(columns)); hr.failed()) {
    return failed(hr);
  }
  // Binds by position. With only "from" given, indexes 0..3 are controller, item, from and limit.
  for (size_t i = 0; i < values.size(); ++i) {
    if (const HRESULT hr = statement->Bind(i, values[i]); hr.failed()) return failed(hr);
  }
  sql::RowSet rows;
  if (const HRESULT hr = statement->Query(&rows); hr.failed()) return failed(hr);

  nlohmann::json list = nlohmann::json::array();
  for (size_t r = 0; r < rows.rowCount(); ++r) {
    list.push_back({{"time", RowTime(rows.at(r, 0), rows.at(r, 1))},
                    {"value", RowValue(rows.at(r, 2))}});
  }
  statement.reset();
  *out = {{"rows", std::move(list)}};
  return S_OK;
}

}  // namespace tavrix::remote
