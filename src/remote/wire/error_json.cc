/*
 * Builds the four-member error object of a result code, taking the code's own description when the
 * caller's message is empty and passing both texts through JsonText.
 */
#include "remote/wire/error_json.h"

#include <cstdio>
#include <string>

#include "remote/wire/utf8_json.h"

namespace tavrix::remote {

nlohmann::json ErrorJson(HRESULT hr, std::string_view message) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", hr.bits());
  nlohmann::json out = nlohmann::json::object();
  out["code"] = hr.code();
  out["hresult"] = hex;
  out["name"] = std::string(ResultName(hr));
  out["message"] = message.empty() ? JsonText(ResultDescription(hr)) : JsonText(message);
  return out;
}

}  // namespace tavrix::remote
