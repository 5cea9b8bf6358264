/*
 * Builds JSON-RPC 2.0 envelopes and the error objects thrown while handling a call. Protocol
 * errors prefix the standard text of their code and carry E_INVALIDARG in data. Dispatch errors
 * carry the HRESULT's own code and its description. RpcText serializes any of these for the
 * socket.
 */
#include "remote/session/rpc_reply.h"

#include <utility>

#include "remote/wire/error_json.h"
#include "remote/wire/utf8_json.h"

namespace tavrix::remote {
namespace {

std::string_view StandardMessage(int code) {
  switch (code) {
    case kRpcParseError: return "Parse error";
    case kRpcInvalidRequest: return "Invalid request";
    case kRpcMethodNotFound: return "Method not found";
    case kRpcInvalidParams: return "Invalid params";
    // Every code not listed above, kRpcInternalError included, reads "Internal error".
    default: return "Internal error";
  }
}

}  // namespace

RpcError RpcError::Protocol(int code, std::string_view what) {
  std::string message(StandardMessage(code));
  // An empty `what` leaves the bare text, e.g. "Invalid params"; otherwise it becomes "Invalid
  // params: params.handle is missing".
  if (!what.empty()) message.append(": ").append(what);
  return RpcError(code, JsonText(message), ErrorJson(E_INVALIDARG, what));
}

RpcError RpcError::Dispatch(HRESULT hr, std::string_view detail, std::string_view message) {
  // A given message, such as an exception's description, replaces the code's description, and
  // data.message falls back to that same text when no detail is given.
  const std::string text = message.empty() ? ResultDescription(hr) : JsonText(message);
  return RpcError(hr.code(), text, ErrorJson(hr, detail.empty() ? std::string_view(text) : detail));
}

nlohmann::json RpcError::ToJson() const {
  return nlohmann::json{{"code", code_}, {"message", what()}, {"data", data_}};
}

nlohmann::json RpcResult(const nlohmann::json& id, nlohmann::json result) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

nlohmann::json RpcErrorResponse(const nlohmann::json& id, const RpcError& error) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"error", error.ToJson()}};
}

nlohmann::json RpcNotification(std::string_view method, nlohmann::json params) {
  return nlohmann::json{{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
}

std::string RpcText(const nlohmann::json& j) {
  // Compact output (indent -1); bytes that are not UTF-8 are replaced instead of making dump
  // throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace tavrix::remote
