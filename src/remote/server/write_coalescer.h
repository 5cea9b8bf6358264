// WriteCoalescer: the stream layer under a server's WebSocket that gathers
// outgoing bytes and sends them with as few socket writes as it can: what is
// gathered while a socket write is under way leaves with the next one.
//
//   websocket::stream<WriteCoalescer<Socket>> ws(std::move(socket));
//   WriteCoalescer<Socket>& out = ws.next_layer();
//   out.OnWritable([...] { ...write more... });
//   while (more && !out.congested()) out.GatherTextFrame(next);  // the connection's messages
//   out.Send();
//
// The connection frames its own text messages (GatherTextFrame: one
// unfragmented, unmasked frame each, as a server sends them), so a batch of
// answers costs one copy each and one socket write in all. The WebSocket
// itself writes through this layer only its control frames (ping, pong,
// close), each gathered whole: frames never interleave. The connection must
// not gather a message after the close handshake began (ws.is_open()).
//
// A write by the WebSocket completes once its bytes are copied, unless more
// than kWriteCoalescerLimit bytes wait: then it completes when a socket write
// has taken them, so a client that stops reading holds its writer back
// instead of growing the buffer. A failed socket write fails every later
// write. The WebSocket's teardown waits for the gathered bytes to leave
// first. I/O thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/bind_handler.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/websocket/teardown.hpp>

namespace tavrix::remote {

inline constexpr size_t kWriteCoalescerLimit = 256 * 1024;

// Appends the frame of one whole text message as a server sends it: FIN and
// opcode 1, the payload length (7 bits, or 126 and 16 bits, or 127 and 64
// bits, in network order), no mask, the payload.
inline void AppendTextFrame(std::string* out, std::string_view payload) {
  const uint64_t n = payload.size();
  out->push_back(static_cast<char>(0x81));
  if (n < 126) {
    out->push_back(static_cast<char>(n));
  } else if (n <= 0xFFFF) {
    out->push_back(static_cast<char>(126));
    for (int shift = 8; shift >= 0; shift -= 8) out->push_back(static_cast<char>((n >> shift) & 0xFF));
  } else {
    out->push_back(static_cast<char>(127));
    for (int shift = 56; shift >= 0; shift -= 8) out->push_back(static_cast<char>((n >> shift) & 0xFF));
  }
  out->append(payload);
}

template <class Next>
class WriteCoalescer {
 public:
  using executor_type = typename Next::executor_type;
  using next_layer_type = Next;

  explicit WriteCoalescer(Next next) : state_(std::make_shared<State>(std::move(next))) {}
  // Closes the socket, which ends a write under way (its handler holds the
  // state, not this object).
  ~WriteCoalescer() {
    if (!state_) return;
    boost::beast::error_code ignored;
    state_->next.close(ignored);
  }
  WriteCoalescer(WriteCoalescer&&) noexcept = default;
  WriteCoalescer(const WriteCoalescer&) = delete;
  WriteCoalescer& operator=(const WriteCoalescer&) = delete;

  executor_type get_executor() noexcept { return state_->next.get_executor(); }
  Next& next_layer() noexcept { return state_->next; }
  const Next& next_layer() const noexcept { return state_->next; }

  // --- The connection's own messages ---

  // Gathers one text message; Send sends what is gathered.
  void GatherTextFrame(std::string_view payload) { AppendTextFrame(&state_->pending, payload); }
  void Send() { Flush(state_); }
  // More than the limit waits: gather nothing more until `writable` runs.
  bool congested() const { return state_->pending.size() > kWriteCoalescerLimit; }
  // Bytes gathered or being written.
  bool busy() const { return state_->flushing || !state_->pending.empty(); }
  // Called after each socket write that leaves the layer uncongested.
  void OnWritable(std::function<void()> writable) { state_->writable = std::move(writable); }

  // --- The stream the WebSocket reads and writes ---

  template <class MutableBufferSequence, class ReadHandler>
  auto async_read_some(const MutableBufferSequence& buffers, ReadHandler&& handler) {
    return state_->next.async_read_some(buffers, std::forward<ReadHandler>(handler));
  }

