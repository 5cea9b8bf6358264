// A WebSocket at /ws: one JSON-RPC session. Text messages go to a worker
// (RpcSession::Handle) in batches of what has been read meanwhile, one batch
// at a time, and the replies come back as messages in order; events
// the session queues are sent when its queue wakes the connection. One write
// at a time; events are taken from the session's bounded queue only when
// nothing else waits to be written, so a slow reader makes the queue drop its
// oldest events, never this connection grow.
#include <chrono>
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "remote/server/request_pump.h"
#include "remote/server/stream_connections.h"
#include "remote/server/write_coalescer.h"
#include "remote/session/rpc_session.h"

namespace tavrix::remote {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

// What a connection holds before it stops reading.
constexpr size_t kMaxWaitingRequests = 256;
constexpr size_t kMaxWaitingReplies = 1024;
constexpr std::string_view kBusy =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"The server is busy."}})";

class WsConnection final : public Connection, public std::enable_shared_from_this<WsConnection> {
 public:
  WsConnection(ServerContext& context, Socket socket, ConnectionSlot slot)
      : context_(context),
        ws_(std::move(socket)),
        idleTimer_(ws_.get_executor()),
        slot_(std::move(slot)) {}
  ~WsConnection() override { ReleaseSession(); }

  void Start(HttpRequest request) {
    RpcSessionOptions options;
    options.eventQueueLimit = context_.options.eventQueueLimit;
    options.allowSql = context_.options.allowSql;
    options.create = context_.options.create;
    std::weak_ptr<WsConnection> weak = shared_from_this();
    session_ = std::make_shared<RpcSession>(
        std::move(options),
        [weakConnection = std::weak_ptr<Connection>(weak), wakes = context_.wakes] {
          wakes->Wake(weakConnection);
        });
    pump_ = std::make_shared<RequestPump>(
        context_.workers,
        [session = session_](const std::string& request) { return session->Handle(request); },
        [weak, gate = context_.gate](std::vector<std::string> answers) {
          gate->Post([weak, answers = std::move(answers)]() mutable {
            if (auto self = weak.lock()) self->OnAnswered(std::move(answers));
          });
        });

    // The handshake and the close keep Beast's timeouts; the idle timeout
    // is watched here (WatchIdle), not by a timer re-armed on every message.
    websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(
        beast::role_type::server);
    timeout.idle_timeout = websocket::stream_base::none();
    timeout.keep_alive_pings = false;
    ws_.set_option(timeout);
    ws_.control_callback([weak](websocket::frame_type, beast::string_view) {
      if (auto self = weak.lock()) self->Heard();
    });
    ws_.next_layer().OnWritable([weak] {
      if (auto self = weak.lock()) self->WriteNext();
    });
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "Tavrix"); }));
    ws_.read_message_max(context_.options.bodyLimit);
    upgrade_ = std::move(request);
    ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
      self->upgrade_ = {};
      if (ec) return self->Finish();
      self->Heard();
      self->WatchIdle();
      self->ReadNext();
    });
  }

  void Wake() override { WriteNext(); }

  void Shutdown() override {
    if (finished_) return;
    // A client that has not taken what was written gets no close frame.
    if (ws_.next_layer().busy()) return Finish();
    // A close frame first, so that the client learns why.
    closing_ = true;
    ws_.async_close(websocket::close_code::going_away,
                    [self = shared_from_this()](beast::error_code) { self->Finish(); });
  }

 private:
  // Reads the next request, unless one is being read or enough wait: a
  // client that sends without reading its answers is held back here.
  void ReadNext() {
    if (finished_ || closing_ || reading_) return;
    if (pump_->waiting() >= kMaxWaitingRequests || outbox_.size() >= kMaxWaitingReplies) return;
    reading_ = true;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->reading_ = false;
      if (!ec) self->Heard();
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code ec) {
    // A message over the limit has been answered by a close frame (1009)
    // already; a closed or timed-out socket ends here too.
    if (ec) return Finish();
    if (!pump_->Push(beast::buffers_to_string(buffer_.data()))) {
      outbox_.emplace_back(kBusy);
      WriteNext();
    }
    buffer_.consume(buffer_.size());
    ReadNext();
  }

  void Heard() { lastHeard_ = std::chrono::steady_clock::now(); }

  // With an idle timeout T, a client heard nothing from (no message, ping or
  // pong) for T/2 is pinged, and one silent for T is closed. Checked every
  // T/4.
  void WatchIdle() {
    const std::chrono::milliseconds idle = context_.options.idleTimeout;
    if (idle.count() <= 0 || finished_) return;
    idleTimer_.expires_after(idle / 4);
    idleTimer_.async_wait([self = shared_from_this(), idle](beast::error_code ec) {
      if (ec || self->finished_ || self->closing_) return;
      const auto quiet = std::chrono::steady_clock::now() - self->lastHeard_;
      if (quiet >= idle) return self->Finish();
      if (quiet >= idle / 2 && !self->pinging_) {
        self->pinging_ = true;
        self->ws_.async_ping({}, [self](beast::error_code e) {
          self->pinging_ = false;
          if (e) self->Finish();
        });
      }
      self->WatchIdle();
    });
  }

  void OnAnswered(std::vector<std::string> answers) {
    if (finished_) return;
    for (std::string& answer : answers) {
      if (!answer.empty()) outbox_.push_back(std::move(answer));
    }
    WriteNext();
    ReadNext();
  }

  // Gathers the waiting answers, then the events the session has queued, as
  // frames, and sends them in one socket write; stops while the layer is
  // congested (it calls again when it is not). Events are taken only when no
  // answer waits, so a slow reader makes the session's bounded queue drop
  // its oldest events, never this connection grow.
  void WriteNext() {
    if (finished_ || closing_ || !ws_.is_open()) return;
    WriteCoalescer<Socket>& out = ws_.next_layer();
    bool gathered = false;
    for (;;) {
      while (!outbox_.empty() && !out.congested()) {
        out.GatherTextFrame(outbox_.front());
        outbox_.pop_front();
        gathered = true;
      }
      if (!outbox_.empty() || out.congested() || !session_) break;
      std::vector<std::string> events = session_->TakeEvents();
      if (events.empty()) break;
      for (std::string& e : events) outbox_.push_back(std::move(e));
    }
    if (gathered) out.Send();
    ReadNext();
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    idleTimer_.cancel();
    ReleaseSession();
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).close(ignored);
  }

  // The session's handles and subscriptions are released on a worker: the
  // releases call into the engine.
  void ReleaseSession() {
    if (!session_) return;
    context_.workers.PostAlways([session = std::move(session_)] { session->Close(); });
    session_.reset();
  }

  ServerContext& context_;
  websocket::stream<WriteCoalescer<Socket>> ws_;
  net::steady_timer idleTimer_;
  std::chrono::steady_clock::time_point lastHeard_;  // the client's last message or control frame
  HttpRequest upgrade_;  // until the upgrade is answered
  beast::flat_buffer buffer_;
  std::shared_ptr<RpcSession> session_;  // null once released
  std::shared_ptr<RequestPump> pump_;    // answers the requests on workers
  std::deque<std::string> outbox_;       // replies (and taken events) not yet written
  ConnectionSlot slot_;
  bool reading_ = false;
  bool pinging_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

}  // namespace

void StartWsConnection(ServerContext& context, Socket socket, ConnectionSlot slot,
                       HttpRequest request) {
  auto c = std::make_shared<WsConnection>(context, std::move(socket), std::move(slot));
  context.Track(c);
  c->Start(std::move(request));
}

}  // namespace tavrix::remote
