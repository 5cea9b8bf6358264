// A WebSocket at /ws: one JSON-RPC session. Each text message goes to a
// worker (RpcSession::Handle) and its reply comes back as a message; events
// the session queues are sent when its queue wakes the connection. One write
// at a time; events are taken from the session's bounded queue only when
// nothing else waits to be written, so a slow reader makes the queue drop its
// oldest events, never this connection grow.
#include <deque>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "remote/server/stream_connections.h"
#include "remote/session/rpc_session.h"

namespace tavrix::remote {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using namespace std::chrono_literals;

class WsConnection final : public Connection, public std::enable_shared_from_this<WsConnection> {
 public:
  WsConnection(ServerContext& context, Socket socket, ConnectionSlot slot)
      : context_(context), ws_(std::move(socket)), slot_(std::move(slot)) {}
  ~WsConnection() override { ReleaseSession(); }

  void Start(HttpRequest request) {
    RpcSessionOptions options;
    options.eventQueueLimit = context_.options.eventQueueLimit;
    options.allowSql = context_.options.allowSql;
    options.create = context_.options.create;
    std::weak_ptr<WsConnection> weak = shared_from_this();
    session_ = std::make_shared<RpcSession>(std::move(options), [weak, gate = context_.gate] {
      gate->Post([weak] {
        if (auto self = weak.lock()) self->WriteNext();
      });
    });

    websocket::stream_base::timeout timeout = websocket::stream_base::timeout::suggested(
        beast::role_type::server);
    if (context_.options.idleTimeout.count() > 0) {
      timeout.idle_timeout = context_.options.idleTimeout;
      timeout.keep_alive_pings = true;
    } else {
      timeout.idle_timeout = websocket::stream_base::none();
      timeout.keep_alive_pings = false;
    }
    ws_.set_option(timeout);
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, "Tavrix"); }));
    ws_.read_message_max(context_.options.bodyLimit);
    upgrade_ = std::move(request);
    ws_.async_accept(upgrade_, [self = shared_from_this()](beast::error_code ec) {
      self->upgrade_ = {};
      if (ec) return self->Finish();
      self->ReadNext();
    });
  }

  void Shutdown() override {
    if (finished_) return;
    if (writing_) return Finish();
    // A close frame first, so that the client learns why.
    closing_ = true;
    ws_.async_close(websocket::close_code::going_away,
                    [self = shared_from_this()](beast::error_code) { self->Finish(); });
  }

 private:
  void ReadNext() {
    if (finished_ || closing_) return;
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, size_t) {
      self->OnRead(ec);
    });
  }

  void OnRead(beast::error_code ec) {
    // A message over the limit has been answered by a close frame (1009)
    // already; a closed or timed-out socket ends here too.
    if (ec) return Finish();
    std::string text = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    const bool posted = context_.workers.TryPost(
        [self = shared_from_this(), session = session_, text = std::move(text)]() mutable {
          std::string reply = session->Handle(text);
          const std::shared_ptr<IoGate> gate = self->context_.gate;
          gate->Post([self = std::move(self), reply = std::move(reply)]() mutable {
            self->OnHandled(std::move(reply));
          });
        });
    if (!posted) {
      OnHandled(
          R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"The server is busy."}})");
    }
  }

  void OnHandled(std::string reply) {
    if (finished_) return;
    if (!reply.empty()) {
      outbox_.push_back(std::move(reply));
      WriteNext();
    }
    ReadNext();
  }

  // Writes the next waiting message, or else the session's queued events.
  void WriteNext() {
    if (finished_ || writing_ || closing_) return;
    if (outbox_.empty() && session_) {
      for (std::string& n : session_->TakeEvents()) outbox_.push_back(std::move(n));
    }
    if (outbox_.empty()) return;
    writing_ = true;
    ws_.text(true);
    ws_.async_write(net::buffer(outbox_.front()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      self->writing_ = false;
                      if (ec) return self->Finish();
                      self->outbox_.pop_front();
                      self->WriteNext();
                    });
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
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
  websocket::stream<Socket> ws_;
  HttpRequest upgrade_;  // until the upgrade is answered
  beast::flat_buffer buffer_;
  std::shared_ptr<RpcSession> session_;  // null once released
  std::deque<std::string> outbox_;       // replies (and taken events) not yet written
  ConnectionSlot slot_;
  bool writing_ = false;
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
