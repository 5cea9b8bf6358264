// RequestPump: the requests of one connection, answered on the worker pool
// in the order they came and one at a time, without a trip back to the I/O
// thread between them. A worker takes every request queued so far, answers
// them, hands the answers over as one batch and goes on with what arrived
// meanwhile; a pipelining client's requests thus cost one hand-over per
// batch, not one each.
//
//   auto pump = std::make_shared<RequestPump>(workers, answer, deliver);
//   if (!pump->Push(text)) { ...the pool is busy: answer so... }   // I/O thread
//   ... deliver(std::vector<std::string> answers) on a worker ...
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/mutex.h"
#include "remote/server/worker_pool.h"

namespace tavrix::remote {

class RequestPump : public std::enable_shared_from_this<RequestPump> {
 public:
  using Answer = std::function<std::string(const std::string& request)>;
  using Deliver = std::function<void(std::vector<std::string> answers)>;

  // `answer` answers one request; `deliver` gets each batch's answers in
  // order. Both run on a worker, never two at once for one pump.
  RequestPump(WorkerPool& workers, Answer answer, Deliver deliver);
  RequestPump(const RequestPump&) = delete;
  RequestPump& operator=(const RequestPump&) = delete;

  // Queues `request`; one thread (the connection's) pushes. False when it
  // would need a worker and the pool refuses (full or stopping): the request
  // is then not queued.
  bool Push(std::string request) EXCLUDES(lock_);
  // Requests queued and not yet taken by a worker.
  size_t waiting() const EXCLUDES(lock_);

 private:
  void Run() EXCLUDES(lock_);

  // Constant after construction.
  WorkerPool& workers_;
  const Answer answer_;
  const Deliver deliver_;

  mutable Mutex lock_;  // guards inbox_ and running_
  std::vector<std::string> inbox_ GUARDED_BY(lock_);
  bool running_ GUARDED_BY(lock_) = false;  // a worker owns the pump
};

}  // namespace tavrix::remote
