// The floor under the remote read figure: a bare Beast WebSocket server on a
// Unix socket, in a thread of its own, that answers every text message with
// one fixed reply (the size of the server's real answer) and does nothing
// else: no JSON, no session, no engine. The same client loop reads it.
#pragma once

#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace tavrix::bench {

class EchoServer {
 public:
  using Local = boost::asio::local::stream_protocol;

  // Listens on `socketPath` (a file that must not exist) and serves one
  // connection at a time until destroyed.
  EchoServer(std::string socketPath, std::string reply)
      : path_(std::move(socketPath)), reply_(std::move(reply)), acceptor_(io_) {
    acceptor_.open(Local());
    acceptor_.bind(Local::endpoint(path_));
    acceptor_.listen();
    thread_ = std::thread([this] { Serve(); });
  }
  // The client must have closed its connection.
  ~EchoServer() {
    boost::system::error_code ignored;
    stop_ = true;
    // Wakes the blocked accept: a connection that closes at once.
    Local::socket poke(io_);
    poke.connect(Local::endpoint(path_), ignored);
    poke.close(ignored);
    thread_.join();
    ::unlink(path_.c_str());
  }
  EchoServer(const EchoServer&) = delete;
  EchoServer& operator=(const EchoServer&) = delete;

  const std::string& path() const { return path_; }

 private:
  void Serve() {
    for (;;) {
      Local::socket socket(io_);
      boost::system::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stop_) return;
      boost::beast::websocket::stream<Local::socket> ws(std::move(socket));
      ws.accept(ec);
      if (ec) continue;
      ws.text(true);
      boost::beast::flat_buffer in;
      for (;;) {
        ws.read(in, ec);
        if (ec) break;
        in.consume(in.size());
        ws.write(boost::asio::buffer(reply_), ec);
        if (ec) break;
      }
    }
  }

  const std::string path_;
  const std::string reply_;
  boost::asio::io_context io_;
  Local::acceptor acceptor_;  // the serving thread's, once it runs
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tavrix::bench
