// The engine's text commands (CTavrixEngineMan::Execute): system-wide
// operations on the engine manager and on several controllers at once.
//
// Four commands are whole texts, compared exactly (letter case counts):
//   "GetCurrentTime"         the millisecond counter, as an unsigned 32-bit value
//   "Dispose"                deactivate every controller (once)
//   "ResetPerformanceData"   reset every controller's performance data
//   "StartService"           let a waiting activation go on
// The others are fields separated by ","; the first field names the command
// (without regard to letter case) and the number of fields must fit:
//   SetApplicationPermission,<application>,<mask>          exactly 3
//   ReloadTrigger,<path>,<controller>[,<controller>...]    3 or more
//   GetItemValues,<request>[,<request>...]     2 or more
//   UpdateController,<path>,<controller>[,...]             3 or more
//   ReconnectController,<path>,<controller>[,...]          3 or more
// A field is taken as it stands (no trimming), so paths and names that hold
// a comma cannot be given. Anything else is no command.
//
// This file holds the recognition of a command text, a pure function; the
// manager runs the command (engine_commands.cc, engine_item_values.cc).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tavrix {

enum class EngineCommandKind {
  kNone,  // not a command: refused
  kGetCurrentTime,
  kDispose,
  kResetPerformanceData,
  kStartService,
  kSetApplicationPermission,
  kReloadTrigger,
  kGetItemValues,
  kUpdateController,
  kReconnectController,
};

struct EngineCommand {
  EngineCommandKind kind = EngineCommandKind::kNone;
  // The fields after the command's name (field commands only).
  std::vector<std::string> arguments;
};

// The command `text` names, with its arguments; kNone when it names none or
// its number of fields does not fit.
EngineCommand ParseEngineCommand(std::string_view text);

// `text` cut at every `separator`: n separators give n + 1 fields, empty
// ones included ("" gives one empty field).
std::vector<std::string> SplitFields(std::string_view text, char separator);

}  // namespace tavrix
