/*
 * Maps a request's decoded path segments to a file under a web root and serves it.
 * ResolveStaticFile rejects traversal segments, canonicalises root and target, and keeps only
 * regular files whose real path lies inside the real root. ContentTypeOf picks a media type from
 * the extension, and ReadStaticFile loads the whole file up to kMaxStaticFileBytes; both take the
 * path that resolution produced.
 */
#include "remote/server/static_files.h"


#include <fstream>
#include <iterator>
#include <system_error>

#include "platform/text.h"

namespace tavrix::remote {
namespace fs = std::filesystem;

std::string DefaultWebRoot() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    const fs::path installed = exe.parent_path().parent_path() / "share" / "tavrix" / "www";
    if (fs::is_directory(installed, ec)) return installed.string();
  }
  return TAVRIX_SOURCE_WEBVIEW;
}

HRESULT ResolveStaticFile(const fs::path& root, const std::vector<std::string>& segments,
                          fs::path* out) {
  fs::path relative;
  for (const std::string& s : segments) {
    // Every segment is checked here before any is appended, so a traversal attempt yields
    // E_INVALIDARG even when an earlier segment is empty or hidden.
    if (s == "." || s == ".." || s.find_first_of("/\\") != std::string::npos) return E_INVALIDARG;
  }
  for (const std::string& s : segments) {
    if (s.empty() || s.front() == '.') return TVX_E_FILE_NOT_FOUND;
    relative /= s;
  }
  if (segments.empty()) relative = "index.html";
  std::error_code ec;
  const fs::path realRoot = fs::canonical(root, ec);
  if (ec) return TVX_E_FILE_NOT_FOUND;
  // canonical fails for a missing file, so a nonexistent target ends as not found.
  const fs::path file = fs::canonical(realRoot / relative, ec);
  if (ec || !fs::is_regular_file(file, ec)) return TVX_E_FILE_NOT_FOUND;
  // A symbolic link may point anywhere: the real path must stay inside.
  const fs::path inside = file.lexically_relative(realRoot);
  // Example: root /srv/www resolving to /etc/passwd gives ../../etc/passwd, whose first part is
  // "..", so it is refused.
  if (inside.empty() || *inside.begin() == "..") return TVX_E_FILE_NOT_FOUND;
  *out = file;
  return S_OK;
}

std::string_view ContentTypeOf(const fs::path& file) {
  static constexpr struct {
    std::string_view extension;
    std::string_view type;
  } kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".txt", "text/plain; charset=utf-8"},
  };
  const std::string extension = file.extension().string();
  for (const auto& t : kTypes) {
    if (EqualsNoCase(extension, t.extension)) return t.type;
  }
  return "application/octet-stream";
}

HRESULT ReadStaticFile(const fs::path& file, std::string* out) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(file, ec);
  if (ec) return TVX_E_FILE_NOT_FOUND;
  // The size is checked before opening, so an oversized file is never read into memory.
  if (size > kMaxStaticFileBytes) return E_OUTOFMEMORY;
  std::ifstream in(file, std::ios::binary);
  if (!in) return TVX_E_FILE_NOT_FOUND;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return E_FAIL;
  *out = std::move(text);
  return S_OK;
}

}  // namespace tavrix::remote
