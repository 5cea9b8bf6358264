// WriteCoalescer: the stream layer under a WebSocket that gathers what is
// written while it is corked, or while the socket is busy with an earlier
// write, and sends it with one socket write. A pipelining client's answers
// thus leave in a few socket writes, not one each.
//
//   websocket::stream<WriteCoalescer<Socket>> ws(std::move(socket));
//   ws.next_layer().Cork(true);    // several messages to write
//   ... ws.async_write(...) each ...
//   ws.next_layer().Cork(false);   // the last one written: send them
//
// A write completes as soon as its bytes are copied, unless more than
// kWriteCoalescerLimit bytes wait: then it completes when a socket write has
// taken them, so a client that stops reading holds its writer back instead
// of growing the buffer. A failed socket write fails every later write. The
// WebSocket's teardown waits for the gathered bytes to leave first. I/O
// thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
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

  // While corked, writes are gathered and not sent (unless over the limit);
  // uncorking sends what was gathered.
  void Cork(bool on) {
    state_->corked = on;
    if (!on) Flush(state_);
  }

  // Runs `then` with the next layer once nothing gathered waits to be
  // written (posted at once when nothing does), or a socket write failed.
  // Uncorks: nothing more is written after a teardown.
  void WhenFlushed(std::function<void(Next&)> then) {
    state_->corked = false;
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
    bool corked = false;
    boost::beast::error_code error;  // of a failed socket write: every later write fails
    std::function<void(boost::beast::error_code)> held;  // a write over the limit
    std::vector<std::function<void(Next&)>> flushed;     // WhenFlushed callbacks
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
    if (!s->corked || s->held) Flush(s);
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
                               if (!s->corked || s->held || s->error) Flush(s);
                               if (s->held && (s->error || s->pending.size() <= kWriteCoalescerLimit)) {
                                 std::exchange(s->held, nullptr)(s->error);
                               }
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
