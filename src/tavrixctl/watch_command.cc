// watch [<controller>]: the server's event stream, one line per event.
#include <chrono>
#include <string>

#include "tavrixctl/console.h"
#include "tavrixctl/server_reply.h"
#include "tavrixctl/value_text.h"

namespace tavrix::ctl {
using nlohmann::json;

namespace {

// Empty when `object` is not an object or lacks `name`, so an event with missing parts still
// yields a line with blanks.
std::string Text(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it == object.end() ? std::string() : ValueText(*it);
}

}  // namespace

// "Line1: Temp = 21.5 (2026-12-09 23:30:13.5, state 0)" and the like; an
// event of another name, or one whose data is not as expected, shows its
// name and data as they came.
std::string EventLine(const std::string& name, const std::string& data) {
  // Data that isn't JSON parses as discarded, which is not an object, so no branch below matches
  // and the line falls back to the raw name and data.
  const json params = json::parse(data, nullptr, false);
  const json* arg = nullptr;
  if (params.is_object() && params.contains("args") && params["args"].is_array() &&
      !params["args"].empty()) {
    // Only the first element of "args" is read.
    arg = &params["args"][0];
  }
  const std::string controller = Text(params, "controller");
  if (name == "OnChangeItem" && arg != nullptr && arg->is_object()) {
    return controller + ": " + Text(*arg, "name") + " = " + Text(*arg, "value") + " (" +
           Text(*arg, "dateTime") + ", state " + Text(*arg, "state") + ")";
  }
  if (name == "OnChangeState" && arg != nullptr) {
    return controller + ": state " + ValueText(*arg);
  }
  if (name == "OnMessage" && arg != nullptr && arg->is_object()) {
    std::string line = controller + ": message " + Text(*arg, "number");
    // The source and destination parts appear only when they are non-empty.
    if (const std::string source = Text(*arg, "source"); !source.empty()) line.append(" from ").append(source);
    if (const std::string to = Text(*arg, "destination"); !to.empty()) line.append(" to ").append(to);
    line.append(": ").append(Text(*arg, "description"));
    // Checked with contains, so a "value" that is present but shows as empty still adds " = ".
    if (arg->contains("value")) line.append(" = ").append(Text(*arg, "value"));
    return line;
  }
  if (name == "dropped" && params.is_object()) {
    return std::string("(") + Text(params, "count") + " events dropped: they came faster than this client read them)";
  }
  return name + " " + data;
}

int WatchCommand(Console& c) {
  const Invocation& inv = c.invocation();
  // Stays 0 without --seconds; the stream's end is then never counted as the planned finish below.
  int seconds = 0;
  if (auto it = inv.options.find("seconds"); it != inv.options.end()) {
    const std::string& text = it->second;
    // These checks come before stoi: with only digits and at most seven of them, stoi cannot
    // throw, and "0" or "000" is refused as zero.
    if (text.empty() || text.size() > 7 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(text) == 0) {
      return c.Usage(std::string("--seconds needs a whole number of seconds from 1, not \"") + text + "\"");
    }
    seconds = std::stoi(text);
  }
  std::string target = "/api/events";
  if (!inv.args.empty()) {
    // An unknown controller is told with the server's own words.
    json ignored;
    // The controller is fetched first, so an unknown name fails with the server's reply before the
    // stream opens; the reply body is unused.
    const std::string controller = std::string("/api/controllers/") + UrlPart(inv.args[0]);
    if (int code = c.Fetch("GET", controller, nullptr, &ignored); code != kExitDone) return code;
    target += std::string("?controller=") + UrlPart(inv.args[0]);
  }

  const auto start = std::chrono::steady_clock::now();
  std::string why;
  int status = 0;
  const bool reached = c.http().Stream(
      target, seconds * 1000,
      [&](const std::string& name, const std::string& data) {
        if (c.jsonOutput()) {
          json line{{"event", name}};
          json parsed = json::parse(data, nullptr, false);
          // Data that isn't JSON is kept as a string under "data".
          line["data"] = parsed.is_discarded() ? json(data) : std::move(parsed);
          // The replace handler stops dump from throwing on invalid UTF-8 in the event data.
          c.out() << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl;
        } else {
          c.out() << EventLine(name, data) << std::endl;
        }
        return true;
      },
      &why, &status);
  if (!reached) return c.Unreachable(why);
  // HTTP 401 means the token was refused.
  if (status == 401) return c.Refused(kTokenRefused);
  if (status != 200) return c.Refused(std::string("the event stream was refused with HTTP ") + std::to_string(status));
  // With --seconds, an end at or after the limit is the expected timeout and counts as done; an
  // earlier end, or any end without a limit, is reported as the server closing the stream.
  if (seconds > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(seconds)) {
    return kExitDone;
  }
  return c.Unreachable(std::string("the server at ") + c.endpoint().Describe() + " ended the event stream");
}

}  // namespace tavrix::ctl
