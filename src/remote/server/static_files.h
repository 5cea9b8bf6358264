// The web view's files: the web root (setting RpcWebRoot) served at "/", and
// Debian's dygraphs library at "/lib/dygraphs/". Only regular files whose
// real path lies inside their root are served; nothing is listed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace tavrix::remote {

// Where Debian's libjs-dygraphs puts the library.
inline constexpr std::string_view kDygraphsRoot = "/usr/share/javascript/dygraphs";
// Larger files are not served (the web view's are far smaller).
inline constexpr uintmax_t kMaxStaticFileBytes = 16u << 20;

// The web root when RpcWebRoot is not set: <folder of the executable>/../
// share/tavrix/www when that folder exists, else the source tree's
// src/webview (a server run from its build folder).
std::string DefaultWebRoot();

// The file that the decoded path `segments` name under `root` (no segments:
// index.html). S_OK with *out the file's real path; E_INVALIDARG for a
// segment ".." or "." or one holding "/", "\" (a path that tries to leave the
// root); TVX_E_FILE_NOT_FOUND when there is no such regular file inside the
// root: missing, a folder, a hidden name (starting with "."), or a symbolic
// link leading out of the root.
HRESULT ResolveStaticFile(const std::filesystem::path& root,
                          const std::vector<std::string>& segments, std::filesystem::path* out);

// The Content-Type of a file by its extension ("application/octet-stream"
// for an unknown one); texts are marked UTF-8.
std::string_view ContentTypeOf(const std::filesystem::path& file);

// Reads a whole file into *out. TVX_E_FILE_NOT_FOUND when it cannot be
// opened, E_OUTOFMEMORY past kMaxStaticFileBytes, E_FAIL for a read error.
HRESULT ReadStaticFile(const std::filesystem::path& file, std::string* out);

}  // namespace tavrix::remote
