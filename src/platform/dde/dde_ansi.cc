/*
 * Converts text between UTF-8 and a single-byte page. Bytes below 0x80 and from 0xA0 upward are
 * their own code points. Bytes 0x80..0x9F go through the kHigh table, and a zero entry falls back
 * to the byte's own value. Encoding searches the same table in reverse and writes '?' for any
 * character with no byte. Decoding and encoding of UTF-8 itself are left to the helpers of
 * platform/text.h.
 */
#include "platform/dde/dde_ansi.h"

#include <cstdint>

#include "platform/text.h"

namespace tavrix {
namespace {

// Characters of bytes 0x80..0x9F; 0 marks the unassigned bytes (their C1
// control of the same number).
constexpr char16_t kHigh[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,       // 88
    0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,  // 98
};

char32_t AnsiToCodePoint(uint8_t byte) {
  if (byte < 0x80 || byte >= 0xA0) return byte;
  const char16_t mapped = kHigh[byte - 0x80];
  return mapped == 0 ? char32_t{byte} : char32_t{mapped};
}

// The byte of a character, or '?' when the page has none.
char CodePointToAnsi(char32_t cp) {
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; ++i) {
    const char16_t mapped = kHigh[i];
    // A zero entry matches the code point equal to its own byte, so U+0081 (index 1, entry 0)
    // encodes back to byte 0x81.
    if (mapped == 0 ? cp == static_cast<char32_t>(0x80 + i) : cp == mapped) {
      return static_cast<char>(0x80 + i);
    }
  }
  return '?';
}

}  // namespace

std::string Utf8ToWinAnsi(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    const Utf8Char c = DecodeUtf8(utf8, pos);
    pos += c.size;
    out.push_back(c.valid ? CodePointToAnsi(c.cp) : '?');
  }
  return out;
}

std::string WinAnsiToUtf8(std::string_view ansi) {
  std::string out;
  out.reserve(ansi.size() + ansi.size() / 2);
  for (const char ch : ansi) AppendUtf8(out, AnsiToCodePoint(static_cast<uint8_t>(ch)));
  return out;
}

}  // namespace tavrix
