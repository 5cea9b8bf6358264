// One request's state between the I/O thread that received it and whoever
// answers it (CoapExchange), the queue of answers given after the handler
// returned (CoapMailbox), and the I/O thread's memory of recent exchanges for
// duplicate detection (CoapExchangeMemory). Used by coap_transport.cc only.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <coap3/coap.h>

#include "platform/mutex.h"
#include "platform/result.h"

namespace tavrix {

struct CoapAnswer {
  uint8_t code = 0;
  std::string payload;
};

class CoapExchange {
 public:
  using Clock = std::chrono::steady_clock;

  CoapExchange(std::string key, std::vector<uint8_t> token, Clock::time_point received)
      : key_(std::move(key)), token_(std::move(token)), received_(received) {}

  const std::string& key() const { return key_; }
  const std::vector<uint8_t>& token() const { return token_; }
  Clock::time_point received() const { return received_; }

  // Keeps the first answer given. Returns true when the answer must be posted
  // to the I/O thread: it is the first and the handler has already returned.
  bool Answer(uint8_t code, std::string payload) EXCLUDES(answer_lock_);

  // The handler returned: from now on answers are posted. Returns the answer
  // given while it ran, if any.
  std::optional<CoapAnswer> LeaveHandler() EXCLUDES(answer_lock_);

  std::optional<CoapAnswer> answer() const EXCLUDES(answer_lock_);

  // I/O thread only: the session (referenced) while a libcoap async waits
  // for the answer, else null.
  coap_session_t* waiting_session = nullptr;

 private:
  // Constant after construction.
  const std::string key_;  // peer address and message ID
  const std::vector<uint8_t> token_;
  const Clock::time_point received_;

  mutable Mutex answer_lock_;  // guards answer_, in_handler_
  std::optional<CoapAnswer> answer_ GUARDED_BY(answer_lock_);
  bool in_handler_ GUARDED_BY(answer_lock_) = true;
};

// Answers given after the handler returned, waiting for the I/O thread, and
// the eventfd that wakes it. Shared by the transport and every reply
// callable, so a late reply after Stop finds it closed instead of a freed
// transport.
class CoapMailbox {
 public:
  // S_OK, or the failure to create the eventfd (*why says so).
  static HRESULT Create(std::shared_ptr<CoapMailbox>* out, std::string* why);
  ~CoapMailbox();
  CoapMailbox(const CoapMailbox&) = delete;
  CoapMailbox& operator=(const CoapMailbox&) = delete;

  int wake_fd() const { return wake_fd_; }

  // Queues `exchange` and wakes the I/O thread; dropped once closed.
  void Post(std::shared_ptr<CoapExchange> exchange) EXCLUDES(queue_lock_);
  // Takes everything queued and clears the wake-up.
  std::vector<std::shared_ptr<CoapExchange>> TakeAll() EXCLUDES(queue_lock_);
  // Drops what is queued, refuses what comes, and wakes the I/O thread.
  void Close() EXCLUDES(queue_lock_);
  bool closed() const EXCLUDES(queue_lock_);

 private:
  explicit CoapMailbox(int wake_fd) : wake_fd_(wake_fd) {}
  void Wake() const;

  const int wake_fd_;  // eventfd, constant after construction

  mutable Mutex queue_lock_;  // guards queue_, closed_
  std::vector<std::shared_ptr<CoapExchange>> queue_ GUARDED_BY(queue_lock_);
  bool closed_ GUARDED_BY(queue_lock_) = false;
};

// Recent exchanges by key, oldest first. I/O thread only (no lock).
class CoapExchangeMemory {
 public:
  CoapExchangeMemory(size_t max_entries, std::chrono::seconds lifetime)
      : max_entries_(max_entries), lifetime_(lifetime) {}

  std::shared_ptr<CoapExchange> Find(const std::string& key) const;
  void Add(std::shared_ptr<CoapExchange> exchange);
  // Removes and returns the exchanges older than the lifetime at `now` and
  // the oldest beyond the size bound.
  std::vector<std::shared_ptr<CoapExchange>> TakeForgotten(CoapExchange::Clock::time_point now);
  // Removes and returns all.
  std::vector<std::shared_ptr<CoapExchange>> TakeAll();
  size_t size() const { return by_key_.size(); }

 private:
  const size_t max_entries_;
  const std::chrono::seconds lifetime_;
  std::unordered_map<std::string, std::shared_ptr<CoapExchange>> by_key_;
  std::deque<std::shared_ptr<CoapExchange>> oldest_first_;
};

}  // namespace tavrix
