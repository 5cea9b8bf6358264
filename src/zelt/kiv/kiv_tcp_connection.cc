#include "zelt/kiv/kiv_tcp_connection.h"

#include <chrono>
#include <cstring>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "zelt/kiv/kiv_core.h"

namespace tavrix {
namespace {
// The reply to a refused line: E_INVALIDARG as signed decimal.
constexpr char kRefusedLine[] = "-2147024809";
// How long a refusing connection waits for the peer to close before it is
// closed anyway (the peer may still be sending the over-long line; closing
// with unread bytes would reset the connection and lose the reply).
constexpr auto kLinger = std::chrono::seconds(2);
}  // namespace

KivTcpConnection::KivTcpConnection(KivCore* core, boost::asio::ip::tcp::socket socket,
                                   uint64_t peer, std::function<void(uint64_t)> closed)
    : core_(core),
      socket_(std::move(socket)),
      linger_timer_(core->io()),
      peer_(peer),
      closed_callback_(std::move(closed)) {}

void KivTcpConnection::Start() {
  core_->Connected(peer_);
  Read();
}

void KivTcpConnection::Read() {
  socket_.async_read_some(boost::asio::buffer(chunk_),
                          [self = shared_from_this()](const boost::system::error_code& ec,
                                                      size_t n) { self->OnRead(ec, n); });
}

void KivTcpConnection::OnRead(const boost::system::error_code& ec, size_t n) {
  if (closed_) return;
  if (ec) {
    if (ec == boost::asio::error::eof) {
      reading_done_ = true;
      FinishIfDone();
    } else {
      Close(true);
    }
    return;
  }
  const char* p = chunk_.data();
  const char* const end = p + n;
  while (p < end) {
    const void* found = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (found == nullptr) {
      partial_.append(p, end);
      // A CR may still be followed by its LF, so one byte more is allowed
      // while the line is open.
      if (partial_.size() > kKivMaxLine + 1 ||
          (partial_.size() == kKivMaxLine + 1 && partial_.back() != '\r')) {
        Refuse();
        return;
      }
      break;
    }
    const char* lf = static_cast<const char*>(found);
    partial_.append(p, lf);
    p = lf + 1;
    if (!partial_.empty() && partial_.back() == '\r') partial_.pop_back();
    if (partial_.size() > kKivMaxLine) {
      Refuse();
      return;
    }
    std::string line;
    line.swap(partial_);
    Dispatch(std::move(line));
  }
  Read();
}

void KivTcpConnection::Dispatch(std::string line) {
  const uint64_t seq = next_in_++;
  std::weak_ptr<KivTcpConnection> weak = weak_from_this();
  auto reply = KivReply(core_->shared_from_this(), [weak, seq](std::string text) {
    if (auto self = weak.lock()) self->Deliver(seq, std::move(text));
  });
  core_->Request(peer_, std::move(line), std::move(reply));
}

void KivTcpConnection::Refuse() {
  reading_done_ = true;
  refused_ = true;
  partial_.clear();
  partial_.shrink_to_fit();
  core_->Error("peer " + std::to_string(peer_) + " sent a line longer than " +
               std::to_string(kKivMaxLine) + " bytes; connection closed");
  Deliver(next_in_++, kRefusedLine);
}

void KivTcpConnection::Deliver(uint64_t seq, std::string text) {
  if (closed_) return;
  text.push_back('\n');
  held_.emplace(seq, std::move(text));
  for (auto it = held_.begin(); it != held_.end() && it->first == next_out_;
       it = held_.erase(it)) {
    queued_.append(it->second);
    ++next_out_;
  }
  WriteNext();
}

void KivTcpConnection::WriteNext() {
  if (writing_ || closed_) return;
  if (queued_.empty()) {
    FinishIfDone();
    return;
  }
  sending_.swap(queued_);
  queued_.clear();
  writing_ = true;
  boost::asio::async_write(socket_, boost::asio::buffer(sending_),
                           [self = shared_from_this()](const boost::system::error_code& ec,
                                                       size_t) {
                             self->writing_ = false;
                             self->sending_.clear();
                             if (self->closed_) return;
                             if (ec) {
                               self->Close(true);
                               return;
                             }
                             self->WriteNext();
                           });
}

void KivTcpConnection::FinishIfDone() {
  if (!reading_done_ || writing_ || !queued_.empty() || next_out_ != next_in_) return;
  if (refused_) {
    Linger();
  } else {
    Close(true);
  }
}

void KivTcpConnection::Linger() {
  if (lingering_) return;
  lingering_ = true;
  boost::system::error_code ignored;
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
  linger_timer_.expires_after(kLinger);
  linger_timer_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
    if (!ec) self->Close(true);
  });
  Drain();
}

void KivTcpConnection::Drain() {
  socket_.async_read_some(boost::asio::buffer(chunk_),
                          [self = shared_from_this()](const boost::system::error_code& ec,
                                                      size_t) {
                            if (self->closed_) return;
                            if (ec) {
                              self->Close(true);
                            } else {
                              self->Drain();
                            }
                          });
}

void KivTcpConnection::Close(bool report) {
  if (closed_) return;
  closed_ = true;
  held_.clear();
  queued_.clear();
  boost::system::error_code ignored;
  linger_timer_.cancel();
  socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  socket_.close(ignored);
  if (report) {
    core_->Disconnected(peer_);
    if (closed_callback_) closed_callback_(peer_);
  }
}

}  // namespace tavrix
