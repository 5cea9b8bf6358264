// The JSON-RPC 2.0 side of a session: responses, and the two families of
// errors a call can end in.
//
//   protocol failures  the standard codes (-32700 parse error, -32600 invalid
//                      request, -32601 method not found, -32602 invalid
//                      params, -32603 internal error); "data" is
//                      ErrorJson(E_INVALIDARG, <what is wrong>)
//   dispatch failures  code = the result as a signed 32-bit number, message =
//                      its description (or the exception's description for
//                      DISP_E_EXCEPTION), "data" = ErrorJson(result, <detail>)
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tavrix::remote {

inline constexpr int kRpcParseError = -32700;
inline constexpr int kRpcInvalidRequest = -32600;
inline constexpr int kRpcMethodNotFound = -32601;
inline constexpr int kRpcInvalidParams = -32602;
inline constexpr int kRpcInternalError = -32603;

// The "error" member of a failed call's response. Thrown inside a session's
// handling of one request and turned into that request's response; it never
// leaves RpcSession::Handle.
class RpcError : public std::runtime_error {
 public:
  RpcError(int code, std::string message, nlohmann::json data)
      : std::runtime_error(message), code_(code), data_(std::move(data)) {}

  // A protocol failure: `code` one of the standard codes, `what` names the fault.
  static RpcError Protocol(int code, std::string_view what);
  // A dispatch failure of `hr`; `detail` (may be empty) says more in data.message;
  // `message` replaces the code's description (an exception's description).
  static RpcError Dispatch(HRESULT hr, std::string_view detail = {}, std::string_view message = {});

  nlohmann::json ToJson() const;  // {"code":...,"message":...,"data":...}

 private:
  int code_;
  nlohmann::json data_;
};

// {"jsonrpc":"2.0","id":id,"result":result}
nlohmann::json RpcResult(const nlohmann::json& id, nlohmann::json result);
// {"jsonrpc":"2.0","id":id,"error":error.ToJson()}
nlohmann::json RpcErrorResponse(const nlohmann::json& id, const RpcError& error);
// {"jsonrpc":"2.0","method":method,"params":params}
nlohmann::json RpcNotification(std::string_view method, nlohmann::json params);

// JSON text for the wire; never throws on a text that is not UTF-8.
std::string RpcText(const nlohmann::json& j);

}  // namespace tavrix::remote
