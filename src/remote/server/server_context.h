// What the listener's connections share (remote_server.h): the options, the
// API, the worker pool, the way back to the I/O thread and the count of open
// connections. Owned by the RemoteServer; every connection ends before it.
//
// Network-library header: included by the listener's own .cc files only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <boost/asio/generic/stream_protocol.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/mutex.h"
#include "remote/server/api_service.h"
#include "remote/server/remote_server.h"
#include "remote/server/worker_pool.h"

namespace tavrix::remote {

namespace net = boost::asio;
// Unix and TCP connections alike.
using Socket = net::generic::stream_protocol::socket;

// Posts work to the I/O thread from any thread, for as long as that thread
// runs: after Close a posted function is dropped (destroyed on the caller's
// thread) instead of being queued on an io_context that is going away. Its
// lock is a leaf, held only to queue: event queues wake their connections
// through it on sampling threads that hold controller locks.
class IoGate {
 public:
  explicit IoGate(net::io_context* io) : io_(io) {}
  void Post(std::function<void()> fn) EXCLUDES(mutex_);
  void Close() EXCLUDES(mutex_);

 private:
  // Guards io_: posts (from any thread, many at once) share it, Close takes
  // it alone.
  SharedMutex mutex_;
  net::io_context* io_ GUARDED_BY(mutex_);
};

// A client connection, for the listener's stop.
class Connection {
 public:
  virtual ~Connection() = default;
  // Closes the connection at once (I/O thread).
  virtual void Shutdown() = 0;
  // Its event queue has events to send (I/O thread).
  virtual void Wake() {}
};

// Wakes connections whose event queues filled, on the I/O thread: a burst of
// events for many connections costs one post to that thread, not one per
// connection, and the thread that fires them is not held up by the posts.
class WakeList : public std::enable_shared_from_this<WakeList> {
 public:
  explicit WakeList(std::shared_ptr<IoGate> gate) : gate_(std::move(gate)) {}
  // Any thread; only queues and signals.
  void Wake(std::weak_ptr<Connection> connection) EXCLUDES(lock_);

 private:
  void WakeAll() EXCLUDES(lock_);  // I/O thread

  const std::shared_ptr<IoGate> gate_;  // constant after construction
  Mutex lock_;                          // guards ready_; a leaf, held only to queue
  std::vector<std::weak_ptr<Connection>> ready_ GUARDED_BY(lock_);
};

// Counts one open connection while it lives; handed on when an HTTP
// connection becomes a WebSocket or an event stream.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(std::atomic<uint64_t>* count) : count_(count) {
    if (count_) count_->fetch_add(1);
  }
  ConnectionSlot(ConnectionSlot&& o) noexcept : count_(o.count_) { o.count_ = nullptr; }
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (count_) count_->fetch_sub(1);
  }

 private:
  std::atomic<uint64_t>* count_ = nullptr;
};

struct ServerContext {
  ServerContext(RemoteServerOptions options, ApiServiceOptions api);

  // Constant after construction.
  const RemoteServerOptions options;
  const ApiService api;
  // The I/O thread's context; destroyed by Stop (with every connection it
  // still holds) before the workers stop.
  std::unique_ptr<net::io_context> io;
  const std::shared_ptr<IoGate> gate;
  const std::shared_ptr<WakeList> wakes;
  WorkerPool workers;

  std::atomic<uint64_t> openConnections{0};
  std::string socketPath;  // set by Open; empty when nothing was bound
  uint16_t tcpPort = 0;    // set by Open

  // I/O thread only.
  bool stopping = false;
  std::vector<std::weak_ptr<Connection>> live;
  // Keeps `c` for the stop (pruning the ended ones).
  void Track(const std::shared_ptr<Connection>& c);
};

// Starts serving a newly accepted socket (I/O thread). `tcp` connections
// must carry the token; `overLimit` ones are answered 503 and closed.
void StartHttpConnection(ServerContext& context, Socket socket, bool tcp, bool overLimit);

}  // namespace tavrix::remote
