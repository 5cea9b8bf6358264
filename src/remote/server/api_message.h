// One HTTP request and its answer as the API's handlers see them: plain data,
// without the network library, so the handlers run on worker threads and
// tests call them directly.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tavrix::remote {

struct ApiRequest {
  std::string method;  // "GET", "PUT", ...
  std::string target;  // "/api/controllers/Line1?x=1", as received
  std::string body;
};

struct ApiResponse {
  unsigned status = 200;
  std::string contentType = "application/json";
  std::string body;
  std::string allow;  // the Allow header of a 405
};

// `value` as the JSON body (texts that are not UTF-8 have each bad sequence
// replaced, so this never throws).
ApiResponse JsonResponse(unsigned status, const nlohmann::json& value);
// {"error":ErrorJson(hr, message)} with `status`.
ApiResponse ErrorResponse(unsigned status, HRESULT hr, std::string_view message = {});
// The status for a failure of the objects behind a request: 400 for what
// the caller gave (a bad argument, type or count), 404 for
// TVX_E_FILE_NOT_FOUND, 503 for RPC_E_TIMEOUT (a controller too busy to
// answer in time), 500 otherwise.
unsigned StatusOfFailure(HRESULT hr);

// The body of a POST or PUT as a JSON object whose members are all in
// `allowed`. S_OK, or E_INVALIDARG with *why naming the fault (not JSON, not
// an object, an unknown member).
HRESULT ParseJsonBody(std::string_view body, std::initializer_list<std::string_view> allowed,
                      nlohmann::json* out, std::string* why);

}  // namespace tavrix::remote
