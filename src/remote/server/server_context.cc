#include "remote/server/server_context.h"

#include <algorithm>
#include <utility>

#include <boost/asio/post.hpp>

namespace tavrix::remote {
namespace {

// Requests queued for the workers at most: each connection has at most one
// call in progress, so this bound is only met by a pool that cannot keep up.
size_t QueueLimitOf(const RemoteServerOptions& options) {
  return std::max<size_t>(64, size_t{options.maxConnections} * 2);
}

}  // namespace

void IoGate::Post(std::function<void()> fn) {
  ReaderMutexLock hold(&mutex_);
  if (io_ != nullptr) net::post(*io_, std::move(fn));
}

void IoGate::Close() {
  WriterMutexLock hold(&mutex_);
  io_ = nullptr;
}

void WakeList::Wake(std::weak_ptr<Connection> connection) {
  bool first = false;
  {
    MutexLock hold(&lock_);
    first = ready_.empty();
    ready_.push_back(std::move(connection));
  }
  // The list stays non-empty until WakeAll takes it: one post covers all.
  if (first) gate_->Post([self = shared_from_this()] { self->WakeAll(); });
}

void WakeList::WakeAll() {
  std::vector<std::weak_ptr<Connection>> ready;
  {
    MutexLock hold(&lock_);
    ready.swap(ready_);
  }
  for (const std::weak_ptr<Connection>& w : ready) {
    if (std::shared_ptr<Connection> c = w.lock()) c->Wake();
  }
}

ServerContext::ServerContext(RemoteServerOptions o, ApiServiceOptions apiOptions)
    : options(std::move(o)),
      api([&] {
        apiOptions.connections = [this] { return openConnections.load(); };
        return std::move(apiOptions);
      }()),
      io(std::make_unique<net::io_context>(1)),
      gate(std::make_shared<IoGate>(io.get())),
      wakes(std::make_shared<WakeList>(gate)),
      workers(options.workerThreads, QueueLimitOf(options)) {}

void ServerContext::Track(const std::shared_ptr<Connection>& c) {
  std::erase_if(live, [](const std::weak_ptr<Connection>& w) { return w.expired(); });
  live.push_back(c);
}

}  // namespace tavrix::remote
