/*
 * Scans JSON text once, tracking bracket depth outside strings, and returns the greatest depth
 * reached.
 */
#include "remote/wire/json_depth.h"

#include <algorithm>

namespace tavrix::remote {

size_t JsonNesting(std::string_view text) {
  size_t depth = 0, deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') {
        // Skipping the escaped character keeps an escaped quote from ending the string early.
        ++i;  // the escaped character, a quote included
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        deepest = std::max(deepest, ++depth);
        break;
      case ']':
      case '}':
        // A stray closer never takes the depth below zero, so "]][" still reports 1.
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return deepest;
}

}  // namespace tavrix::remote
