/*
 * Parses tavrixctl's command line and builds its help texts from two option tables and one command
 * table. ParseCommandLine makes one pass over argv, sorting arguments into positionals, global
 * options stored on the Invocation, and command options kept by name. Only after that pass, once
 * the command is known, does it check that each command option belongs to the command, parse
 * --timeout and enforce the argument counts. GlobalUsage and CommandUsage render the same tables,
 * so an entry added there appears in help as well.
 */
#include "tavrixctl/command_line.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace tavrix::ctl {
namespace {

struct OptionInfo {
  const char* name;
  // The help placeholder; whether it is null also decides if the option takes a value.
  const char* value;  // nullptr for a flag
  const char* help;
};

const std::vector<OptionInfo>& GlobalOptions() {
  static const std::vector<OptionInfo> options = {
      {"json", nullptr, "print the server's JSON as it is (machine output)"},
      {"socket", "PATH", "the server's Unix socket (else $TAVRIX_SOCKET, the settings file's\n"
                         "                   RpcSocket, /run/tavrix/tavrix.sock)"},
      {"url", "URL", "the server over TCP, e.g. http://127.0.0.1:8470 (else $TAVRIX_URL)"},
      {"token", "T", "the bearer token for TCP (else $TAVRIX_TOKEN)"},
      {"timeout", "S", "wait at most S seconds for the server to answer (default 30;\n"
                       "                   0.5 for half a second, 0 for no limit)"},
      {"help", nullptr, "this text, or a command's own (tavrixctl get --help)"},
  };
  return options;
}

// One table shared by all commands; each CommandInfo lists by name which of these it accepts.
const std::vector<OptionInfo>& CommandOptions() {
  static const std::vector<OptionInfo> options = {
      {"seconds", "N", "stop after N seconds (else run until Ctrl-C)"},
      {"controller", "C", "run a command of controller C instead of the engine"},
      {"from", "T", "rows from time T, \"YYYY-MM-DD HH:MM:SS\""},
      {"to", "T", "rows up to time T, \"YYYY-MM-DD HH:MM:SS\""},
      {"limit", "N", "at most N rows (default 1000, at most 100000)"},
  };
  return options;
}

const OptionInfo* FindOption(const std::vector<OptionInfo>& options, const std::string& name) {
  for (const OptionInfo& o : options) {
    if (name == o.name) return &o;
  }
  return nullptr;
}

// "30", "0.5", "0": seconds with up to three decimals, as milliseconds.
bool ParseTimeout(const std::string& text, std::chrono::milliseconds* out) {
  // At most 7 whole digits and 3 fraction digits, and the fraction is padded with zeros to
  // milliseconds: "0.5" gives 500, "1.25" gives 1250 and "30" gives 30000. Signs, exponents, ".5"
  // and "5." are rejected.
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string fraction = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  auto digits = [](const std::string& t, size_t most) {
    return !t.empty() && t.size() <= most && t.find_first_not_of("0123456789") == std::string::npos;
  };
  if (!digits(whole, 7) || (dot != std::string::npos && !digits(fraction, 3))) return false;
  std::string ms = fraction;
  ms.resize(3, '0');
  *out = std::chrono::milliseconds(std::stoll(whole) * 1000 + std::stoll(ms));
  return true;
}

std::string OptionLine(const OptionInfo& o) {
  std::string left = std::string("  --") + o.name;
  if (o.value != nullptr) left += std::string(" ") + o.value;
  // Names are padded to a 19-character column so the help texts line up; a longer one gets two
  // spaces instead.
  if (left.size() < 19) left.resize(19, ' ');
  else left += "  ";
  return left + o.help + "\n";
}

}  // namespace

