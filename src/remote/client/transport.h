// The socket both clients run on: a Unix domain socket or a TCP connection,
// behind Asio's generic stream socket so that HTTP and WebSocket code is
// written once. Internal to the client library.
#pragma once

#include <functional>
#include <string>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>

#include "remote/client/endpoint.h"

namespace tavrix::remote::detail {

using Socket = boost::asio::generic::stream_protocol::socket;

// How long a connection attempt may take before it counts as unreachable.
inline constexpr int kConnectTimeoutMs = 10000;

// Connects `socket` (made on `io`) to the endpoint. False with *why
// ("cannot connect to /run/tavrix/tavrix.sock: No such file or directory")
// when it cannot; the socket is then closed.
bool ConnectSocket(const Endpoint& endpoint, boost::asio::io_context& io, Socket* socket,
                   std::string* why);

// The Host header of requests to the endpoint: "localhost" over a Unix
// socket, "host:port" over TCP.
std::string HostHeader(const Endpoint& endpoint);

// Runs handlers on `io` until done() is true (then true), or until timeoutMs
// passes (0: no limit) or nothing is left to run (then false).
bool RunUntil(boost::asio::io_context& io, const std::function<bool()>& done, int timeoutMs);

}  // namespace tavrix::remote::detail
