// A small HTTP/WebSocket server for the client tests, on a Unix socket in a
// temporary folder or on loopback TCP (port chosen by the system). Each
// connection is served by a thread of its own with blocking Beast calls, as
// the test's handlers script it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "remote/client/endpoint.h"

namespace tavrix::remote::testing {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using Proto = net::generic::stream_protocol;

// What one request looked like when it arrived.
struct SeenRequest {
  std::string method;
  std::string target;
  std::string authorization;
  std::string contentType;
  std::string body;
  int connection = 0;  // which connection (1, 2, ...) carried it
};

// The server's side of one plain HTTP request: the handler writes the
// response itself (raw bytes allowed, for streams) and says whether the
// connection is then kept.
class HttpExchange {
 public:
  HttpExchange(Proto::socket& socket, const http::request<http::string_body>& request)
      : socket_(socket), request_(request) {}
  const http::request<http::string_body>& request() const { return request_; }

  // A whole response; `keepAlive` false adds "Connection: close".
  void Reply(int status, const std::string& body, const std::string& contentType = "application/json",
             bool keepAlive = true) {
    http::response<http::string_body> res(static_cast<http::status>(status), 11);
    res.set(http::field::content_type, contentType);
    res.keep_alive(keepAlive);
    res.body() = body;
    res.prepare_payload();
    beast::error_code ec;
    http::write(socket_, res, ec);
  }
  // Raw bytes on the socket, e.g. the head and pieces of a stream. False
  // when the client has gone.
  bool Write(const std::string& bytes) {
    beast::error_code ec;
    net::write(socket_, net::buffer(bytes), ec);
    return !ec;
  }

 private:
  Proto::socket& socket_;
  const http::request<http::string_body>& request_;
};

// The server's side of one WebSocket.
class WsExchange {
 public:
  explicit WsExchange(websocket::stream<Proto::socket&>& ws) : ws_(ws) {}
  void Send(const nlohmann::json& message) {
    beast::error_code ec;
    ws_.text(true);
    ws_.write(net::buffer(message.dump()), ec);
  }
  // Closes the WebSocket properly (a close frame).
  void Close() {
    beast::error_code ec;
    ws_.close(websocket::close_code::normal, ec);
  }
  // Ends the connection without a close handshake.
  void Drop() {
    beast::error_code ec;
    ws_.next_layer().shutdown(net::socket_base::shutdown_both, ec);
  }

 private:
  websocket::stream<Proto::socket&>& ws_;
};

class TestServer {
 public:
  using HttpHandler = std::function<bool(HttpExchange&)>;  // false: close the connection
  using WsHandler = std::function<void(const nlohmann::json& request, WsExchange&)>;
  enum class Transport { kUnix, kTcp };

  // With a token, every request without "Authorization: Bearer <token>" gets
  // 401 and the connection is closed.
  TestServer(Transport transport, HttpHandler http, WsHandler ws = {}, std::string token = "")
      : http_(std::move(http)), ws_(std::move(ws)), token_(std::move(token)) {
    if (transport == Transport::kUnix) {
      static std::atomic<int> counter{0};
      dir_ = std::filesystem::temp_directory_path() /
             ("tavrix_client_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directories(dir_);
      endpoint_.socketPath = (dir_ / "t.sock").string();
      acceptor_.open(Proto(AF_UNIX, 0));
      acceptor_.bind(net::local::stream_protocol::endpoint(endpoint_.socketPath));
    } else {
      net::ip::tcp::endpoint loopback(net::ip::make_address("127.0.0.1"), 0);
      acceptor_.open(Proto(AF_INET, IPPROTO_TCP));
      acceptor_.bind(loopback);
      const Proto::endpoint bound = acceptor_.local_endpoint();
      const auto* address = reinterpret_cast<const sockaddr_in*>(bound.data());
      endpoint_.url = "http://127.0.0.1:";
      endpoint_.url += std::to_string(ntohs(address->sin_port));
      endpoint_.token = token_;
    }
    acceptor_.listen();
    accepter_ = std::thread([this] { AcceptLoop(); });
  }

  ~TestServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    accepter_.join();
    {
      MutexLock hold(&lock_);
      for (const auto& socket : open_) ::shutdown(socket->native_handle(), SHUT_RDWR);
    }
    for (std::thread& t : workers_) t.join();
    beast::error_code ec;
    acceptor_.close(ec);
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // Where clients reach it (with the token given to the constructor over TCP).
  const Endpoint& endpoint() const { return endpoint_; }

  std::vector<SeenRequest> Seen() EXCLUDES(lock_) {
    MutexLock hold(&lock_);
    return seen_;
  }
  int Connections() EXCLUDES(lock_) {
    MutexLock hold(&lock_);
    return connections_;
  }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      auto socket = std::make_shared<Proto::socket>(io_);
      beast::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) return;
      int number = 0;
      {
        MutexLock hold(&lock_);
        number = ++connections_;
        open_.push_back(socket);
      }
      workers_.emplace_back([this, number, socket] {
        Serve(*socket, number);
        MutexLock hold(&lock_);
        std::erase(open_, socket);
      });
    }
  }

  void Serve(Proto::socket& socket, int number) {
    beast::flat_buffer buffer;
    for (;;) {
      http::request<http::string_body> req;
      beast::error_code ec;
      http::read(socket, buffer, req, ec);
      if (ec) return;
      {
        MutexLock hold(&lock_);
        seen_.push_back({std::string(req.method_string()), std::string(req.target()),
                         std::string(req[http::field::authorization]),
                         std::string(req[http::field::content_type]), req.body(), number});
      }
      if (!token_.empty() && req[http::field::authorization] != "Bearer " + token_) {
        HttpExchange(socket, req).Reply(401, R"({"error":{"message":"the token is wrong"}})",
                                        "application/json", false);
        return;
      }
      if (websocket::is_upgrade(req)) {
        websocket::stream<Proto::socket&> ws(socket);
        ws.accept(req, ec);
        if (ec) return;
        WsExchange exchange(ws);
        for (;;) {
          beast::flat_buffer in;
          ws.read(in, ec);
          if (ec) return;
          ws_(nlohmann::json::parse(beast::buffers_to_string(in.data())), exchange);
        }
      }
      HttpExchange exchange(socket, req);
      if (!http_(exchange)) return;
    }
  }

  // Constant after construction
  HttpHandler http_;
  WsHandler ws_;
  std::string token_;
  std::filesystem::path dir_;
  Endpoint endpoint_;
  net::io_context io_;
  net::basic_socket_acceptor<Proto> acceptor_{io_};

  std::atomic<bool> stopping_{false};
  std::thread accepter_;
  std::vector<std::thread> workers_;  // written by the accepting thread, joined after it

  Mutex lock_;  // guards the members below (written by the connection threads)
  std::vector<SeenRequest> seen_ GUARDED_BY(lock_);
  // Sockets being served: the destructor shuts them down to end their threads.
  std::vector<std::shared_ptr<Proto::socket>> open_ GUARDED_BY(lock_);
  int connections_ GUARDED_BY(lock_) = 0;
};

}  // namespace tavrix::remote::testing
