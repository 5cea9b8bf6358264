// WScript.Shell: starting programs and reading the environment from scripts.
//
//   Set sh = CreateObject("WScript.Shell")
//   code = sh.Run("""/opt/tools/export"" --day 3", 0, True)   ' waits: the exit code
//   sh.Run "logger started"                                   ' does not wait: 0
//   home = sh.ExpandEnvironmentStrings("%HOME%")
//
// Run(command [, windowStyle [, waitOnReturn]]) splits the command into words
// as SplitCommandLine (platform/process_spawn.h) does and starts the first
// word with the others as its arguments, without a shell (no redirection,
// no variables, no globbing). The window style is accepted and ignored. With
// waitOnReturn True it waits and returns the exit code (128 plus the signal
// number for a child a signal ended); otherwise it returns 0 at once and the
// child is reaped when it ends. A program that cannot be started is the
// error 0x80070002 "The system cannot find the file specified.", one that
// may not be run error 70 "Permission denied", other start failures the
// system's errno as a result; an empty command is error 5.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

// `text` with each %NAME% replaced by the variable's value; the name is looked
// up as written, then without regard to case. A name that is not set, and a
// "%" without a closing one, stay as they are.
std::string ExpandEnvironmentStrings(std::string_view text);

}  // namespace tavrix
