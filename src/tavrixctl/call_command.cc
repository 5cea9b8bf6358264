// call <path> <member> [<arg>...]: a member of an automation object over the
// WebSocket bridge, as a script would call it.
#include <memory>
#include <string>
#include <vector>

#include "remote/client/rpc_channel.h"
#include "tavrixctl/console.h"
#include "tavrixctl/server_reply.h"
#include "tavrixctl/value_text.h"

namespace tavrix::ctl {
using nlohmann::json;

namespace {

// "Line1/Temp" -> {"Line1", "Temp"}; "" -> {}. False with *why for a path of
// more than two parts or with an empty part.
bool SplitPath(const std::string& path, std::vector<std::string>* parts, std::string* why) {
  // parts is cleared first; an empty path means the engine itself and yields no parts.
  parts->clear();
  if (path.empty()) return true;
  size_t at = 0;
  for (;;) {
    const size_t slash = path.find('/', at);
    // Each piece runs to the next slash or to the end, so a leading, trailing or doubled slash
    // gives an empty piece and fails; "a/b/c" is split fully and then rejected for its size.
    parts->push_back(path.substr(at, slash == std::string::npos ? std::string::npos : slash - at));
    if (parts->back().empty()) {
      *why = std::string("the path \"") + path + "\" has an empty part (\"\" is the engine, \"Line1\" a controller, "
             "\"Line1/Temp\" an item)";
      return false;
    }
    if (slash == std::string::npos) break;
    at = slash + 1;
  }
  if (parts->size() > 2) {
    *why = std::string("the path \"") + path + "\" has more than a controller and an item";
    return false;
  }
  return true;
}

// A member named by its dispatch id when it is a whole number.
json Member(const std::string& text) {
  // A dispatch id is an optional "-" followed only by digits and shorter than 11 characters, so
  // std::stoll cannot overflow: "0" gives 0, "-3" gives -3, and "-" or "Value" stays a name.
  const bool number = !text.empty() &&
                      text.find_first_not_of("0123456789", text[0] == '-' ? 1 : 0) == std::string::npos &&
                      text.size() < 11 && text != "-";
  return number ? json(std::stoll(text)) : json(text);
}

}  // namespace

int CallCommand(Console& c) {
  const Invocation& inv = c.invocation();
  std::vector<std::string> parts;
  std::string why;
  if (!SplitPath(inv.args[0], &parts, &why)) return c.Usage(why);
  json args = json::array();
  // Member arguments start after the path and the member.
  for (size_t i = 2; i < inv.args.size(); ++i) {
    json value;
    if (!ValueFromArgument(inv.args[i], &value, &why)) return c.Usage(why);
    args.push_back(std::move(value));
  }

  // A non-zero HTTP status means the server answered and refused, with 401 reported as a refused
  // token; status 0 means it was never reached.
  int status = 0;
  std::unique_ptr<remote::RpcChannel> channel =
      remote::RpcChannel::Connect(c.endpoint(), &why, &status, inv.timeout);
  if (channel == nullptr) {
    if (status == 401) return c.Refused(kTokenRefused);
    if (status != 0) return c.Refused(why);
    return c.Unreachable(why);
  }
  // One call; a failure is reported, and a lost connection or a server that
  // does not answer told apart.
  auto call = [&](const std::string& method, const json& params, json* result) -> int {
    json error;
    const HRESULT hr = channel->Call(method, params, result, &error);
    if (hr.succeeded()) return kExitDone;
    // The order matters: a timeout, then a connection found closed, both count as unreachable;
    // only an error from a live server counts as a refusal.
    if (hr == RPC_E_TIMEOUT) {
      return c.Unreachable(std::string("no answer from ") + c.endpoint().Describe() + " within " +
                           remote::TimeoutText(inv.timeout));
    }
    if (!channel->IsOpen()) {
      return c.Unreachable(std::string("the connection to ") + c.endpoint().Describe() + " failed: " +
                           error.value("message", std::string("connection lost")));
    }
    if (c.jsonOutput()) c.out() << json{{"error", error}}.dump() << "\n";
    return c.Refused(RpcErrorText(error));
  };
  // The "$object" handle of an object result, or null for anything else.
  auto handleOf = [](const json& object) { return object.is_object() ? object.value("$object", json()) : json(); };

  json object;
  // The walk starts from a new engine object, then takes Controller(name) and Item(name) in turn,
  // one per path part.
  if (int code = call("create", {{"class", "TavrixEngine"}}, &object); code != kExitDone) return code;
  const char* walk[] = {"Controller", "Item"};
  for (size_t i = 0; i < parts.size(); ++i) {
    json next;
    const json params{{"handle", handleOf(object)}, {"member", walk[i]}, {"kind", "callget"},
                      {"args", json::array({parts[i]})}};
    if (int code = call("invoke", params, &next); code != kExitDone) return code;
    // A result without a handle cannot be walked further.
    if (handleOf(next).is_null()) {
      return c.Refused(std::string(walk[i]) + "(\"" + parts[i] + "\") gave no object");
    }
    object = std::move(next);
  }
  json result;
  // The final call passes the member as a name or as a dispatch id, together with the parsed
  // arguments.
  const json params{{"handle", handleOf(object)}, {"member", Member(inv.args[1])}, {"kind", "callget"},
                    {"args", args}};
  if (int code = call("invoke", params, &result); code != kExitDone) return code;
  if (c.jsonOutput()) {
    c.out() << result.dump(-1, ' ', false, json::error_handler_t::replace) << "\n";
  } else {
    c.out() << ValueText(result) << "\n";
  }
  return kExitDone;
}

}  // namespace tavrix::ctl
