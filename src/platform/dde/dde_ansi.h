// The Windows-1252 form of string handles: conversions between UTF-8 and
// that page, the way the platform converts with its "best" rules: a
// character the page lacks becomes "?", and the five bytes the page leaves
// unassigned (0x81 0x8D 0x8F 0x90 0x9D) stand for the C1 controls of the same
// number in both directions. (ConvertCodePage in platform/text.h refuses a
// text with a missing character instead of substituting, and iconv's CP1252
// lacks those five bytes, hence this table.) Pure functions, safe from any
// thread.
#pragma once

#include <string>
#include <string_view>

namespace tavrix {

// UTF-8 -> Windows-1252; ill-formed UTF-8 becomes "?" too.
std::string Utf8ToWinAnsi(std::string_view utf8);
// Windows-1252 -> UTF-8; every byte has a character.
std::string WinAnsiToUtf8(std::string_view ansi);

}  // namespace tavrix
