/*
 * Builds the API's answers and reads its request bodies. ErrorResponse goes through JsonResponse,
 * StatusOfFailure picks the status for a failure code, and ParseJsonBody checks a body's member
 * names against an allow list.
 */
#include "remote/server/api_message.h"

#include <algorithm>

#include "remote/wire/error_json.h"

namespace tavrix::remote {

ApiResponse JsonResponse(unsigned status, const nlohmann::json& value) {
  ApiResponse r;
  r.status = status;
  // Uses compact output (indent -1) without ASCII escaping. The replace handler swaps invalid
  // UTF-8 for U+FFFD instead of throwing.
  r.body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return r;
}

ApiResponse ErrorResponse(unsigned status, HRESULT hr, std::string_view message) {
  return JsonResponse(status, {{"error", ErrorJson(hr, message)}});
}

unsigned StatusOfFailure(HRESULT hr) {
  static constexpr HRESULT kCallersFault[] = {
      E_INVALIDARG,          DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW,     DISP_E_BADPARAMCOUNT,
      DISP_E_PARAMNOTOPTIONAL, DISP_E_UNKNOWNNAME, DISP_E_BADVARTYPE, DISP_E_MEMBERNOTFOUND,
      TVX_E_MISSING_ARGUMENT, TVX_E_UNSUPPORTED_TYPE,
  };
  // The checks run in order: 404, then 400 for the listed codes, then 503, else 500. For example,
  // DISP_E_TYPEMISMATCH gives 400 and E_FAIL gives 500.
  if (hr == TVX_E_FILE_NOT_FOUND) return 404;
  if (std::find(std::begin(kCallersFault), std::end(kCallersFault), hr) !=
      std::end(kCallersFault)) {
    return 400;
  }
  if (hr == RPC_E_TIMEOUT) return 503;
  return 500;
}

HRESULT ParseJsonBody(std::string_view body, std::initializer_list<std::string_view> allowed,
                      nlohmann::json* out, std::string* why) {
  // With exceptions off, malformed text gives a discarded value instead of throwing.
  nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) {
    *why = "the request body is not JSON";
    return E_INVALIDARG;
  }
  if (!j.is_object()) {
    *why = "the request body must be a JSON object";
    return E_INVALIDARG;
  }
  // Only top-level names are checked, and an empty object passes, so each caller checks its
  // required members itself.
  for (const auto& [name, value] : j.items()) {
    if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
      *why = "the request body has an unknown member \"" + name + "\"";
      return E_INVALIDARG;
    }
  }
  *out = std::move(j);
  return S_OK;
}

}  // namespace tavrix::remote
