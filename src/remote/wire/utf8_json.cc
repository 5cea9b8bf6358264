/*
 * Walks text one decoded UTF-8 character at a time, either to check it or to rebuild it with
 * replacement characters.
 */
#include "remote/wire/utf8_json.h"

#include "platform/text.h"

namespace tavrix::remote {

bool IsValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = DecodeUtf8(text, pos);
    if (!c.valid) return false;
    pos += c.size;
  }
  return true;
}

std::string JsonText(std::string_view text) {
  // Valid text, the usual case, is copied once with no rebuild.
  if (IsValidUtf8(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t pos = 0; pos < text.size();) {
    const Utf8Char c = DecodeUtf8(text, pos);
    if (c.valid) {
      out.append(text.substr(pos, c.size));
    } else {
      // Each ill-formed sequence that DecodeUtf8 reports becomes one U+FFFD, three bytes in UTF-8.
      AppendUtf8(out, U'\uFFFD');
    }
    pos += c.size;
  }
  return out;
}

}  // namespace tavrix::remote
