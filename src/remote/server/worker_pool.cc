#include "remote/server/worker_pool.h"

#include <utility>

#include "platform/thread.h"

namespace tavrix::remote {

WorkerPool::WorkerPool(size_t threads, size_t queueLimit) : queueLimit_(queueLimit) {
  if (threads == 0) threads = 1;
  threads_.reserve(threads);
  for (size_t i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      // Events and answers wake these threads; they must not preempt the
      // sampling thread that woke them.
      (void)MakeCurrentThreadBatch();
      Run();
    });
  }
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::TryPost(std::function<void()> task) {
  {
    MutexLock hold(&mutex_);
    if (refusing_ || stopping_ || tasks_.size() >= queueLimit_) return false;
    tasks_.push_back(std::move(task));
  }
  taskReady_.Signal();
  return true;
}

void WorkerPool::PostAlways(std::function<void()> task) {
  {
    MutexLock hold(&mutex_);
    if (!stopped_) {
      tasks_.push_back(std::move(task));
      taskReady_.Signal();
      return;
    }
  }
  task();
}

void WorkerPool::Drain() {
  MutexLock hold(&mutex_);
  refusing_ = true;
  while (!tasks_.empty() || running_ > 0) idle_.Wait(&mutex_);
}

void WorkerPool::Stop() {
  {
    MutexLock hold(&mutex_);
    if (stopping_) return;
    refusing_ = true;
    stopping_ = true;
  }
  taskReady_.SignalAll();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  std::deque<std::function<void()>> late;
  {
    MutexLock hold(&mutex_);
    stopped_ = true;
    late.swap(tasks_);
  }
  // Queued between the last thread's end and stopped_: run them here.
  for (auto& task : late) task();
}

void WorkerPool::Run() {
  MutexLock hold(&mutex_);
  for (;;) {
    while (tasks_.empty() && !stopping_) taskReady_.Wait(&mutex_);
    if (tasks_.empty()) return;  // stopping, nothing left
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    ++running_;
    hold.Unlock();
    task();
    task = nullptr;  // what the task held goes before the lock is taken again
    hold.Lock();
    --running_;
    if (tasks_.empty() && running_ == 0) idle_.SignalAll();
  }
}

}  // namespace tavrix::remote
