// A CoAP transport on a loopback port with a handler that records what it
// gets and answers as the test tells it: at once, later from another thread,
// or never.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/mutex.h"
#include "zelt/coap/coap_transport.h"

namespace tavrix {

enum class Answering { kAtOnce, kLater, kNever };

class CoapTestServer {
 public:
  explicit CoapTestServer(Answering answering, uint8_t code = CoapCode(2, 5),
                          std::string payload = "answer")
      : answering_(answering), code_(code), payload_(std::move(payload)) {}

  ~CoapTestServer() {
    if (transport_) transport_->Stop();
    for (std::thread& t : repliers_) t.join();
  }

  void Open() {
    std::string why;
    ASSERT_EQ(CoapTransport::Open(CoapEndpoint{"127.0.0.1", 0},
                                  [this](CoapRequest request, CoapReply reply) {
                                    Handle(std::move(request), std::move(reply));
                                  },
                                  &transport_, &why),
              S_OK)
        << why;
    ASSERT_NE(transport_->port(), 0);
  }

  CoapTransport& transport() { return *transport_; }
  uint16_t port() const { return transport_->port(); }

  std::vector<CoapRequest> requests() const EXCLUDES(lock_) {
    MutexLock hold(&lock_);
    return requests_;
  }

  // The reply callables the handler kept (Answering::kNever).
  std::vector<CoapReply> TakeKeptReplies() EXCLUDES(lock_) {
    MutexLock hold(&lock_);
    return std::move(kept_);
  }

 private:
  void Handle(CoapRequest request, CoapReply reply) EXCLUDES(lock_) {
    std::string payload = payload_;
    if (payload == "echo") payload = request.payload;
    MutexLock hold(&lock_);
    requests_.push_back(std::move(request));
    switch (answering_) {
      case Answering::kAtOnce:
        reply(code_, payload);
        break;
      case Answering::kLater:
        repliers_.emplace_back([reply = std::move(reply), code = code_, payload] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          reply(code, payload);
        });
        break;
      case Answering::kNever:
        kept_.push_back(std::move(reply));
        break;
    }
  }

  // Constant after construction.
  const Answering answering_;
  const uint8_t code_;
  const std::string payload_;
  std::unique_ptr<CoapTransport> transport_;  // the test thread's

  mutable Mutex lock_;  // guards requests_, kept_, repliers_
  std::vector<CoapRequest> requests_ GUARDED_BY(lock_);
  std::vector<CoapReply> kept_ GUARDED_BY(lock_);
  std::vector<std::thread> repliers_ GUARDED_BY(lock_);
};

}  // namespace tavrix
