/*
 * String helpers for paths, working on '/' after every backslash is turned into a slash, plus
 * wildcard matching and temporary names. Only Absolute and TempName touch process state, namely
 * the current directory and a random generator. The other helpers work on text alone, so ".." is
 * resolved lexically, without looking at links.
 */
#include "scriptobjects/file_system.h"

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <random>

#include "platform/text.h"

namespace tavrix::fso {

std::string Slashes(std::string_view path) {
  std::string s(path);
  for (char& c : s) {
    if (c == '\\') c = '/';
  }
  return s;
}

// A lone root survives: "a//" gives "a" and "///" gives "/".
std::string TrimSeparators(std::string_view path) {
  std::string s = Slashes(path);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Exactly one slash joins the parts: ("a/", "/b") and ("a", "b") both give "a/b". If either side
// is empty, the other is returned.
std::string BuildPath(std::string_view path, std::string_view name) {
  std::string p = Slashes(path);
  std::string n = Slashes(name);
  if (p.empty()) return n;
  if (n.empty()) return p;
  const bool pEnds = p.back() == '/';
  const bool nStarts = n.front() == '/';
  if (pEnds && nStarts) return p + n.substr(1);
  if (pEnds || nStarts) return p + n;
  p += '/';
  p += n;
  return p;
}

std::string FileNameOf(std::string_view path) {
  const std::string p = TrimSeparators(path);
  if (p == "/") return {};
  const size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The split is at the last dot: "a.tar.gz" gives base "a.tar" and extension "gz", and ".bashrc"
// gives an empty base.
std::string BaseNameOf(std::string_view path) {
  const std::string name = FileNameOf(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string ExtensionOf(std::string_view path) {
  const std::string name = FileNameOf(path);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// Doubled separators before the name are dropped. "/a//b" gives "/a", "/a" gives "/", and "a"
// gives an empty string.
std::string ParentOf(std::string_view path) {
  const std::string p = TrimSeparators(path);
  const size_t slash = p.rfind('/');
  if (slash == std::string::npos || p == "/") return {};
  size_t end = slash;
  while (end > 0 && p[end - 1] == '/') --end;
  return end == 0 ? std::string("/") : p.substr(0, end);
}

// Empty and "." parts are dropped, and ".." pops one part but never rises above the root. With
// current "/x/y", "../b" gives "/x/b".
std::string AbsoluteOf(std::string_view path, std::string_view current) {
  std::string p = Slashes(path);
  if (p.empty() || p.front() != '/') p = std::string(current) + "/" + p;
  std::vector<std::string_view> parts;
  std::string_view rest(p);
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out;
  for (const std::string_view part : parts) {
    out += '/';
    out += part;
  }
  return out.empty() ? std::string("/") : out;
}

std::string Absolute(std::string_view path) {
  char buffer[PATH_MAX];
  const char* cwd = getcwd(buffer, sizeof buffer);
  // If getcwd fails, paths are resolved against the root.
  return AbsoluteOf(path, cwd != nullptr ? cwd : "/");
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != name.npos; }

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  // "*.*" matches any name, even one without a dot.
  if (pattern == "*.*") pattern = "*";
  // Greedy match with one back-track point: the last "*" seen.
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += DecodeUtf8(name, n).size;  // one character, not one byte
    } else if (p < pattern.size() && pattern[p] == name[n]) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      // The last star takes one more character of `name`, and matching restarts just after that
      // star.
      p = star + 1;
      mark += DecodeUtf8(name, mark).size;
      n = mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string TempName() {
  // One generator per thread, seeded once, so no locking is needed.
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<unsigned> digits(0, 0xFFFFF);
  char name[16];
  // Five upper-case hex digits: 0xAB gives "rad000AB.tmp", which with its terminator fits the
  // 16-byte buffer.
  std::snprintf(name, sizeof name, "rad%05X.tmp", digits(generator));
  return name;
}

}  // namespace tavrix::fso
