// GET /api/events: Server-Sent Events of every controller, or of one
// (?controller=Line1). The events come through an EventFeed into a bounded
// queue; a frame per event:
//
//   event: OnChangeItem
//   data: {"controller":"Line1","args":[...]}
//
// `event: dropped` with {"count":n} tells how many the queue dropped for a
// slow reader, and a comment line keeps a quiet stream alive. The stream ends
// when the client closes it (the response has no length: it lasts as long
// as the connection).
#include <array>
#include <memory>
#include <string>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include "remote/server/stream_connections.h"
#include "remote/session/event_feed.h"

namespace tavrix::remote {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;

constexpr std::string_view kStreamHeader =
    "HTTP/1.1 200 OK\r\n"
    "Server: Tavrix\r\n"
    "Content-Type: text/event-stream\r\n"
    "Cache-Control: no-store\r\n"
    "Connection: close\r\n"
    "\r\n"
    ": subscribed\n\n";

class SseConnection final : public Connection,
                            public std::enable_shared_from_this<SseConnection> {
 public:
  SseConnection(ServerContext& context, Socket socket, ConnectionSlot slot,
                std::string controller, unsigned version)
      : context_(context),
        socket_(std::move(socket)),
        keepAlive_(socket_.get_executor()),
        writeTimer_(socket_.get_executor()),
        slot_(std::move(slot)),
        controller_(std::move(controller)),
        version_(version) {}
  ~SseConnection() override { ReleaseFeed(); }

  void Start() {
    std::weak_ptr<SseConnection> weak = shared_from_this();
    queue_ = std::make_shared<EventQueue>(
        context_.options.eventQueueLimit,
        [weakConnection = std::weak_ptr<Connection>(weak), wakes = context_.wakes] {
          wakes->Wake(weakConnection);
        });
    // Subscribing calls the engine: a worker does it.
    const bool posted = context_.workers.TryPost([self = shared_from_this()]() mutable {
      std::unique_ptr<EventFeed> feed;
      Ref<IDispatch> engine;
      HRESULT hr = self->context_.options.create("TavrixEngine", &engine);
      if (hr.succeeded()) {
        hr = EventFeed::Open(engine.get(), self->controller_, self->queue_, &feed);
      }
      engine.reset();
      std::shared_ptr<EventFeed> opened(std::move(feed));
      const std::shared_ptr<IoGate> gate = self->context_.gate;
      gate->Post([self = std::move(self), hr, opened]() mutable {
        self->OnOpened(hr, std::move(opened));
      });
    });
    if (!posted) Refuse(ErrorResponse(503, E_FAIL, "the server is busy"));
  }

  void Shutdown() override { Finish(); }
  void Wake() override { WriteNext(); }

 private:
  void OnOpened(HRESULT hr, std::shared_ptr<EventFeed> feed) {
    feed_ = std::move(feed);
    if (finished_) return ReleaseFeed();
    if (hr == E_INVALIDARG) {
      return Refuse(ErrorResponse(404, TVX_E_FILE_NOT_FOUND,
                                  "no controller named \"" + controller_ + "\""));
    }
    if (hr.failed()) return Refuse(ErrorResponse(503, hr, "the events cannot be subscribed"));
    out_ = kStreamHeader;
    streaming_ = true;
    Write();
    WatchForClose();
    ArmKeepAlive();
  }

  // Answers with an error instead of the stream, and closes.
  void Refuse(const ApiResponse& answer) {
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), version_);
    response->set(http::field::server, "Tavrix");
    response->set(http::field::content_type, answer.contentType);
    response->body() = answer.body;
    response->keep_alive(false);
    response->prepare_payload();
    http::async_write(socket_, *response,
                      [self = shared_from_this(), response](beast::error_code, size_t) {
                        self->Finish();
                      });
  }

  // The client sends nothing on a stream; a read ends when it closes.
  void WatchForClose() {
    socket_.async_read_some(net::buffer(discard_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec || self->finished_) return self->Finish();
                              self->WatchForClose();
                            });
  }

  void ArmKeepAlive() {
    keepAlive_.expires_after(context_.options.sseKeepAlive);
    keepAlive_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec || self->finished_) return;
      self->keepAliveDue_ = true;
      self->WriteNext();
      self->ArmKeepAlive();
    });
  }

  // Writes the queued events (or a due keep-alive) when no write is running.
  void WriteNext() {
    if (finished_ || !streaming_ || writing_) return;
    EventQueue::Taken taken = queue_->Take();
    if (taken.dropped > 0) {
      out_ += "event: dropped\ndata: {\"count\":" + std::to_string(taken.dropped) + "}\n\n";
    }
    for (const RemoteEvent& e : taken.events) out_ += e.event->SseFrame();
    if (out_.empty() && keepAliveDue_) out_ = ": keep-alive\n\n";
    keepAliveDue_ = false;
    if (!out_.empty()) Write();
  }

  void Write() {
    writing_ = true;
    // A client that takes nothing for the idle time is gone.
    if (context_.options.idleTimeout.count() > 0) {
      writeTimer_.expires_after(context_.options.idleTimeout);
      writeTimer_.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (!ec && self->writing_) self->Finish();
      });
    }
    net::async_write(socket_, net::buffer(out_),
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->writing_ = false;
                       self->writeTimer_.cancel();
                       self->out_.clear();
                       if (ec) return self->Finish();
                       self->WriteNext();
                     });
  }

  void Finish() {
    if (finished_) return;
    finished_ = true;
    keepAlive_.cancel();
    writeTimer_.cancel();
    ReleaseFeed();
    beast::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // Unsubscribing calls the engine: a worker does it.
  void ReleaseFeed() {
    if (!feed_) return;
    context_.workers.PostAlways([feed = std::move(feed_)]() mutable { feed.reset(); });
    feed_.reset();
  }

  ServerContext& context_;
  Socket socket_;
  net::steady_timer keepAlive_;
  net::steady_timer writeTimer_;
  ConnectionSlot slot_;
  const std::string controller_;
  const unsigned version_;
  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<EventFeed> feed_;  // null until subscribed and once released
  std::string out_;                  // being written
  std::array<char, 512> discard_{};
  bool streaming_ = false;
  bool writing_ = false;
  bool keepAliveDue_ = false;
  bool finished_ = false;
};

}  // namespace

void StartSseConnection(ServerContext& context, Socket socket, ConnectionSlot slot,
                        std::string controller, unsigned httpVersion) {
  auto c = std::make_shared<SseConnection>(context, std::move(socket), std::move(slot),
                                           std::move(controller), httpVersion);
  context.Track(c);
  c->Start();
}

}  // namespace tavrix::remote
