// The script language's regular expressions as PCRE2 patterns.
//
// Scripts write patterns in the JScript dialect; PCRE2 reads most of it the
// same way. ToPcre2Pattern rewrites the parts it reads differently, so that
// compiled with the options of RegExpCompileOptions the pattern matches what
// the script meant:
//
//   []  [^]          an empty class (never matches) and any character
//   [ inside a class a literal "[" (PCRE2 would start a POSIX class)
//   \v               the vertical tab only
//   \1 .. \99        a back reference when that many groups exist, else an
//                    octal escape (\12 is a line feed); \0 is NUL; \8 is "8"
//   \h \z \Q ...     a letter without a meaning of its own is the letter
//
// Compile options (RegExpCompileOptions): UTF-8, $ at the very end only
// outside multiline mode, \uhhhh and exactly two digits after \x, and a back
// reference to a group that took no part matches the empty text. The newline
// convention (set on the compile context) is CR, LF or CRLF, so "." matches
// neither CR nor LF and multiline ^ and $ see both.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tavrix {

std::string ToPcre2Pattern(std::string_view pattern);

// PCRE2 compile options for a translated pattern.
uint32_t RegExpCompileOptions(bool ignoreCase, bool multiline);

}  // namespace tavrix
