// The commands over plain HTTP: status, controllers, items, get, set, exec,
// history.
#include <string>

#include "tavrixctl/console.h"
#include "tavrixctl/table.h"
#include "tavrixctl/value_text.h"

namespace tavrix::ctl {
using nlohmann::json;

namespace {

// A member as text for a table cell: strings as they are, values as their
// text, nothing when it is missing.
std::string Cell(const json& object, const char* name) {
  // A row that is not an object gives empty cells rather than throwing, so a malformed list entry
  // still prints as a row.
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it == object.end() ? std::string() : ValueText(*it);
}

std::string ControllerPath(const std::string& controller) {
  return std::string("/api/controllers/") + UrlPart(controller);
}

std::string ItemPath(const std::string& controller, const std::string& item) {
  return ControllerPath(controller) + "/items/" + UrlPart(item);
}

// Fetches with GET; prints the body as it is with --json, else hands it to
// `show`.
template <typename ShowBody>
int Show(Console& c, const std::string& target, ShowBody show) {
  json body;
  std::string raw;
  // On any failure Fetch has already written the message, so only the code is passed up.
  if (int code = c.Fetch("GET", target, nullptr, &body, &raw); code != kExitDone) return code;
  if (c.jsonOutput()) {
    // The body is echoed byte for byte, with a newline added only when it lacks one.
    c.out() << raw << (raw.empty() || raw.back() != '\n' ? "\n" : "");
  } else {
    show(body);
  }
  return kExitDone;
}

void AddController(Table* t, const json& ctl) {
  std::string state = Cell(ctl, "stateName");
  const std::string number = Cell(ctl, "state");
  // stateName "Running" with state 2 gives "Running (2)"; with no name the cell is just "2", and
  // with no number it is just the name.
  if (state.empty()) {
    state = number;
  } else if (!number.empty()) {
    state.append(" (").append(number).append(")");
  }
  std::string cycle;
  // The three times show as last/min/max, e.g. "12/10/40"; a missing member leaves its slot empty,
  // as in "12//40". Without cycleMs the cell stays empty.
  if (ctl.contains("cycleMs")) {
    const json& ms = ctl["cycleMs"];
    cycle = Cell(ms, "last") + "/" + Cell(ms, "min") + "/" + Cell(ms, "max");
  }
  // The cell order must match the six headers in ControllersCommand; Table pads a short row and
  // drops extra cells, so a mismatch shifts columns silently.
  t->Add({Cell(ctl, "name"), state, Cell(ctl, "itemCount"), cycle, Cell(ctl, "failedCycles"),
          Cell(ctl, "description")});
}

void AddItem(Table* t, const json& item) {
  t->Add({Cell(item, "name"), Cell(item, "value"), Cell(item, "dateTime"), Cell(item, "state"),
          Cell(item, "description")});
}

// Prints an execute's {"result":V}: the value's text, nothing for Empty.
int PrintResult(Console& c, const json& body, const std::string& raw) {
  if (c.jsonOutput()) {
    c.out() << raw << (raw.empty() || raw.back() != '\n' ? "\n" : "");
    return kExitDone;
  }
  // A missing result, or one whose text is empty, prints nothing and still returns kExitDone.
  if (body.is_object() && body.contains("result")) {
    const std::string text = ValueText(body["result"]);
    if (!text.empty()) c.out() << text << "\n";
  }
  return kExitDone;
}

}  // namespace

int StatusCommand(Console& c) {
  return Show(c, "/api/status", [&](const json& s) {
    Table t({"", ""});
    t.Add({"version", Cell(s, "version")});
    t.Add({"controllers", Cell(s, "controllers")});
    t.Add({"uptime", Cell(s, "uptimeSeconds") + " s"});
    t.Add({"connections", Cell(s, "connections")});
    // Render(false) leaves out the blank header line; the server line is written ahead of the
    // table and padded by hand to line up with it.
    c.out() << "server       " << c.endpoint().Describe() << "\n" << t.Render(false);
  });
}

int ControllersCommand(Console& c) {
  return Show(c, "/api/controllers", [&](const json& list) {
    Table t({"NAME", "STATE", "ITEMS", "CYCLE MS (LAST/MIN/MAX)", "FAILED", "DESCRIPTION"});
    if (list.is_array()) {
      for (const json& ctl : list) AddController(&t, ctl);
    }
    c.out() << t.Render();
  });
}

int ItemsCommand(Console& c) {
  // main runs the command only after ParseCommandLine has passed its argument count check, so
  // args[0] is read without a size test.
  return Show(c, ControllerPath(c.invocation().args[0]) + "/items", [&](const json& list) {
    Table t({"NAME", "VALUE", "TIME", "STATE", "DESCRIPTION"});
    if (list.is_array()) {
      for (const json& item : list) AddItem(&t, item);
    }
    c.out() << t.Render();
  });
}

int GetCommand(Console& c) {
  const auto& args = c.invocation().args;
  return Show(c, ItemPath(args[0], args[1]),
              [&](const json& item) { c.out() << Cell(item, "value") << "\n"; });
}

int SetCommand(Console& c) {
  const auto& args = c.invocation().args;
  json value;
  std::string why;
  // An argument that cannot become a value is a usage error (exit 2), and nothing is sent.
  if (!ValueFromArgument(args[2], &value, &why)) return c.Usage(why);
  const json request{{"value", value}};
  json body;
  std::string raw;
  // The new value travels as {"value": V} in a PUT to the item's path.
  if (int code = c.Fetch("PUT", ItemPath(args[0], args[1]), &request, &body, &raw); code != kExitDone) {
    return code;
  }
  if (c.jsonOutput()) {
    c.out() << raw << (raw.empty() || raw.back() != '\n' ? "\n" : "");
  } else if (body.is_object() && body.contains("result") && body["result"].is_object() &&
             body["result"].value("code", 0) != 0) {
    // A success other than S_OK (S_FALSE: written with a partial failure) is told.
    c.out() << ValueText(body["result"].value("name", json(""))) << ": "
            << ValueText(body["result"].value("message", json(""))) << "\n";
  }
  return kExitDone;
}

int ExecCommand(Console& c) {
  const Invocation& inv = c.invocation();
  auto controller = inv.options.find("controller");
  // With --controller the command goes to that controller's execute path and may carry one
  // parameter; without it, it goes to /api/execute and must carry none.
  json request{{"command", inv.args[0]}};
  std::string target = "/api/execute";
  if (controller != inv.options.end()) {
    // An empty --controller= is rejected here rather than building a path with an empty segment.
    if (controller->second.empty()) return c.Usage("--controller needs a controller name");
    target = ControllerPath(controller->second) + "/execute";
    if (inv.args.size() > 1) {
      json parameter;
      std::string why;
      if (!ValueFromArgument(inv.args[1], &parameter, &why)) return c.Usage(why);
      request["parameter"] = parameter;
    }
  } else if (inv.args.size() > 1) {
    return c.Usage("an engine command takes no parameter (a controller command does: --controller C)");
  }
  json body;
  std::string raw;
  if (int code = c.Fetch("POST", target, &request, &body, &raw); code != kExitDone) return code;
  return PrintResult(c, body, raw);
}

int HistoryCommand(Console& c) {
  const Invocation& inv = c.invocation();
  // Both names are encoded as query values, so an "&" or "=" inside a name cannot start another
  // parameter.
  std::string target = std::string("/api/history?controller=") + UrlPart(inv.args[0]) + "&item=" + UrlPart(inv.args[1]);
  for (const char* name : {"from", "to", "limit"}) {
    auto it = inv.options.find(name);
    if (it == inv.options.end()) continue;
    // --limit must be one to nine digits and not zero: "50" passes, while "0", "000", "-1", "1e3"
    // and "" are usage errors. Nine digits keep stoi within int range.
    if (std::string(name) == "limit" &&
        (it->second.empty() || it->second.size() > 9 ||
         it->second.find_first_not_of("0123456789") != std::string::npos || std::stoi(it->second) == 0)) {
      return c.Usage(std::string("--limit needs a whole number of rows from 1, not \"") + it->second + "\"");
    }
    // from and to are passed on as given, only percent-encoded.
    target.append("&").append(name).append("=").append(UrlPart(it->second));
  }
  return Show(c, target, [&](const json& body) {
    Table t({"TIME", "VALUE"});
    // A body without a rows array renders just the header line.
    if (body.is_object() && body.contains("rows") && body["rows"].is_array()) {
      for (const json& row : body["rows"]) t.Add({Cell(row, "time"), Cell(row, "value")});
    }
    c.out() << t.Render();
  });
}

}  // namespace tavrix::ctl
