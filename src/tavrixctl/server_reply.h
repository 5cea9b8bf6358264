// What tavrixctl says about the server's answers: the refusal messages (exit
// code 1) and the unreachable ones (exit code 3). Pure functions of the
// answer, so each is one table test.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "remote/client/endpoint.h"
#include "remote/client/http_client.h"

namespace tavrix::ctl {

// "0x80070057 E_INVALIDARG: the value is not a number" from an error object
// of the server ({"code","hresult","name","message"}); the hex code is made
// from "code" when "hresult" is missing, the name left out when unknown.
std::string ErrorText(const nlohmann::json& error);

// The same for a JSON-RPC error ({"code","message","data":<error object>}):
// from its data when it has one, else from its own code and message.
std::string RpcErrorText(const nlohmann::json& rpcError);

// Why the server refused an HTTP request (status not 2xx): the token message
// for 401, else the error of the body {"error":{...}}, else the status and
// what the body begins with.
std::string RefusalText(const remote::HttpResult& result);

// The message of an unreachable server: "the server is not running at
// /run/tavrix/tavrix.sock (cannot connect: No such file or directory)" when
// no connection could be made, else the client's own text ("the connection
// to ... failed: ...").
std::string UnreachableText(const remote::Endpoint& endpoint, const std::string& why);

// The text for HTTP 401 and a declined WebSocket with 401.
inline constexpr const char* kTokenRefused = "the token is wrong or missing (HTTP 401)";

}  // namespace tavrix::ctl
