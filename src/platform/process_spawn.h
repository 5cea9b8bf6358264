// Starting programs without a shell: a command text split into words, and a
// child started from them either in the background (the trigger's shell
// action) or waited for (a script's WScript.Shell Run with waitOnReturn).
//
// Children are started with posix_spawnp: the program is looked up in PATH
// when its name has no "/", stdin is /dev/null, stdout and stderr are the
// server's, every descriptor above stderr is closed, and the child has the
// default signal dispositions and an empty signal mask.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrix {

// The words of a command text: white space separates words; double quotes
// group words with their white space and are removed; a backslash before a
// double quote gives the quote itself. Any other backslash is kept. A pair
// of quotes with nothing between them is an empty word.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Starts `file` with `arguments` as argv[1..] and does not wait: the child is
// reaped in the background once it ends. S_OK and *pid (when given), or the
// failure of the start: E_INVALIDARG for an empty file name, else the errno
// as a result (ResultFromErrno: ENOENT for a program that is not there,
// EACCES for one that may not be run ...).
HRESULT SpawnDetached(const std::string& file, const std::vector<std::string>& arguments,
                      pid_t* pid = nullptr);

// Starts `file` as SpawnDetached does and waits until the child ends. S_OK
// with *exitCode (when given) set to the child's exit status, or 128 plus the
// signal number when a signal ended it (as a shell reports it); the start's
// failure as SpawnDetached gives it. The wait cannot be cut short.
HRESULT SpawnAndWait(const std::string& file, const std::vector<std::string>& arguments,
                     int* exitCode = nullptr);

// How many children SpawnDetached started have not been reaped yet.
size_t PendingChildren();

}  // namespace tavrix
