#include "remote/server/request_pump.h"

#include <utility>

namespace tavrix::remote {
namespace {

// Batches one worker answers before it queues the pump behind the other
// connections' work.
constexpr int kBatchesPerTurn = 16;

}  // namespace

RequestPump::RequestPump(WorkerPool& workers, Answer answer, Deliver deliver)
    : workers_(workers), answer_(std::move(answer)), deliver_(std::move(deliver)) {}

bool RequestPump::Push(std::string request) {
  {
    MutexLock hold(&lock_);
    if (running_) {
      inbox_.push_back(std::move(request));
      return true;
    }
    running_ = true;
    inbox_.push_back(std::move(request));
  }
  if (workers_.TryPost([self = shared_from_this()] { self->Run(); })) return true;
  MutexLock hold(&lock_);
  inbox_.pop_back();  // nothing else came: only this thread pushes
  running_ = false;
  return false;
}

size_t RequestPump::waiting() const {
  MutexLock hold(&lock_);
  return inbox_.size();
}

void RequestPump::Run() {
  for (int turn = 0;; ++turn) {
    std::vector<std::string> batch;
    {
      MutexLock hold(&lock_);
      if (inbox_.empty()) {
        running_ = false;
        return;
      }
      batch.swap(inbox_);
    }
    std::vector<std::string> answers;
    answers.reserve(batch.size());
    for (const std::string& request : batch) answers.push_back(answer_(request));
    batch.clear();
    deliver_(std::move(answers));
    // Other connections wait for a worker too: go to the back of the queue
    // now and then (and keep the worker when the queue is full).
    if (turn + 1 >= kBatchesPerTurn && waiting() > 0 &&
        workers_.TryPost([self = shared_from_this()] { self->Run(); })) {
      return;
    }
    if (turn + 1 >= kBatchesPerTurn) turn = -1;
  }
}

}  // namespace tavrix::remote
