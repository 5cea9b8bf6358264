#include "scriptobjects/regexp_pattern.h"

#include <string>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

namespace tavrix {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsOctal(char c) { return c >= '0' && c <= '7'; }
bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The number of capturing groups: "(" not followed by "?", and the named
// forms (?<name>, (?P<name>, (?'name'. Escapes and classes are skipped.
uint32_t CountGroups(std::string_view p) {
  uint32_t count = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const char c = p[i];
    if (c == '\\') {
      ++i;
    } else if (c == '[') {
      ++i;
      if (i < p.size() && p[i] == '^') ++i;
      // A "]" right after the opening closes the (empty) class.
      for (; i < p.size() && p[i] != ']'; ++i) {
        if (p[i] == '\\') ++i;
      }
    } else if (c == '(') {
      const std::string_view rest = p.substr(i + 1);
      if (rest.empty() || rest[0] != '?') {
        ++count;
      } else if (rest.starts_with("?P<") || rest.starts_with("?'") ||
                 (rest.starts_with("?<") && !rest.starts_with("?<=") &&
                  !rest.starts_with("?<!"))) {
        ++count;
      }
    }
  }
  return count;
}

void AppendHexByte(std::string& out, unsigned value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out += kHex[(value >> 4) & 0xF];
  out += kHex[value & 0xF];
}

// An octal escape starting at p[i] (up to three digits, at most 0377) as a
// two-digit \x escape; returns the position after it.
size_t AppendOctal(std::string_view p, size_t i, std::string& out) {
  unsigned value = 0;
  size_t n = 0;
  while (i < p.size() && n < 3 && IsOctal(p[i]) && value * 8 + (p[i] - '0') <= 0377) {
    value = value * 8 + static_cast<unsigned>(p[i] - '0');
    ++i;
    ++n;
  }
  AppendHexByte(out, value);
  return i;
}

// Copies one whole UTF-8 character starting at p[i]; returns the position after it.
size_t CopyChar(std::string_view p, size_t i, std::string& out) {
  size_t end = i + 1;
  while (end < p.size() && (static_cast<unsigned char>(p[end]) & 0xC0) == 0x80) ++end;
  out.append(p.substr(i, end - i));
  return end;
}

// The escape at p[i] (just after the backslash); returns the position after it.
size_t AppendEscape(std::string_view p, size_t i, bool inClass, uint32_t groups,
                    std::string& out) {
  if (i >= p.size()) {
    out += '\\';  // a pattern ending in a backslash: PCRE2 reports it
    return i;
  }
  const char c = p[i];
  if (IsDigit(c)) {
    if (c == '8' || c == '9') {
      out += c;
      return i + 1;
    }
    if (c != '0' && !inClass) {
      // All the digits are one number: a back reference when that group
      // exists, else an octal escape.
      size_t end = i;
      uint64_t number = 0;
      while (end < p.size() && IsDigit(p[end])) {
        if (number <= groups) number = number * 10 + static_cast<uint64_t>(p[end] - '0');
        ++end;
      }
      if (number <= groups) {
        out += "\\g{";
        out += std::to_string(number);
        out += '}';
        return end;
      }
    }
    return AppendOctal(p, i, out);
  }
  switch (c) {
    case 'v':
      AppendHexByte(out, 0x0B);
      return i + 1;
    case 'c':
      if (i + 1 < p.size() && IsAsciiLetter(p[i + 1])) {
        out += "\\c";
        out += p[i + 1];
        return i + 2;
      }
      out += "\\\\c";  // "\c" before a non-letter is a backslash and a "c"
      return i + 1;
    case 'f': case 'n': case 'r': case 't':
    case 'd': case 'D': case 'w': case 'W': case 's': case 'S':
    case 'b': case 'B': case 'x': case 'u':
      out += '\\';
      out += c;
      return i + 1;
    default:
      break;
  }
  if (IsAsciiLetter(c)) {
    out += c;  // no meaning of its own: the letter itself
    return i + 1;
  }
  if (static_cast<unsigned char>(c) >= 0x80) return CopyChar(p, i, out);
  out += '\\';
  out += c;
  return i + 1;
}

}  // namespace

std::string ToPcre2Pattern(std::string_view p) {
  const uint32_t groups = CountGroups(p);
  std::string out;
  out.reserve(p.size() + 8);
  size_t i = 0;
  while (i < p.size()) {
    const char c = p[i];
    if (c == '\\') {
      i = AppendEscape(p, i + 1, false, groups, out);
      continue;
    }
    if (c != '[') {
      out += c;
      ++i;
      continue;
    }
    // A character class.
    const std::string_view rest = p.substr(i);
    if (rest.starts_with("[]")) {
      out += "(?!)";
      i += 2;
      continue;
    }
    if (rest.starts_with("[^]")) {
      out += "[\\s\\S]";
      i += 3;
      continue;
    }
    out += '[';
    ++i;
    if (i < p.size() && p[i] == '^') {
      out += '^';
      ++i;
    }
    while (i < p.size() && p[i] != ']') {
      if (p[i] == '\\') {
        i = AppendEscape(p, i + 1, true, groups, out);
      } else if (p[i] == '[') {
        out += "\\[";
        ++i;
      } else {
        out += p[i];
        ++i;
      }
    }
    if (i < p.size()) {
      out += ']';
      ++i;
    }
  }
  return out;
}

uint32_t RegExpCompileOptions(bool ignoreCase, bool multiline) {
  uint32_t options = PCRE2_UTF | PCRE2_ALT_BSUX | PCRE2_MATCH_UNSET_BACKREF;
  options |= multiline ? PCRE2_MULTILINE : PCRE2_DOLLAR_ENDONLY;
  if (ignoreCase) options |= PCRE2_CASELESS;
  return options;
}

}  // namespace tavrix
