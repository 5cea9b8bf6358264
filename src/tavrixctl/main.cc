// tavrixctl: the command-line client of the running Tavrix server. See
// command_line.h for the commands and options, console.h for how they reach
// the server. Exit codes: 0 done, 1 the server refused, 2 bad usage, 3 the
// server is not reachable or gave no answer within --timeout.
#include <iostream>
#include <string>
#include <vector>

#include "tavrixctl/command_line.h"
#include "tavrixctl/console.h"

int main(int argc, char** argv) {
  using namespace tavrix::ctl;
  const std::vector<std::string> args(argv + 1, argv + argc);
  Invocation invocation;
  std::string error;
  const bool parsed = ParseCommandLine(args, &invocation, &error);
  const CommandInfo* command = FindCommand(invocation.command);
  if (!parsed) {
    std::cerr << "tavrixctl: " << error << "\n\n"
              << (command != nullptr ? CommandUsage(*command) : GlobalUsage());
    return kExitUsage;
  }
  if (invocation.help) {
    std::cout << (command != nullptr ? CommandUsage(*command) : GlobalUsage());
    return kExitDone;
  }
  return RunCommand(invocation, std::cout, std::cerr);
}
