// tavrixctl's command line: the commands with their arguments and options,
// the parse into an Invocation, and the usage texts.
//
//   tavrixctl [options] <command> [arguments] [options]
//
// Options may stand anywhere, as "--name value" or "--name=value"; "--" ends
// them (so that a value may start with "--"). Global options: --json,
// --socket PATH, --url URL, --token T, --timeout S, --help (-h). Command
// options belong to one command each (--seconds to watch, --controller to
// exec, --from, --to and --limit to history).
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "remote/client/reply_timeout.h"

namespace tavrix::ctl {

// Exit codes of tavrixctl.
enum ExitCode : int {
  kExitDone = 0,
  kExitRefused = 1,      // the server refused (the message names the result code)
  kExitUsage = 2,        // unknown command or option, a missing or extra argument
  kExitUnreachable = 3,  // no server at the endpoint, the connection failed, or no answer in time
};

struct CommandInfo {
  const char* name;
  const char* arguments;    // "<controller> <item>"
  int minArgs;
  int maxArgs;              // -1: any number
  std::vector<const char*> options;  // its own options, without "--"
  const char* summary;      // one line for the global usage
  const char* details;      // the rest of its own usage text
};

// Every command, in the order the usage lists them.
const std::vector<CommandInfo>& Commands();
const CommandInfo* FindCommand(const std::string& name);

struct Invocation {
  std::string command;                        // empty when only options were given
  std::vector<std::string> args;              // the arguments after the command
  std::map<std::string, std::string> options; // command options by name, without "--"
  bool json = false;
  bool help = false;
  std::string socket, url, token;             // empty when not given
  // How long to wait for the server (--timeout S); 0: no limit.
  std::chrono::milliseconds timeout = remote::kDefaultReplyTimeout;
};

// Parses argv[1..]. On a usage error returns false with *error naming what is
// wrong ("unknown command \"stauts\"", "--seconds is not an option of get",
// "get needs <controller> <item>", "--timeout needs a number of seconds ...");
// *out still holds the command when one was recognised, so the caller can
// show that command's usage. --help skips the argument count check.
bool ParseCommandLine(const std::vector<std::string>& argv, Invocation* out, std::string* error);

// The global usage: every command with its summary, and the global options.
std::string GlobalUsage();
// One command's usage: its synopsis, details and options.
std::string CommandUsage(const CommandInfo& command);

}  // namespace tavrix::ctl