  template <class ConstBufferSequence, class WriteHandler>
  auto async_write_some(const ConstBufferSequence& buffers, WriteHandler&& handler) {
    return boost::asio::async_initiate<WriteHandler, void(boost::beast::error_code, std::size_t)>(
        [state = state_](auto&& h, const ConstBufferSequence& b) {
          Write(state, b, std::forward<decltype(h)>(h));
        },
        handler, buffers);
  }

  // Runs `then` with the next layer once nothing gathered waits to be
  // written (posted at once when nothing does), or a socket write failed.
  void WhenFlushed(std::function<void(Next&)> then) {
    if (!state_->flushing && (state_->pending.empty() || state_->error)) {
      boost::asio::post(state_->next.get_executor(),
                        [s = state_, then = std::move(then)] { then(s->next); });
      return;
    }
    state_->flushed.push_back(std::move(then));
    Flush(state_);
  }

 private:
  struct State {
    explicit State(Next n) : next(std::move(n)) {}
    Next next;
    std::string pending;  // gathered, not yet handed to a socket write
    std::string sending;  // with the socket write under way
    bool flushing = false;
    boost::beast::error_code error;  // of a failed socket write: every later write fails
    std::function<void(boost::beast::error_code)> held;  // a write over the limit
    std::vector<std::function<void(Next&)>> flushed;     // WhenFlushed callbacks
    std::function<void()> writable;
  };

  template <class ConstBufferSequence, class Handler>
  static void Write(const std::shared_ptr<State>& s, const ConstBufferSequence& buffers,
                    Handler&& handler) {
    const size_t n = boost::asio::buffer_size(buffers);
    auto ex = s->next.get_executor();
    if (s->error) {
      boost::asio::post(ex, boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                               s->error, size_t{0}));
      return;
    }
    const size_t at = s->pending.size();
    s->pending.resize(at + n);
    boost::asio::buffer_copy(boost::asio::buffer(s->pending.data() + at, n), buffers);
    if (s->pending.size() <= kWriteCoalescerLimit) {
      boost::asio::post(ex, boost::beast::bind_front_handler(std::forward<Handler>(handler),
                                                               boost::beast::error_code(), n));
    } else {
      auto h = std::make_shared<std::decay_t<Handler>>(std::forward<Handler>(handler));
      s->held = [h, n, ex](boost::beast::error_code ec) {
        boost::asio::post(ex, boost::beast::bind_front_handler(std::move(*h), ec,
                                                                 ec ? size_t{0} : n));
      };
    }
    Flush(s);
  }

  static void Flush(const std::shared_ptr<State>& s) {
    if (s->flushing) return;
    if (s->pending.empty() || s->error) {
      for (auto& then : std::exchange(s->flushed, {})) then(s->next);
      return;
    }
    s->flushing = true;
    s->sending.swap(s->pending);
    boost::asio::async_write(s->next, boost::asio::buffer(s->sending),
                             [s](boost::beast::error_code ec, size_t) {
                               s->flushing = false;
                               s->sending.clear();
                               if (ec && !s->error) s->error = ec;
                               Flush(s);
                               const bool roomy = s->pending.size() <= kWriteCoalescerLimit;
                               if (s->held && (s->error || roomy)) {
                                 std::exchange(s->held, nullptr)(s->error);
                               }
                               if (roomy && !s->error && s->writable) s->writable();
                             });
  }

  std::shared_ptr<State> state_;
};

// The WebSocket's teardown of a coalesced stream: what is gathered leaves
// first, then the socket's own teardown.
template <class Next, class TeardownHandler>
void async_teardown(boost::beast::role_type role, WriteCoalescer<Next>& stream,
                    TeardownHandler&& handler) {
  auto h = std::make_shared<std::decay_t<TeardownHandler>>(std::forward<TeardownHandler>(handler));
  stream.WhenFlushed([role, h](Next& next) {
    using boost::beast::websocket::async_teardown;
    async_teardown(role, next, std::move(*h));
  });
}

template <class Next>
void teardown(boost::beast::role_type role, WriteCoalescer<Next>& stream,
              boost::beast::error_code& ec) {
  using boost::beast::websocket::teardown;
  teardown(role, stream.next_layer(), ec);
}

}  // namespace tavrix::remote
