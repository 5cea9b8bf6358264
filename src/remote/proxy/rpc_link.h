// RpcLink: what the proxies need of a JSON-RPC connection to the server, the
// seam between them and the WebSocket channel (remote/client/rpc_channel.h),
// so tests can put a scripted fake in its place.
//
// A link is used by one thread at a time; RemoteSession (remote_session.h)
// serialises its calls.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace tavrix::remote {

class RpcChannel;

class RpcLink {
 public:
  virtual ~RpcLink() = default;

  // Sends a request and waits for its answer: S_OK with *result, or the
  // failure with *error = the JSON-RPC error object ({"code","message",
  // "data"}). A lost connection fails too, and IsOpen() is false afterwards.
  virtual HRESULT Call(const std::string& method, const nlohmann::json& params,
                       nlohmann::json* result, nlohmann::json* error) = 0;

  // The next notification ({"method":..,"params":..}), waiting up to
  // timeoutMs for one; false when none came.
  virtual bool NextNotification(nlohmann::json* out, int timeoutMs) = 0;

  virtual bool IsOpen() const = 0;
};

// A link over an open WebSocket channel; the link owns it.
std::unique_ptr<RpcLink> ChannelLink(std::unique_ptr<RpcChannel> channel);

}  // namespace tavrix::remote
