// A WebSocket JSON-RPC 2.0 connection to the server's /ws: creates objects,
// invokes their members and receives their events.
//
//   std::string why;
//   auto channel = RpcChannel::Connect(ResolveEndpoint("", "", ""), &why);
//   if (!channel) { ...unreachable: why... }
//   nlohmann::json engine, error;
//   HRESULT hr = channel->Call("create", {{"class", "TavrixEngine"}}, &engine, &error);
//   ...
//   nlohmann::json event;
//   while (channel->NextNotification(&event, 1000)) { ...event["method"], event["params"]... }
//
// Synchronous and for one thread: Call sends a request and reads frames until
// its response arrives; notifications (events) read meanwhile are queued in
// arrival order for NextNotification. Responses to other ids are ignored.
// A call without an answer within the reply timeout (reply_timeout.h) fails
// with RPC_E_TIMEOUT and closes the channel, so that a late answer is never
// taken for another call's.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "remote/client/endpoint.h"
#include "remote/client/reply_timeout.h"

namespace tavrix::remote {

class RpcChannel {
 public:
  // Opens the WebSocket (with the token's Authorization header over TCP).
  // Null with *why when the server cannot be reached or refuses the upgrade
  // ("the server refused the WebSocket: 401 ..."); *httpStatus is then the
  // status the server answered with (401 for a wrong token), or 0 when it
  // gave none. The connect and the handshake together may take up to
  // `replyTimeout` (0: no limit); then null with *why "no answer from
  // /run/tavrix/tavrix.sock within 30 s". The channel keeps that timeout for
  // its calls.
  static std::unique_ptr<RpcChannel> Connect(const Endpoint& endpoint, std::string* why,
                                             int* httpStatus = nullptr,
                                             std::chrono::milliseconds replyTimeout = kDefaultReplyTimeout);

  ~RpcChannel();
  RpcChannel(const RpcChannel&) = delete;
  RpcChannel& operator=(const RpcChannel&) = delete;

  // Sends a request and waits for its response; notifications arriving
  // meanwhile are queued. S_OK with *result; on a JSON-RPC error: the error's
  // HRESULT (error.data.code, or E_FAIL for protocol codes) with *error = the
  // error object; on a lost connection: E_FAIL with the reason in
  // error.message ({"code":<E_FAIL>,"message":"connection lost: ..."}), and
  // the channel is closed from then on. Without an answer within the reply
  // timeout: RPC_E_TIMEOUT with {"code":<RPC_E_TIMEOUT>,"message":"no answer
  // within 30 s"}, and the channel is closed too (later calls fail with
  // E_FAIL, "connection lost: no answer within 30 s").
  HRESULT Call(const std::string& method, const nlohmann::json& params, nlohmann::json* result,
               nlohmann::json* error = nullptr);

  // The next notification ({"method":..,"params":..}): queued ones first,
  // else waits up to timeoutMs (0: only what has already arrived). False on
  // timeout or when the connection is closed and nothing is queued.
  bool NextNotification(nlohmann::json* out, int timeoutMs);

  bool IsOpen() const;

  // The most a call may wait for its answer, sending included (0: no limit).
  void SetReplyTimeout(std::chrono::milliseconds timeout);
  std::chrono::milliseconds replyTimeout() const;

  // Closes the WebSocket (the server then releases every handle of it).
  void Close();

 private:
  class Impl;
  explicit RpcChannel(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrix::remote
