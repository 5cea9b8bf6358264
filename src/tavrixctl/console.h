// What every tavrixctl command shares: the endpoint, the output streams, the
// HTTP client (waiting as long as --timeout says), and the one way of
// reporting a refusal or an unreachable server (message on standard error,
// exit code returned).
#pragma once

#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "remote/client/endpoint.h"
#include "remote/client/http_client.h"
#include "tavrixctl/command_line.h"

namespace tavrix::ctl {

class Console {
 public:
  Console(const Invocation& invocation, std::ostream& out, std::ostream& err);

  const Invocation& invocation() const { return invocation_; }
  const remote::Endpoint& endpoint() const { return endpoint_; }
  bool jsonOutput() const { return invocation_.json; }
  std::ostream& out() { return out_; }
  remote::HttpClient& http() { return http_; }

  // Sends a request and expects a 2xx answer with a JSON body. kExitDone with
  // *body (and *raw, the body as sent, when asked); otherwise reports and
  // returns the exit code. With --json a refusal's body is printed too.
  int Fetch(std::string_view method, const std::string& target, const nlohmann::json* requestBody,
            nlohmann::json* body, std::string* raw = nullptr);

  // "tavrixctl: the server refused: <text>" -> kExitRefused.
  int Refused(const std::string& text);
  // "tavrixctl: <unreachable text>" -> kExitUnreachable; also for a server
  // that gave no answer within the timeout.
  int Unreachable(const std::string& why);
  // "tavrixctl: <text>" then the command's usage -> kExitUsage.
  int Usage(const std::string& text);

 private:
  const Invocation& invocation_;
  std::ostream& out_;
  std::ostream& err_;
  remote::Endpoint endpoint_;
  remote::HttpClient http_;
};

// "Line%201" for "Line 1": a name as one segment of a request path, or as a
// query value (every byte but letters, digits and -._~ percent-encoded).
std::string UrlPart(std::string_view text);

// One line of `watch` for an event of the stream: "Line1: Temp = 21.5
// (2026-12-09 23:30:13.5, state 0)" and the like (watch_command.cc).
std::string EventLine(const std::string& name, const std::string& data);

// Runs the invocation's command (parsed and checked); the exit code.
int RunCommand(const Invocation& invocation, std::ostream& out, std::ostream& err);

// The commands, in http_commands.cc, watch_command.cc and call_command.cc.
int StatusCommand(Console& c);
int ControllersCommand(Console& c);
int ItemsCommand(Console& c);
int GetCommand(Console& c);
int SetCommand(Console& c);
int ExecCommand(Console& c);
int HistoryCommand(Console& c);
int WatchCommand(Console& c);
int CallCommand(Console& c);

}  // namespace tavrix::ctl
