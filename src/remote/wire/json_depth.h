// A look at JSON text before it is parsed: how deep its arrays and objects
// nest. The parser takes time and memory for every level it opens even when
// the text fails later, so a message from the network that nests deeper than
// any request needs is refused on this count alone.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrix::remote {

// Nesting any request of the bridge needs stays far below this.
inline constexpr size_t kMaxJsonNesting = 64;

// The deepest nesting of arrays and objects in `text`, counting brackets and
// braces outside strings (escapes inside strings are skipped). The text need
// not be valid JSON: an unclosed bracket still counts.
size_t JsonNesting(std::string_view text);

}  // namespace tavrix::remote
