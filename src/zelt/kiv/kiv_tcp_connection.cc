/*
 * Runs one TCP peer's line exchange. Read chunks gather in unparsed_ and split into LF-ended
 * lines, each dispatched as a request with a sequence number. Replies go back in request order,
 * even when given out of order, because early ones wait in held_. Reading pauses while too many
 * requests are unanswered or too many bytes unsent, and resumes after each delivered reply or
 * finished write. An over-long line gets one refusal line, then the send side is shut and input
 * drained until the peer closes or the linger timer fires.
 */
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

// Connected is reported before the first read, so it precedes every Request for this peer.
void KivTcpConnection::Start() {
  core_->Connected(peer_);
  Read();
}

void KivTcpConnection::Read() {
  // At most one read is outstanding. Reading stops while the connection is closed, at the peer's
  // end of input, once refused, or while backlogged.
  if (reading_ || closed_ || peer_done_ || refused_ || Backlogged()) return;
  reading_ = true;
  socket_.async_read_some(boost::asio::buffer(chunk_),
                          [self = shared_from_this()](const boost::system::error_code& ec,
                                                      size_t n) { self->OnRead(ec, n); });
}

bool KivTcpConnection::Backlogged() const {
  // next_in_ - next_out_ counts requests whose replies are not yet queued, held ones included; the
  // second term counts bytes queued or being written.
  return next_in_ - next_out_ >= kKivMaxUnanswered ||
         queued_.size() + sending_.size() >= kKivMaxUnsent;
}

void KivTcpConnection::OnRead(const boost::system::error_code& ec, size_t n) {
  reading_ = false;
  if (closed_) return;
  // Data read after a refusal is discarded. Before lingering starts, the read just ends; Linger's
  // Drain reads on later.
  if (refused_) {  // a read that was under way when a line was refused
    if (ec) {
      Close(true);
    } else if (lingering_) {
      Drain();
    }
    return;
  }
  if (ec) {
    // At end of input, requests still open are answered first; FinishIfDone closes once every
    // reply has been written.
    if (ec == boost::asio::error::eof) {
      peer_done_ = true;
      FinishIfDone();
    } else {
      Close(true);
    }
    return;
  }
  // Read returns at once when parsing left the connection backlogged, so a backlog pauses input
  // here.
  unparsed_.append(chunk_.data(), n);
  ParseLines();
  Read();
}

void KivTcpConnection::ParseLines() {
  size_t start = 0;
  // True only when the loop ran out of LFs; a stop for backlog leaves whole lines behind, which
  // must not be measured as one open line.
  bool open_line = false;  // the rest holds no LF
  while (!refused_ && !Backlogged()) {
    const size_t lf = unparsed_.find('\n', start);
    if (lf == std::string::npos) {
      open_line = true;
      break;
    }
    size_t end = lf;
    // Only a CR directly before the LF is dropped; a CR elsewhere stays in the line.
    if (end > start && unparsed_[end - 1] == '\r') --end;
    // The limit excludes the CR LF: a line of exactly kKivMaxLine bytes followed by "\r\n" passes.
    if (end - start > kKivMaxLine) {
      Refuse();
      return;
    }
    Dispatch(unparsed_.substr(start, end - start));
    start = lf + 1;
  }
  if (refused_) return;
  // Dispatched lines are erased in one step; whole lines held back by a backlog stay for Resume.
  unparsed_.erase(0, start);
  // A CR may still be followed by its LF, so one byte more is allowed while
  // the line is open.
  if (open_line && (unparsed_.size() > kKivMaxLine + 1 ||
                    (unparsed_.size() == kKivMaxLine + 1 && unparsed_.back() != '\r'))) {
    Refuse();
  }
}

// Called after each delivery and each finished write, to dispatch lines held back by a backlog and
// restart reading.
void KivTcpConnection::Resume() {
  if (closed_ || refused_) return;
  ParseLines();
  Read();
}

void KivTcpConnection::Dispatch(std::string line) {
  const uint64_t seq = next_in_++;
  std::weak_ptr<KivTcpConnection> weak = weak_from_this();
  // The weak pointer drops a reply for a connection already destroyed. KivReply runs the delivery
  // on the I/O thread, so Deliver always runs there.
  auto reply = KivReply(core_->shared_from_this(), [weak, seq](std::string text) {
    if (auto self = weak.lock()) self->Deliver(seq, std::move(text));
  });
  core_->Request(peer_, std::move(line), std::move(reply));
}

void KivTcpConnection::Refuse() {
  // Lines dispatched before this still get their replies. The refusal takes the next sequence
  // number, so it is written after them all.
  refused_ = true;
  unparsed_.clear();
  unparsed_.shrink_to_fit();
  core_->Error("peer " + std::to_string(peer_) + " sent a line longer than " +
               std::to_string(kKivMaxLine) + " bytes; connection closed");
  Deliver(next_in_++, kRefusedLine);
}

// Replies given for seq 1 then seq 0: 1 waits in held_. When 0 arrives, both move to queued_ in
// order, and next_out_ becomes 2.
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
  Resume();
}

// One write at a time: the batch moves to sending_, which the write reads from and which stays
// untouched until it completes. Replies given meanwhile gather in queued_ for the next write.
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
                             // A failed write closes the connection. Otherwise the next batch goes
                             // out, and a lifted backlog lets parsing and reading resume.
                             self->writing_ = false;
                             self->sending_.clear();
                             if (self->closed_) return;
                             if (ec) {
                               self->Close(true);
                               return;
                             }
                             self->WriteNext();
                             self->Resume();
                           });
}

void KivTcpConnection::FinishIfDone() {
  // Nothing is finished while a write is under way, anything is queued, or any dispatched request
  // is unanswered.
  if (writing_ || !queued_.empty() || next_out_ != next_in_) return;
  // At the peer's end of input, text after the last LF is no line.
  if (!refused_ && !(peer_done_ && unparsed_.find('\n') == std::string::npos)) return;
  if (refused_) {
    Linger();
  } else {
    Close(true);
  }
}

void KivTcpConnection::Linger() {
  // Shutting the send side after the refusal line lets the peer see the end. The timer closes the
  // connection after kLinger if the peer never does; the cancel in Close makes the wait end with
  // an error, which is ignored.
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

// Reads and discards until any error, the peer's close included, and then closes.
void KivTcpConnection::Drain() {
  if (reading_) return;  // the read under way drains on
  reading_ = true;
  socket_.async_read_some(boost::asio::buffer(chunk_),
                          [self = shared_from_this()](const boost::system::error_code& ec,
                                                      size_t) {
                            self->reading_ = false;
                            if (self->closed_) return;
                            if (ec) {
                              self->Close(true);
                            } else {
                              self->Drain();
                            }
                          });
}

// Idempotent. Clearing held_ and queued_ and setting closed_ makes later deliveries do nothing.
// With report false, as from the listener's Close, no event is given and the callback is not
// called. Pending operations end with errors, and their handlers return on closed_.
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
