// The threads that call into the engine for the listener: the I/O thread
// never does (an engine call may wait for a controller's cycle), it hands
// each call here and gets the answer posted back.
//
//   WorkerPool pool(4, 256);
//   if (!pool.TryPost([...] { ... })) { /* busy: answer 503 */ }
//   ...
//   pool.Stop();  // runs what is queued, then joins the threads
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "platform/mutex.h"

namespace tavrix::remote {

class WorkerPool {
 public:
  // Starts `threads` threads (at least one); at most `queueLimit` tasks wait
  // for TryPost.
  WorkerPool(size_t threads, size_t queueLimit);
  // Stop().
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues a request's task: false (and `task` dropped) when the queue is
  // full or the pool is stopping.
  bool TryPost(std::function<void()> task) EXCLUDES(mutex_);
  // Queues a task that must run, whatever the queue holds: the release of a
  // closed client's objects. Runs on the calling thread when the pool has
  // stopped.
  void PostAlways(std::function<void()> task) EXCLUDES(mutex_);
  // Refuses further TryPost tasks and waits until no task is queued or
  // running (PostAlways tasks are still taken and run).
  void Drain() EXCLUDES(mutex_);
  // Drain, then ends and joins the threads. Once.
  void Stop() EXCLUDES(mutex_);

 private:
  void Run() EXCLUDES(mutex_);

  const size_t queueLimit_;

  Mutex mutex_;  // guards the members below
  CondVar taskReady_;   // a task was queued, or the pool stops
  CondVar idle_;        // the queue ran empty with no task running
  std::deque<std::function<void()>> tasks_ GUARDED_BY(mutex_);
  size_t running_ GUARDED_BY(mutex_) = 0;
  bool refusing_ GUARDED_BY(mutex_) = false;  // TryPost refused (Drain called)
  bool stopping_ GUARDED_BY(mutex_) = false;  // the threads end once the queue is empty
  bool stopped_ GUARDED_BY(mutex_) = false;   // the threads have been joined

  // Made in the constructor, joined by Stop (one caller).
  std::vector<std::thread> threads_;
};

}  // namespace tavrix::remote
