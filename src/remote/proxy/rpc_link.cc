/*
 * Adapts an owned RpcChannel to the RpcLink interface. ChannelLink wraps the channel in a private
 * class whose Call, NextNotification and IsOpen each forward straight to it, so the channel lives
 * exactly as long as the link.
 */
#include "remote/proxy/rpc_link.h"

#include "remote/client/rpc_channel.h"

namespace tavrix::remote {
namespace {

class ChannelRpcLink final : public RpcLink {
 public:
  explicit ChannelRpcLink(std::unique_ptr<RpcChannel> channel) : channel_(std::move(channel)) {}

  HRESULT Call(const std::string& method, const nlohmann::json& params, nlohmann::json* result,
               nlohmann::json* error) override {
    return channel_->Call(method, params, result, error);
  }
  bool NextNotification(nlohmann::json* out, int timeoutMs) override {
    return channel_->NextNotification(out, timeoutMs);
  }
  bool IsOpen() const override { return channel_->IsOpen(); }

 private:
  // Every forward dereferences this pointer, so ChannelLink must be given a non-null channel.
  std::unique_ptr<RpcChannel> channel_;
};

}  // namespace

std::unique_ptr<RpcLink> ChannelLink(std::unique_ptr<RpcChannel> channel) {
  return std::make_unique<ChannelRpcLink>(std::move(channel));
}

}  // namespace tavrix::remote
