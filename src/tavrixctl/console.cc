/*
 * Builds the shared context for one run and hands it to the named command. The constructor
 * resolves the endpoint from --socket, --url and --token and sets the client's reply timeout.
 * Fetch sends one request and turns the outcome into an exit code, reporting refusals and
 * unreachable servers through Refused and Unreachable. Those two flush standard output before
 * writing to standard error. RunCommand looks the name up in a fixed table and falls back to Usage
 * when nothing matches.
 */
#include "tavrixctl/console.h"

#include "tavrixctl/server_reply.h"

namespace tavrix::ctl {
using nlohmann::json;

// endpoint_ is declared before http_, so it is already resolved when http_ is built from it;
// swapping the two declarations would hand the client an unbuilt endpoint.
Console::Console(const Invocation& invocation, std::ostream& out, std::ostream& err)
    : invocation_(invocation),
      out_(out),
      err_(err),
      endpoint_(remote::ResolveEndpoint(invocation.socket, invocation.url, invocation.token)),
      http_(endpoint_) {
  http_.SetReplyTimeout(invocation.timeout);
}

int Console::Fetch(std::string_view method, const std::string& target, const json* requestBody,
                   json* body, std::string* raw) {
  // With no request body an empty string is sent; error_handler_t::replace makes dump replace
  // invalid UTF-8 in an argument string instead of throwing.
  const std::string sent =
      requestBody == nullptr ? std::string() : requestBody->dump(-1, ' ', false, json::error_handler_t::replace);
  remote::HttpResult result;
  std::string why;
  if (!http_.Request(method, target, sent, &result, &why)) return Unreachable(why);
  if (result.status < 200 || result.status > 299) {
    // With --json a refusal's body goes to standard output ahead of the message, except for 401,
    // whose body is never shown.
    if (jsonOutput() && !result.body.empty() && result.status != 401) out_ << result.body << "\n";
    return Refused(RefusalText(result));
  }
  *body = json::parse(result.body, nullptr, false);
  if (body->is_discarded()) {
    return Refused(std::string("the answer to ") + std::string(method) + " " + target + " is not JSON");
  }
  // raw is moved out only after the parse has finished reading the body.
  if (raw != nullptr) *raw = std::move(result.body);
  return kExitDone;
}

int Console::Refused(const std::string& text) {
  // Flushing first keeps what was already printed ahead of the message when both streams share a
  // terminal.
  out_.flush();
  err_ << "tavrixctl: the server refused: " << text << "\n";
  return kExitRefused;
}

int Console::Unreachable(const std::string& why) {
  out_.flush();
  err_ << "tavrixctl: " << UnreachableText(endpoint_, why) << "\n";
  return kExitUnreachable;
}

int Console::Usage(const std::string& text) {
  out_.flush();
  err_ << "tavrixctl: " << text << "\n\n";
  // An empty or unknown command name finds no CommandInfo, so the global usage is shown instead.
  if (const CommandInfo* command = FindCommand(invocation_.command)) {
    err_ << CommandUsage(*command);
  } else {
    err_ << GlobalUsage();
  }
  return kExitUsage;
}

std::string UrlPart(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Unreserved bytes stay as they are; a space (0x20) becomes %20 and "/" becomes %2F, so a name
    // can never add a path segment.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int RunCommand(const Invocation& invocation, std::ostream& out, std::ostream& err) {
  static const struct {
    const char* name;
    int (*run)(Console&);
  } kRunners[] = {
      {"status", StatusCommand},   {"controllers", ControllersCommand}, {"items", ItemsCommand},
      {"get", GetCommand},         {"set", SetCommand},                 {"exec", ExecCommand},
      {"history", HistoryCommand}, {"watch", WatchCommand},             {"call", CallCommand},
  };
  // One Console serves the whole run, so the command reads the same resolved endpoint and
  // configured client.
  Console console(invocation, out, err);
  for (const auto& runner : kRunners) {
    if (invocation.command == runner.name) return runner.run(console);
  }
  return console.Usage(std::string("unknown command \"") + invocation.command + "\"");
}

}  // namespace tavrix::ctl
