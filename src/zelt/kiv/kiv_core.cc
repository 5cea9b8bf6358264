/*
 * Holds what a Kiv transport's I/O thread shares with the threads that give replies. The work
 * guard keeps the io_context running until MarkStopped. The stopped flag, set under the mutex,
 * decides whether Post still queues work. KivReply wraps a delivery so that the first reply from
 * any thread is posted once onto the I/O thread. Allows checks peers against the canonical
 * allow-list and reports each refused address once.
 */
#include "zelt/kiv/kiv_core.h"

#include <algorithm>
#include <atomic>

#include <boost/asio/post.hpp>

namespace tavrix {
namespace {
// Refused addresses remembered for reporting once; past this a flood of
// different addresses is no longer reported at all.
constexpr size_t kMaxRefusedReported = 1024;
}  // namespace

// The work guard keeps io_.run() from returning while no handler is pending, so the I/O thread
// waits for work until MarkStopped calls io_.stop().
KivCore::KivCore(KivTransportEvents events, std::vector<std::string> allowed)
    : work_(boost::asio::make_work_guard(io_)),
      events_(std::move(events)),
      allowed_(std::move(allowed)) {}

KivCore::~KivCore() = default;

bool KivCore::Post(std::function<void()> fn) {
  // The flag is checked and the function posted under one lock, so once MarkStopped has set
  // stopped_, no later Post queues anything.
  MutexLock hold(&lock_);
  if (stopped_) return false;
  boost::asio::post(io_, std::move(fn));
  return true;
}

void KivCore::MarkStopped() {
  {
    MutexLock hold(&lock_);
    stopped_ = true;
  }
  // Called outside the lock; it makes run() return, and handlers still queued are not run by it.
  io_.stop();
}

std::function<void(std::string)> KivReply(const std::shared_ptr<KivCore>& core,
                                          std::function<void(std::string)> deliver) {
  // Shared by every copy of the returned callback, and swapped atomically, so exactly one call,
  // from any thread, gets past the check; later or concurrent calls return at once.
  auto given = std::make_shared<std::atomic<bool>>(false);
  // A weak pointer, so an outstanding reply does not keep the core alive; once the core is gone, a
  // reply is dropped, though it still counts as the one given.
  std::weak_ptr<KivCore> weak = core;
  return [weak, given, deliver = std::move(deliver)](std::string text) {
    if (given->exchange(true)) return;
    std::shared_ptr<KivCore> alive = weak.lock();
    if (alive == nullptr) return;
    // Post returns false after MarkStopped; the result is ignored, so the reply is silently
    // dropped then.
    alive->Post([deliver, text = std::move(text)]() mutable { deliver(std::move(text)); });
  };
}

std::string KivAddressText(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6()).to_string();
  }
  return address.to_string();
}

bool KivCore::Allows(const boost::asio::ip::address& peer) {
  if (allowed_.empty()) return true;
  std::string text = KivAddressText(peer);
  if (std::find(allowed_.begin(), allowed_.end(), text) != allowed_.end()) return true;
  // insert().second is false for an address already reported, so each is reported once; when the
  // set is full, new addresses are refused without a report.
  if (refused_.size() < kMaxRefusedReported && refused_.insert(text).second) {
    Error("refused peer " + text);
  }
  return false;
}

// Each event is optional: these forwarders do nothing when its callback is unset.
void KivCore::Error(std::string text) {
  if (events_.error) events_.error(std::move(text));
}
void KivCore::Connected(uint64_t peer) {
  if (events_.connected) events_.connected(peer);
}
void KivCore::Disconnected(uint64_t peer) {
  if (events_.disconnected) events_.disconnected(peer);
}
void KivCore::Request(uint64_t peer, std::string line, std::function<void(std::string)> reply) {
  if (events_.request) events_.request(peer, std::move(line), std::move(reply));
}

}  // namespace tavrix
