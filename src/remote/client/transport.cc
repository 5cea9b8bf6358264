/*
 * Connects the shared socket to a Unix path or to each resolved TCP address in turn, and drives
 * the client's io_context one handler at a time until a condition holds or a Deadline passes.
 * Deadline keeps both the timeout, for messages, and its time point. FinishOrClose builds on
 * RunUntil: it closes the socket on timeout and drains the cancelled handlers, which ConnectSocket
 * relies on because its connect handler writes into its locals.
 */
#include "remote/client/transport.h"

#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "remote/client/reply_timeout.h"

namespace tavrix::remote::detail {
namespace net = boost::asio;
using GenericEndpoint = net::generic::stream_protocol::endpoint;

Deadline::Deadline(std::chrono::milliseconds timeout)
    : timeout_(timeout), at_(never() ? Clock::time_point::max() : Clock::now() + timeout) {}

Deadline Deadline::Earlier(const Deadline& a, const Deadline& b) {
  // A never deadline loses to any timed one; between two timed ones the earlier wins, ties going
  // to a.
  if (a.never()) return b;
  if (b.never()) return a;
  return a.at_ <= b.at_ ? a : b;
}

std::string NoAnswerText(const Endpoint& endpoint, std::chrono::milliseconds timeout) {
  std::string text = "no answer from ";
  text.append(endpoint.Describe()).append(" within ").append(TimeoutText(timeout));
  return text;
}

bool ConnectSocket(const Endpoint& endpoint, net::io_context& io, Socket* socket,
                   const Deadline& deadline, std::string* why) {
  auto fail = [&](const std::string& reason) {
    boost::system::error_code ignored;
    socket->close(ignored);
    if (why != nullptr) *why = std::string("cannot connect to ") + endpoint.Describe() + ": " + reason;
    return false;
  };
  std::vector<GenericEndpoint> targets;
  if (endpoint.url.empty()) {
    if (endpoint.socketPath.empty()) return fail("no socket path given");
    if (endpoint.socketPath.size() >= sizeof(sockaddr_un::sun_path)) {
      return fail("the socket path is longer than the system allows");
    }
    targets.emplace_back(net::local::stream_protocol::endpoint(endpoint.socketPath));
  } else {
    HostPort hp;
    std::string bad;
    if (!ParseHttpUrl(endpoint.url, &hp, &bad)) return fail(bad);
    net::ip::tcp::resolver resolver(io);
    boost::system::error_code ec;
    const auto found = resolver.resolve(hp.host, hp.port, ec);
    if (ec) return fail(std::string("cannot find the host ") + hp.host + ": " + ec.message());
    for (const auto& entry : found) targets.emplace_back(entry.endpoint());
  }

  // One deadline for all the addresses of the host.
  boost::system::error_code last = net::error::host_not_found;
  for (const GenericEndpoint& target : targets) {
    boost::system::error_code ignored;
    // Closes the socket left by a failed attempt before the next address is tried.
    socket->close(ignored);
    bool done = false;
    boost::system::error_code ec;
    socket->async_connect(target, [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
    if (!FinishOrClose(io, *socket, [&] { return done; }, deadline)) {
      if (why != nullptr) *why = NoAnswerText(endpoint, deadline.timeout());
      return false;
    }
    if (!ec) return true;
    last = ec;
  }
  return fail(last.message());
}

std::string HostHeader(const Endpoint& endpoint) {
  HostPort hp;
  if (endpoint.url.empty() || !ParseHttpUrl(endpoint.url, &hp, nullptr)) return "localhost";
  // A host holding a colon is an IPv6 literal and is bracketed: host ::1 and port 8080 give
  // [::1]:8080.
  const bool v6 = hp.host.find(':') != std::string::npos;
  return (v6 ? std::string("[") + hp.host + "]" : hp.host) + ":" + hp.port;
}

bool RunUntil(net::io_context& io, const std::function<bool()>& done, const Deadline& deadline) {
  while (!done()) {
    // A context that ran out of work stays stopped and runs nothing until it is restarted.
    if (io.stopped()) io.restart();
    size_t ran = 0;
    if (deadline.never()) {
      ran = io.run_one();
    } else {
      if (deadline.passed()) return false;
      ran = io.run_one_until(deadline.at());
    }
    // When run_one_until only timed out, the context is not stopped and the next round's passed()
    // check returns false; a stopped context with done() still false has no handler left that
    // could make it true.
    if (ran == 0 && io.stopped() && !done()) return false;  // nothing left to wait for
  }
  return true;
}

bool RunUntil(net::io_context& io, const std::function<bool()>& done, int timeoutMs) {
  // Zero or less makes a never deadline, so such a timeout means no limit.
  return RunUntil(io, done, Deadline(std::chrono::milliseconds(timeoutMs)));
}

bool FinishOrClose(net::io_context& io, Socket& socket, const std::function<bool()>& done,
                   const Deadline& deadline) {
  if (RunUntil(io, done, deadline)) return true;
  boost::system::error_code ignored;
  socket.close(ignored);
  // Closing ends every operation on the socket at once, so this does not
  // wait; it stops when nothing is left to run in any case.
  RunUntil(io, done, Deadline(std::chrono::milliseconds(0)));
  return false;
}

}  // namespace tavrix::remote::detail
