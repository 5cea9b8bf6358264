// Result codes as JSON, the form every error of the network bridge carries
// (JSON-RPC error data, HTTP error bodies, the result of an item put):
//
//   {"code":-2147024809,"hresult":"0x80070057","name":"E_INVALIDARG",
//    "message":"One or more arguments are invalid."}
//
// "code" is the result as a signed 32-bit number, "hresult" its eight hex
// digits, "name" the code's name ("" for a code without one) and "message"
// the caller's text, or the code's description when the caller gives none.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tavrix::remote {

// The error object of `hr`. A message that is not valid UTF-8 has each bad
// sequence replaced by U+FFFD, so the result always serialises.
nlohmann::json ErrorJson(HRESULT hr, std::string_view message = {});

}  // namespace tavrix::remote
