/*
 * Hands one answer from the handler's side to the I/O thread, queues late answers in an
 * eventfd-backed mailbox, and remembers recent exchanges. Answer and LeaveHandler share one lock,
 * so each answer is either returned by LeaveHandler or reported for posting, never both. A posted
 * exchange wakes the I/O thread, which takes the whole queue with TakeAll.
 */
#include "zelt/coap/coap_exchange.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavrix {

bool CoapExchange::Answer(uint8_t code, std::string payload) {
  MutexLock hold(&answer_lock_);
  // Only the first answer is kept; later ones return false and change nothing.
  if (answer_.has_value()) return false;
  answer_ = CoapAnswer{code, std::move(payload)};
  // While the handler still runs, LeaveHandler picks the answer up instead.
  return !in_handler_;
}

std::optional<CoapAnswer> CoapExchange::LeaveHandler() {
  MutexLock hold(&answer_lock_);
  in_handler_ = false;
  return answer_;
}

std::optional<CoapAnswer> CoapExchange::answer() const {
  MutexLock hold(&answer_lock_);
  return answer_;
}

HRESULT CoapMailbox::Create(std::shared_ptr<CoapMailbox>* out, std::string* why) {
  const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (why != nullptr) *why = std::string("CoAP transport: eventfd failed: ") + std::strerror(err);
    return ResultFromErrno(err);
  }
  out->reset(new CoapMailbox(fd));
  return S_OK;
}

CoapMailbox::~CoapMailbox() { close(wake_fd_); }

void CoapMailbox::Wake() const {
  const uint64_t one = 1;
  // A full counter (EAGAIN) still wakes the reader: nothing to do then.
  [[maybe_unused]] ssize_t n = write(wake_fd_, &one, sizeof one);
}

void CoapMailbox::Post(std::shared_ptr<CoapExchange> exchange) {
  {
    MutexLock hold(&queue_lock_);
    if (closed_) return;
    queue_.push_back(std::move(exchange));
  }
  Wake();
}

std::vector<std::shared_ptr<CoapExchange>> CoapMailbox::TakeAll() {
  uint64_t count = 0;
  // Resets the eventfd counter. When nothing was written, the nonblocking read fails at once and
  // the queue is taken anyway.
  [[maybe_unused]] ssize_t n = read(wake_fd_, &count, sizeof count);
  std::vector<std::shared_ptr<CoapExchange>> taken;
  MutexLock hold(&queue_lock_);
  taken.swap(queue_);
  return taken;
}

void CoapMailbox::Close() {
  {
    MutexLock hold(&queue_lock_);
    closed_ = true;
    queue_.clear();
  }
  Wake();
}

bool CoapMailbox::closed() const {
  MutexLock hold(&queue_lock_);
  return closed_;
}

std::shared_ptr<CoapExchange> CoapExchangeMemory::Find(const std::string& key) const {
  auto it = by_key_.find(key);
  return it == by_key_.end() ? nullptr : it->second;
}

void CoapExchangeMemory::Add(std::shared_ptr<CoapExchange> exchange) {
  // A second exchange with the same key replaces the first in the map, while both stay in the
  // deque.
  by_key_[exchange->key()] = exchange;
  oldest_first_.push_back(std::move(exchange));
}

std::vector<std::shared_ptr<CoapExchange>> CoapExchangeMemory::TakeForgotten(
    CoapExchange::Clock::time_point now) {
  std::vector<std::shared_ptr<CoapExchange>> taken;
  while (!oldest_first_.empty() &&
         (oldest_first_.size() > max_entries_ || now - oldest_first_.front()->received() > lifetime_)) {
    auto exchange = std::move(oldest_first_.front());
    oldest_first_.pop_front();
    auto it = by_key_.find(exchange->key());
    // Erases only when the map still points to this exchange, so a replaced older one leaving
    // keeps its newer successor findable.
    if (it != by_key_.end() && it->second == exchange) by_key_.erase(it);
    taken.push_back(std::move(exchange));
  }
  return taken;
}

std::vector<std::shared_ptr<CoapExchange>> CoapExchangeMemory::TakeAll() {
  std::vector<std::shared_ptr<CoapExchange>> taken(oldest_first_.begin(), oldest_first_.end());
  oldest_first_.clear();
  by_key_.clear();
  return taken;
}

}  // namespace tavrix
