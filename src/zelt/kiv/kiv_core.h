// What the I/O thread of a Kiv transport shares with the threads that give
// replies: the I/O context, the events, the allow-list and the stopped flag.
// Internal to src/zelt/kiv.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>

#include "platform/mutex.h"
#include "zelt/kiv/kiv_transport.h"

namespace tavrix {

// One protocol's listening side (TCP acceptor with its connections, or the
// UDP socket). Start and everything after it run on the I/O thread; Close
// runs once the I/O thread has been joined.
class KivListener {
 public:
  virtual ~KivListener() = default;
  virtual void Start() = 0;
  virtual void Close() = 0;
};

class KivCore : public std::enable_shared_from_this<KivCore> {
 public:
  KivCore(KivTransportEvents events, std::vector<std::string> allowed);
  ~KivCore();

  // Runs `fn` on the I/O thread unless the transport has stopped (false then).
  // Any thread.
  bool Post(std::function<void()> fn) EXCLUDES(lock_);
  // Marks the transport stopped and ends the I/O thread's run. Any thread.
  void MarkStopped() EXCLUDES(lock_);

  // The rest: I/O thread only (or after it has been joined).
  bool Allows(const boost::asio::ip::address& peer);  // reports a refused address once
  uint64_t NextPeer() { return ++last_peer_; }
  void Error(std::string text);
  void Connected(uint64_t peer);
  void Disconnected(uint64_t peer);
  void Request(uint64_t peer, std::string line, std::function<void(std::string)> reply);

  boost::asio::io_context& io() { return io_; }
  void set_listener(std::unique_ptr<KivListener> listener) { listener_ = std::move(listener); }
  KivListener* listener() { return listener_.get(); }

 private:
  boost::asio::io_context io_;  // destroyed last: pending handlers hold connections
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  const KivTransportEvents events_;
  const std::vector<std::string> allowed_;  // canonical addresses; empty = every peer

  // I/O thread only.
  std::unique_ptr<KivListener> listener_;
  uint64_t last_peer_ = 0;
  std::set<std::string> refused_;  // addresses already reported

  Mutex lock_;  // guards stopped_
  bool stopped_ GUARDED_BY(lock_) = false;
};

// A reply callback for the request event: callable from any thread, its
// first call runs deliver(text) on the I/O thread (unless the transport has
// stopped); later calls are ignored.
std::function<void(std::string)> KivReply(const std::shared_ptr<KivCore>& core,
                                          std::function<void(std::string)> deliver);

// "1.2.3.4" for an IPv4 address, also when it comes mapped into IPv6.
std::string KivAddressText(const boost::asio::ip::address& address);

}  // namespace tavrix
