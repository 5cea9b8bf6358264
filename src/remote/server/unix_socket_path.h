// The file of the Unix domain socket: made ready before the listener binds,
// and removed when it stops.
#pragma once

#include <string>

#include "platform/result.h"

namespace tavrix::remote {

// The longest socket path the system takes (sockaddr_un's sun_path, less its
// terminator).
inline constexpr size_t kMaxSocketPathBytes = 107;

// Makes `path` free for a new listener: creates its folder (and the folders
// above, mode 0755) when missing; a socket file that still accepts a
// connection belongs to a running server and is refused
// (ResultFromErrno(EADDRINUSE)); a socket file nobody accepts on (connection
// refused: a server that ended without removing it) is removed; any other
// kind of file is refused (E_ACCESSDENIED). E_INVALIDARG for an empty or too
// long path; the system's failure otherwise. *why says what went wrong.
HRESULT PrepareSocketPath(const std::string& path, std::string* why);

}  // namespace tavrix::remote
