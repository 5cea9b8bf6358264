// Texts bound for JSON. JSON strings are UTF-8 only (nlohmann::json::dump
// throws on anything else), while Tavrix texts may hold stray bytes from a
// device. The bridge puts every text it sends through JsonText.
#pragma once

#include <string>
#include <string_view>

namespace tavrix::remote {

// `text` itself when it is valid UTF-8; otherwise a copy with each ill-formed
// sequence replaced by U+FFFD (the one place a value changes in transit).
std::string JsonText(std::string_view text);

// True when `text` is valid UTF-8 (JsonText would return it unchanged).
bool IsValidUtf8(std::string_view text);

}  // namespace tavrix::remote
