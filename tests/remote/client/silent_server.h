// A server that never answers, for the reply timeout tests: it listens on a
// Unix socket in a temporary folder, accepts every connection and reads
// whatever comes, and writes nothing, as a stalled server or a wrong peer on
// the socket does. And MustReturn, the guard that turns a client that hangs
// into a failure instead of a stalled suite.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>

#include "platform/mutex.h"
#include "platform/thread_annotations.h"
#include "remote/client/endpoint.h"

namespace tavrix::remote::testing {

class SilentServer {
 public:
  using Proto = boost::asio::generic::stream_protocol;

  SilentServer() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("tavrix_silent_" + std::to_string(getpid()) + "_" + std::to_string(++counter));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    endpoint_.socketPath = (dir_ / "s.sock").string();
    acceptor_.open(Proto(AF_UNIX, 0));
    acceptor_.bind(boost::asio::local::stream_protocol::endpoint(endpoint_.socketPath));
    acceptor_.listen();
    accepter_ = std::thread([this] { AcceptLoop(); });
  }

  ~SilentServer() {
    stopping_ = true;
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);  // wakes the blocked accept
    accepter_.join();
    {
      MutexLock hold(&lock_);
      for (const auto& socket : open_) ::shutdown(socket->native_handle(), SHUT_RDWR);
    }
    for (std::thread& t : readers_) t.join();
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    std::filesystem::remove_all(dir_);
  }

  const Endpoint& endpoint() const { return endpoint_; }

  // Bytes read so far on all connections: more than none shows that the
  // client got as far as sending its request.
  size_t Received() const { return received_.load(); }

 private:
  void AcceptLoop() {
    while (!stopping_) {
      auto socket = std::make_shared<Proto::socket>(io_);
      boost::system::error_code ec;
      acceptor_.accept(*socket, ec);
      if (ec || stopping_) return;
      {
        MutexLock hold(&lock_);
        open_.push_back(socket);
      }
      readers_.emplace_back([this, socket] {
        char sink[4096];
        for (;;) {
          boost::system::error_code e;
          const size_t n = socket->read_some(boost::asio::buffer(sink), e);
          if (e) return;  // the client went, or the server is ending
          received_ += n;
        }
      });
    }
  }

  // Constant after construction
  std::filesystem::path dir_;
  Endpoint endpoint_;
  boost::asio::io_context io_;
  boost::asio::basic_socket_acceptor<Proto> acceptor_{io_};

  std::atomic<bool> stopping_{false};
  std::atomic<size_t> received_{0};
  std::thread accepter_;
  std::vector<std::thread> readers_;  // written by the accepting thread, joined after it

  Mutex lock_;  // guards open_ (the accepting thread adds, the destructor shuts down)
  // Connections being read: the destructor shuts them down to end their threads.
  std::vector<std::shared_ptr<Proto::socket>> open_ GUARDED_BY(lock_);
};

// Runs `body` and gives its result; aborts the test program when it has not
// returned within a minute, so that a client that waits forever fails loudly.
template <typename F>
auto MustReturn(const char* what, F body) {
  auto done = std::async(std::launch::async, std::move(body));
  if (done.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return within a minute: it waits forever\n", what);
    std::abort();
  }
  return done.get();
}

}  // namespace tavrix::remote::testing
