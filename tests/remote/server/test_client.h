// A small client of the listener for its tests: HTTP exchanges, raw bytes,
// event streams and WebSocket messages over the Unix socket or loopback TCP,
// blocking, with time limits so that a fault fails a test instead of hanging
// it.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

namespace tavrix::remote::test {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Socket = net::generic::stream_protocol::socket;

// Where the server listens: its Unix socket, or loopback TCP with a token.
struct Endpoint {
  std::string socketPath;
  uint16_t tcpPort = 0;  // used when not 0
  std::string token;     // sent as the bearer token when not empty
};

struct Reply {
  int status = 0;  // 0: no answer (connection closed, or an error)
  std::map<std::string, std::string> headers;
  std::string body;
  nlohmann::json Json() const { return nlohmann::json::parse(body, nullptr, false); }
};

// How long a test waits for an answer before it counts as missing.
inline constexpr std::chrono::milliseconds kAnswerLimit{10000};

// A connected socket. Throws boost::system::system_error when it cannot
// connect.
inline Socket Connect(net::io_context& io, const Endpoint& e) {
  if (e.tcpPort != 0) {
    net::ip::tcp::socket tcp(io);
    tcp.connect({net::ip::make_address("127.0.0.1"), e.tcpPort});
    return Socket(std::move(tcp));
  }
  net::local::stream_protocol::socket local(io);
  local.connect(net::local::stream_protocol::endpoint(e.socketPath));
  return Socket(std::move(local));
}

// Runs the asynchronous operation `start` begins (it sets *done when it
// completes) for at most `limit`; a late one is cancelled. Whether it
// completed in time.
template <class Start>
bool RunFor(net::io_context& io, Socket& socket, Start start,
            std::chrono::milliseconds limit = kAnswerLimit) {
  bool done = false;
  start(&done);
  io.restart();
  io.run_for(limit);
  if (done) return true;
  beast::error_code ignored;
  socket.cancel(ignored);
  io.restart();
  io.run();
  return false;
}

inline http::request<http::string_body> MakeRequest(const Endpoint& e, http::verb method,
                                                    const std::string& target,
                                                    const std::string& body) {
  http::request<http::string_body> request(method, target, 11);
  request.set(http::field::host, "localhost");
  if (!e.token.empty()) request.set(http::field::authorization, "Bearer " + e.token);
  if (!body.empty() || method == http::verb::put || method == http::verb::post) {
    request.set(http::field::content_type, "application/json");
    request.body() = body;
  }
  request.prepare_payload();
  return request;
}

// Reads one response from `socket`; status 0 when none comes in time.
inline Reply ReadReply(net::io_context& io, Socket& socket, beast::flat_buffer& buffer) {
  Reply reply;
  http::response<http::string_body> response;
  beast::error_code ec;
  const bool done = RunFor(io, socket, [&](bool* d) {
    http::async_read(socket, buffer, response, [&ec, d](beast::error_code e, size_t) {
      ec = e;
      *d = true;
    });
  });
  if (!done || ec) return reply;
  reply.status = static_cast<int>(response.result_int());
  for (const auto& field : response) {
    reply.headers[std::string(field.name_string())] = std::string(field.value());
  }
  reply.body = std::move(response.body());
  return reply;
}

// One request on a new connection.
inline Reply Request(const Endpoint& e, http::verb method, const std::string& target,
                     const std::string& body = "") {
  net::io_context io;
  Socket socket = Connect(io, e);
  auto request = MakeRequest(e, method, target, body);
  request.keep_alive(false);
  beast::error_code ec;
  http::write(socket, request, ec);
  if (ec) return {};
  beast::flat_buffer buffer;
  return ReadReply(io, socket, buffer);
}
inline Reply Get(const Endpoint& e, const std::string& target) {
  return Request(e, http::verb::get, target);
}

// Reads what comes until the server closes the connection (or `limit`
// passes).
inline std::string ReadToEnd(net::io_context& io, Socket& socket,
                             std::chrono::milliseconds limit = kAnswerLimit) {
  std::string got;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    char chunk[4096];
    size_t n = 0;
    beast::error_code ec;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const bool done = RunFor(io, socket, [&](bool* d) {
      socket.async_read_some(net::buffer(chunk), [&, d](beast::error_code e, size_t m) {
        ec = e;
        n = m;
        *d = true;
      });
    }, left);
    if (!done || ec) break;
    got.append(chunk, n);
  }
  return got;
}

// Sends `bytes` as they are and reads what comes back until the server
// closes.
inline std::string RawExchange(const Endpoint& e, const std::string& bytes) {
  net::io_context io;
  Socket socket = Connect(io, e);
  beast::error_code ec;
  net::write(socket, net::buffer(bytes), ec);
  return ReadToEnd(io, socket);
}

