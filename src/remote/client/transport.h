// The socket both clients run on: a Unix domain socket or a TCP connection,
// behind Asio's generic stream socket so that HTTP and WebSocket code is
// written once, and the one way both wait for it: asynchronous operations run
// on the client's own io_context up to a deadline. Internal to the client
// library.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>

#include "remote/client/endpoint.h"

namespace tavrix::remote::detail {

using Socket = boost::asio::generic::stream_protocol::socket;

// When a wait must end: a timeout from the moment it is made, or never for a
// timeout of zero (or less).
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Deadline(std::chrono::milliseconds timeout);

  bool never() const { return timeout_.count() <= 0; }
  bool passed() const { return !never() && Clock::now() >= at_; }
  Clock::time_point at() const { return at_; }
  // The timeout it was made with, for messages.
  std::chrono::milliseconds timeout() const { return timeout_; }

  // Whichever of the two comes first.
  static Deadline Earlier(const Deadline& a, const Deadline& b);

 private:
  std::chrono::milliseconds timeout_;
  Clock::time_point at_;
};

// "no answer from /run/tavrix/tavrix.sock within 30 s".
std::string NoAnswerText(const Endpoint& endpoint, std::chrono::milliseconds timeout);

// Connects `socket` (made on `io`) to the endpoint. False with *why
// ("cannot connect to /run/tavrix/tavrix.sock: No such file or directory")
// when it cannot, or NoAnswerText when the deadline passes first; the socket
// is then closed.
bool ConnectSocket(const Endpoint& endpoint, boost::asio::io_context& io, Socket* socket,
                   const Deadline& deadline, std::string* why);

// The Host header of requests to the endpoint: "localhost" over a Unix
// socket, "host:port" over TCP.
std::string HostHeader(const Endpoint& endpoint);

// Runs handlers on `io` until done() is true (then true), or until the
// deadline passes or nothing is left to run (then false).
bool RunUntil(boost::asio::io_context& io, const std::function<bool()>& done, const Deadline& deadline);
// The same with a timeout in milliseconds from now (0: no limit).
bool RunUntil(boost::asio::io_context& io, const std::function<bool()>& done, int timeoutMs);

// Waits for operations started on `socket`: runs `io` until done() is true
// (then true). When the deadline passes first, closes the socket and runs the
// cancelled operations' handlers to their end, since they may refer to the
// caller's locals; then false.
bool FinishOrClose(boost::asio::io_context& io, Socket& socket, const std::function<bool()>& done,
                   const Deadline& deadline);

}  // namespace tavrix::remote::detail