const std::vector<CommandInfo>& Commands() {
  static const std::vector<CommandInfo> commands = {
      {"status", "", 0, 0, {}, "the server's version, controllers, uptime and connections", ""},
      {"controllers", "", 0, 0, {}, "the controllers with their states and cycle times", ""},
      {"items", "<controller>", 1, 1, {}, "a controller's items with values, times and states", ""},
      {"get", "<controller> <item>", 2, 2, {}, "an item's value",
       "Prints the value's text; --json prints the item with its time, state and\n"
       "attribute.\n"},
      {"set", "<controller> <item> <value>", 3, 3, {}, "writes an item's value",
       "The value is read as JSON when it is JSON (42, 1.5, true, \"x\",\n"
       "{\"$vt\":17,\"text\":\"5\"} for a typed value), else taken as a text.\n"},
      {"exec", "<command> [<parameter>]", 1, 2, {"controller"}, "runs an engine or controller command",
       "Runs an engine command, or with --controller C a command of controller C\n"
       "(which may take a parameter, read as set reads a value). Prints the result.\n"},
      {"watch", "[<controller>]", 0, 1, {"seconds"}, "prints events as they happen",
       "Prints the events of every controller, or of one: item changes, state\n"
       "changes and messages, until Ctrl-C or --seconds N.\n"},
      {"history", "<controller> <item>", 2, 2, {"from", "to", "limit"}, "an item's recorded values", ""},
      {"call", "<path> <member> [<arg>...]", 2, -1, {}, "calls a member of an automation object",
       "Over the WebSocket bridge: <path> is \"\" for the engine, \"Line1\" for a\n"
       "controller, \"Line1/Temp\" for an item; <member> is called as a script would\n"
       "call it (x = o.Member(args)). Arguments are read as set reads a value.\n"
       "Example: tavrixctl call Line1/Temp Value\n"},
  };
  return commands;
}