// An event stream (GET /api/events) read frame by frame.
class EventStream {
 public:
  EventStream(const Endpoint& e, const std::string& target = "/api/events")
      : socket_(Connect(io_, e)) {
    auto request = MakeRequest(e, http::verb::get, target, "");
    http::write(socket_, request);
  }

  // The response head (up to the empty line), or "" when the stream closed.
  std::string Head() {
    while (raw_.find("\r\n\r\n") == std::string::npos) {
      if (!Fill()) return "";
    }
    const size_t end = raw_.find("\r\n\r\n") + 4;
    std::string head = raw_.substr(0, end);
    raw_.erase(0, end);
    return head;
  }
  // The next frame's text (without its final empty line); nullopt when the
  // stream closed or stayed quiet past the time limit.
  std::optional<std::string> Next() {
    while (raw_.find("\n\n") == std::string::npos) {
      if (!Fill()) return std::nullopt;
    }
    const size_t end = raw_.find("\n\n");
    std::string frame = raw_.substr(0, end);
    raw_.erase(0, end + 2);
    return frame;
  }
  // The next event frame (comments skipped): its name and data.
  std::optional<std::pair<std::string, nlohmann::json>> NextEvent() {
    for (;;) {
      std::optional<std::string> frame = Next();
      if (!frame) return std::nullopt;
      if (frame->rfind(":", 0) == 0) continue;
      const size_t name = frame->find("event: ");
      const size_t data = frame->find("\ndata: ");
      if (name != 0 || data == std::string::npos) return std::make_pair(*frame, nullptr);
      return std::make_pair(frame->substr(7, data - 7),
                            nlohmann::json::parse(frame->substr(data + 7), nullptr, false));
    }
  }
  Socket& socket() { return socket_; }

 private:
  bool Fill() {
    char chunk[8192];
    beast::error_code ec;
    size_t n = 0;
    const bool done = RunFor(io_, socket_, [&](bool* d) {
      socket_.async_read_some(net::buffer(chunk), [&, d](beast::error_code e, size_t m) {
        ec = e;
        n = m;
        *d = true;
      });
    });
    if (!done || ec) return false;
    raw_.append(chunk, n);
    return true;
  }

  net::io_context io_;
  Socket socket_;
  std::string raw_;
};

// A WebSocket JSON-RPC client at /ws.
class WsClient {
 public:
  explicit WsClient(const Endpoint& e) : ws_(Connect(io_, e)) {
    ws_.set_option(websocket::stream_base::decorator([token = e.token](websocket::request_type& r) {
      if (!token.empty()) r.set(http::field::authorization, "Bearer " + token);
    }));
    ws_.handshake("localhost", "/ws");
  }

  void Send(const std::string& text) { ws_.write(net::buffer(text)); }
  // The next message; nullopt when the socket closed (see closeReason()) or
  // nothing came in time.
  std::optional<std::string> Receive() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    const bool done = RunFor(io_, beast::get_lowest_layer(ws_), [&](bool* d) {
      ws_.async_read(buffer, [&ec, d](beast::error_code e, size_t) {
        ec = e;
        *d = true;
      });
    });
    if (!done || ec) return std::nullopt;
    return beast::buffers_to_string(buffer.data());
  }
  // The reply to a call: messages that are notifications are kept.
  nlohmann::json Call(const std::string& method, const nlohmann::json& params) {
    const int id = ++nextId_;
    Send(nlohmann::json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}
             .dump());
    for (;;) {
      std::optional<std::string> text = Receive();
      if (!text) return nullptr;
      nlohmann::json message = nlohmann::json::parse(*text, nullptr, false);
      if (message.contains("id") && message["id"] == id) return message;
      notifications_.push_back(std::move(message));
    }
  }
  // The next notification (queued ones first).
  std::optional<nlohmann::json> Notification() {
    if (!notifications_.empty()) {
      nlohmann::json n = std::move(notifications_.front());
      notifications_.erase(notifications_.begin());
      return n;
    }
    std::optional<std::string> text = Receive();
    if (!text) return std::nullopt;
    return nlohmann::json::parse(*text, nullptr, false);
  }
  websocket::close_reason closeReason() const { return ws_.reason(); }
  websocket::stream<Socket>& stream() { return ws_; }

 private:
  net::io_context io_;
  websocket::stream<Socket> ws_;
  std::vector<nlohmann::json> notifications_;
  int nextId_ = 0;
};

}  // namespace tavrix::remote::test
