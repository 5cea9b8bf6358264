// A scripted stand-in for the server's JSON-RPC connection: records every
// request, answers through a function the test gives, and hands out queued
// notifications.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "remote/proxy/rpc_link.h"

namespace tavrix::remote::testing {

struct Request {
  std::string method;
  nlohmann::json params;
};

class FakeLink final : public RpcLink {
 public:
  // Answers one request: S_OK with *result, or a failure with *error.
  using Answer = std::function<HRESULT(const Request&, nlohmann::json* result,
                                       nlohmann::json* error)>;

  explicit FakeLink(Answer answer) : answer_(std::move(answer)) {}

  HRESULT Call(const std::string& method, const nlohmann::json& params, nlohmann::json* result,
               nlohmann::json* error) override {
    requests.push_back(Request{method, params});
    return answer_(requests.back(), result, error);
  }
  bool NextNotification(nlohmann::json* out, int timeoutMs) override {
    if (notifications.empty()) {
      // Nothing more will come: wait a little, as the real channel would.
      std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs > 0 ? 1 : 0));
      return false;
    }
    *out = notifications.front();
    notifications.pop_front();
    return true;
  }
  bool IsOpen() const override { return open; }

  // The requests of one method, in order.
  std::vector<nlohmann::json> Params(const std::string& method) const {
    std::vector<nlohmann::json> out;
    for (const Request& r : requests) {
      if (r.method == method) out.push_back(r.params);
    }
    return out;
  }

  std::vector<Request> requests;
  std::deque<nlohmann::json> notifications;
  bool open = true;

 private:
  Answer answer_;
};

}  // namespace tavrix::remote::testing