const CommandInfo* FindCommand(const std::string& name) {
  for (const CommandInfo& c : Commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

bool ParseCommandLine(const std::vector<std::string>& argv, Invocation* out, std::string* error) {
  Invocation inv;
  std::vector<std::string> positional;
  std::vector<std::string> given;  // command options in the order given
  std::optional<std::string> timeout;  // --timeout's text, checked once the command is known
  bool optionsEnded = false;
  for (size_t i = 0; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // Only words beginning with "--" and the word "-h" are options, so "-", single-dash words such
    // as "-5", and everything after "--" are positional.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' ||
        (arg[1] != '-' && arg != "-h")) {
      positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "-h") {
      inv.help = true;
      continue;
    }
    std::string name = arg.substr(2);
    std::string value;
    bool hasValue = false;
    // The "--name=value" form; without "=", a value-taking option uses the next word.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    // Global options are looked up first, so a name in both tables counts as global.
    const OptionInfo* option = FindOption(GlobalOptions(), name);
    const bool global = option != nullptr;
    if (option == nullptr) option = FindOption(CommandOptions(), name);
    if (option == nullptr) {
      *error = std::string("unknown option --") + name;
      // When the first positional names a known command, out->command is set while the rest of out
      // is left as it was.
      if (!positional.empty() && FindCommand(positional[0])) out->command = positional[0];
      return false;
    }
    if (option->value == nullptr) {
      if (hasValue) {
        *error = std::string("--") + name + " takes no value";
        return false;
      }
    } else if (!hasValue) {
      if (i + 1 >= argv.size()) {
        *error = std::string("--") + name + " needs a value (" + option->value + ")";
        if (!positional.empty() && FindCommand(positional[0])) out->command = positional[0];
        return false;
      }
      // The next word is taken whatever it looks like, so "--token --json" makes "--json" the
      // token.
      value = argv[++i];
    }
    if (!global) {
      // A repeated command option keeps its last value.
      inv.options[name] = value;
      given.push_back(name);
    } else if (name == "json") {
      inv.json = true;
    } else if (name == "help") {
      inv.help = true;
    } else if (name == "socket") {
      inv.socket = value;
    } else if (name == "url") {
      inv.url = value;
    } else if (name == "token") {
      inv.token = value;
    } else if (name == "timeout") {
      // Only stored for now; it is parsed once the command is known.
      timeout = value;
    }
  }

  // With no command, only --help or -h succeeds.
  if (positional.empty()) {
    *out = std::move(inv);
    if (out->help) return true;
    *error = "no command given";
    return false;
  }
  inv.command = positional[0];
  inv.args.assign(positional.begin() + 1, positional.end());
  const CommandInfo* command = FindCommand(inv.command);
  if (command == nullptr) {
    *error = std::string("unknown command \"") + inv.command + "\"";
    // out still receives the options, but the command name is cleared.
    inv.command.clear();
    *out = std::move(inv);
    return false;
  }
  *out = inv;
  for (const std::string& name : given) {
    // Command options are checked in the order given, and the first one the command does not list
    // is reported.
    if (std::find_if(command->options.begin(), command->options.end(),
                     [&](const char* o) { return name == o; }) == command->options.end()) {
      *error = std::string("--") + name + " is not an option of " + command->name;
      return false;
    }
  }
  if (timeout && !ParseTimeout(*timeout, &out->timeout)) {
    *error = std::string("--timeout needs a number of seconds such as 30 or 0.5 (0: no limit), not \"") +
             *timeout + "\"";
    return false;
  }
  // Help skips the argument count checks, so "get --help" works without arguments.
  if (inv.help) return true;
  const int n = static_cast<int>(inv.args.size());
  if (n < command->minArgs) {
    *error = std::string(command->name) + " needs " + command->arguments;
    return false;
  }
  // A negative maxArgs means no upper limit. The error quotes the first surplus argument: "get a b
  // c" names "c".
  if (command->maxArgs >= 0 && n > command->maxArgs) {
    *error = std::string("too many arguments for ") + command->name + " (it takes " +
             (command->maxArgs == 0 ? std::string("none") : std::string(command->arguments)) +
             "): \"" + inv.args[command->maxArgs] + "\"";
    return false;
  }
  return true;
}

std::string GlobalUsage() {
  std::string text =
      "usage: tavrixctl [options] <command> [arguments]\n"
      "\n"
      "Talks to the running Tavrix server over its Unix socket, or over TCP with a token.\n"
      "\n"
      "Commands:\n";
  for (const CommandInfo& c : Commands()) {
    std::string left = std::string("  ") + c.name + " " + c.arguments;
    // Command names and arguments fill a 38-character column.
    if (left.size() < 38) left.resize(38, ' ');
    else left += "  ";
    text += left + c.summary + "\n";
  }
  text += "\nOptions:\n";
  for (const OptionInfo& o : GlobalOptions()) text += OptionLine(o);
  text +=
      "\n"
      "Exit codes: 0 done, 1 the server refused, 2 bad usage, 3 the server is not reachable\n"
      "or gave no answer in time.\n"
      "tavrixctl <command> --help shows a command's own options.\n";
  return text;
}

std::string CommandUsage(const CommandInfo& command) {
  std::string text = std::string("usage: tavrixctl ") + command.name;
  if (*command.arguments != '\0') text += std::string(" ") + command.arguments;
  for (const char* name : command.options) {
    const OptionInfo* o = FindOption(CommandOptions(), name);
    // Each name a command lists must exist in CommandOptions with a value placeholder, since the
    // lookup result is dereferenced here.
    text += std::string(" [--") + o->name + " " + o->value + "]";
  }
  std::string summary = command.summary;
  // The summary starts with a capital letter and ends with a full stop here: "an item's value"
  // becomes "An item's value.".
  summary[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(summary[0])));
  text += std::string("\n\n") + summary + ".\n";
  if (*command.details != '\0') text.append("\n").append(command.details);
  if (!command.options.empty()) {
    text += "\nOptions:\n";
    for (const char* name : command.options) text += OptionLine(*FindOption(CommandOptions(), name));
  }
  text += "\nGlobal options: --json, --socket PATH, --url URL, --token T, --timeout S\n"
          "(tavrixctl --help).\n";
  return text;
}

}  // namespace tavrix::ctl
