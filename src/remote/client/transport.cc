#include "remote/client/transport.h"

#include <chrono>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>

namespace tavrix::remote::detail {
namespace net = boost::asio;
using GenericEndpoint = net::generic::stream_protocol::endpoint;

bool ConnectSocket(const Endpoint& endpoint, net::io_context& io, Socket* socket,
                   std::string* why) {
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

  boost::system::error_code last = net::error::host_not_found;
  for (const GenericEndpoint& target : targets) {
    boost::system::error_code ignored;
    socket->close(ignored);
    bool done = false;
    boost::system::error_code ec;
    socket->async_connect(target, [&](boost::system::error_code e) {
      ec = e;
      done = true;
    });
    if (!RunUntil(io, [&] { return done; }, kConnectTimeoutMs)) {
      socket->close(ignored);
      RunUntil(io, [&] { return done; }, 0);  // the cancelled attempt's handler
      last = net::error::timed_out;
      continue;
    }
    if (!ec) return true;
    last = ec;
  }
  return fail(last.message());
}

std::string HostHeader(const Endpoint& endpoint) {
  HostPort hp;
  if (endpoint.url.empty() || !ParseHttpUrl(endpoint.url, &hp, nullptr)) return "localhost";
  const bool v6 = hp.host.find(':') != std::string::npos;
  return (v6 ? std::string("[") + hp.host + "]" : hp.host) + ":" + hp.port;
}

bool RunUntil(net::io_context& io, const std::function<bool()>& done, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (io.stopped()) io.restart();
    size_t ran = 0;
    if (timeoutMs > 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      ran = io.run_one_until(deadline);
    } else {
      ran = io.run_one();
    }
    if (ran == 0 && io.stopped() && !done()) return false;  // nothing left to wait for
  }
  return true;
}

}  // namespace tavrix::remote::detail
