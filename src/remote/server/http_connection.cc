// One HTTP/1.1 connection: reads requests one at a time, checks the token
// (TCP), hands /ws and /api/events to their own connections, and gets every
// other answer from a worker.
#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "platform/text.h"
#include "remote/server/bearer_auth.h"
#include "remote/server/stream_connections.h"

namespace tavrix::remote {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
using namespace std::chrono_literals;

// A request header larger than this is refused (413).
constexpr size_t kHeaderLimit = 16 * 1024;
// How long a connection over the limit may take to send its request.
constexpr auto kOverLimitTimeout = 5s;
std::string_view View(beast::string_view s) { return {s.data(), s.size()}; }

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// How long a closing connection reads what the client still sends, so that
// the client reads the last answer instead of a reset.
constexpr auto kLingerTimeout = 2s;

class HttpConnection final : public Connection,
                             public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(ServerContext& context, Socket socket, bool tcp, bool overLimit)
      : context_(context),
        socket_(std::move(socket)),
        timer_(socket_.get_executor()),
        tcp_(tcp),
        overLimit_(overLimit),
        slot_(overLimit ? ConnectionSlot() : ConnectionSlot(&context.openConnections)) {}

  void Start() { ReadRequest(); }
  void Shutdown() override { Close(); }

 private:
  // Closes the connection when `after` passes before the next DisarmTimer.
  void ArmTimer(std::chrono::steady_clock::duration after) {
    const uint64_t generation = ++timerGeneration_;
    if (after <= std::chrono::steady_clock::duration::zero()) return;
    timer_.expires_after(after);
    timer_.async_wait([self = shared_from_this(), generation](beast::error_code ec) {
      if (!ec && generation == self->timerGeneration_) self->Close();
    });
  }
  void DisarmTimer() {
    ++timerGeneration_;
    timer_.cancel();
  }
  std::chrono::steady_clock::duration IdleTimeout() const {
    if (overLimit_) return kOverLimitTimeout;
    return context_.options.idleTimeout;
  }

  void ReadRequest() {
    head_ = false;
    parser_.emplace();
    parser_->body_limit(context_.options.bodyLimit);
    parser_->header_limit(kHeaderLimit);
    ArmTimer(IdleTimeout());
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              self->OnHeader(ec);
                            });
  }

  // A client that asks before it sends its body ("Expect: 100-continue") is
  // told to go on; one whose body is too large has been refused already.
  void OnHeader(beast::error_code ec) {
    if (ec || closed_) return OnRead(ec);
    if (!EqualsNoCase(View(parser_->get()[http::field::expect]), "100-continue")) return ReadBody();
    net::async_write(socket_, net::buffer(kContinue),
                     [self = shared_from_this()](beast::error_code written, size_t) {
                       if (written) return self->OnRead(written);
                       self->ReadBody();
                     });
  }

  void ReadBody() {
    http::async_read(socket_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, size_t) {
                       self->OnRead(ec);
                     });
  }

  void OnRead(beast::error_code ec) {
    DisarmTimer();
    if (closed_) return;
    if (ec == http::error::body_limit) {
      return Reply(ErrorResponse(413, E_INVALIDARG,
                                 "the request body is larger than " +
                                     std::to_string(context_.options.bodyLimit) + " bytes"),
                   false);
    }
    if (ec == http::error::header_limit) {
      return Reply(ErrorResponse(413, E_INVALIDARG, "the request header is too large"), false);
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message) return Close();
    if (ec && ec.category() == http::make_error_code(http::error::bad_target).category()) {
      return Reply(ErrorResponse(400, E_INVALIDARG, "bad HTTP request: " + ec.message()), false);
    }
    if (ec) return Close();
    Dispatch(parser_->release());
  }

  void Dispatch(HttpRequest request) {
    version_ = request.version();
    head_ = request.method() == http::verb::head;
    if (overLimit_) {
      return Reply(ErrorResponse(503, E_FAIL,
                                 "too many connections: the server takes " +
                                     std::to_string(context_.options.maxConnections)),
                   false);
    }
    RequestTarget target;
    std::string why;
    const bool parsed = ParseRequestTarget(View(request.target()), &target, &why).succeeded();
    const RouteMatch match = parsed ? MatchRoute(target) : RouteMatch{};
    // The web view's own files hold no data and a browser cannot send the
    // token when it loads a page or its scripts: they need none. Everything
    // else on TCP does, a bad request included, unless no token is set (a
    // loopback listener may go without one).
    const bool webFile =
        parsed && (match.route == ApiRoute::kWebFile || match.route == ApiRoute::kDygraphsFile) &&
        (request.method() == http::verb::get || request.method() == http::verb::head);
    if (tcp_ && !webFile && !context_.options.token.empty() &&
        !BearerTokenMatches(View(request[http::field::authorization]), context_.options.token)) {
      return Reply(ErrorResponse(401, E_ACCESSDENIED,
                                 "this listener needs \"Authorization: Bearer <token>\" with the "
                                 "server's token"),
                   false);
    }
    if (!parsed) return Reply(ErrorResponse(400, E_INVALIDARG, why), request.keep_alive());
    if (match.route == ApiRoute::kWebSocket && request.method() == http::verb::get &&
        beast::websocket::is_upgrade(request)) {
      DisarmTimer();
      return StartWsConnection(context_, std::move(socket_), std::move(slot_),
                               std::move(request));
    }
    if (match.route == ApiRoute::kEvents && request.method() == http::verb::get) {
      DisarmTimer();
      const auto c = target.query.find("controller");
      return StartSseConnection(context_, std::move(socket_), std::move(slot_),
                                c == target.query.end() ? std::string() : c->second, version_);
    }
    const bool keepAlive = request.keep_alive();
    ApiRequest api{std::string(request.method_string()), std::string(request.target()),
                   std::move(request.body())};
    const bool posted = context_.workers.TryPost(
        [self = shared_from_this(), api = std::move(api), match, keepAlive]() mutable {
          ApiResponse answer = self->context_.api.Handle(api, match);
          const std::shared_ptr<IoGate> gate = self->context_.gate;
          // The connection goes with the answer: the worker keeps no
          // reference, so the connection ends on the I/O thread.
          gate->Post([self = std::move(self), answer = std::move(answer), keepAlive]() {
            self->Reply(answer, keepAlive);
          });
        });
    if (!posted) Reply(ErrorResponse(503, E_FAIL, "the server is busy"), false);
  }

  void Reply(const ApiResponse& answer, bool keepAlive) {
    if (closed_) return;
    auto response = std::make_shared<http::response<http::string_body>>(
        static_cast<http::status>(answer.status), version_);
    response->set(http::field::server, "Tavrix");
    response->set(http::field::content_type, answer.contentType);
    response->set(http::field::cache_control, "no-store");
    if (!answer.allow.empty()) response->set(http::field::allow, answer.allow);
    if (answer.status == 401) response->set(http::field::www_authenticate, "Bearer");
    response->keep_alive(keepAlive && !context_.stopping);
    if (head_) {
      // The length of the body a GET would have had, and no body.
      response->content_length(answer.body.size());
    } else {
      response->body() = answer.body;
      response->prepare_payload();
    }
    response_ = response;
    ArmTimer(IdleTimeout());
    http::async_write(socket_, *response,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        self->OnWritten(ec);
                      });
  }

  void OnWritten(beast::error_code ec) {
    DisarmTimer();
    if (closed_) return;
    if (ec) return Close();
    const bool keepAlive = response_->keep_alive();
    response_.reset();
    if (keepAlive) return ReadRequest();
    Linger();
  }

  // Ends sending and reads (and drops) what the client still sends until it
  // closes, or kLingerTimeout passes.
  void Linger() {
    beast::error_code ignored;
    socket_.shutdown(Socket::shutdown_send, ignored);
    ArmTimer(kLingerTimeout);
    DrainInput();
  }
  void DrainInput() {
    socket_.async_read_some(net::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, size_t) {
                              if (ec || self->closed_) return self->Close();
                              self->DrainInput();
                            });
  }

  void Close() {
    if (closed_) return;
    closed_ = true;
    DisarmTimer();
    beast::error_code ignored;
    socket_.shutdown(Socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  ServerContext& context_;
  Socket socket_;
  net::steady_timer timer_;
  uint64_t timerGeneration_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<http::response<http::string_body>> response_;  // the answer being written
  std::array<char, 4096> drain_{};
  unsigned version_ = 11;
  bool head_ = false;  // the request being answered is a HEAD
  const bool tcp_;
  const bool overLimit_;
  ConnectionSlot slot_;
  bool closed_ = false;
};

}  // namespace

void StartHttpConnection(ServerContext& context, Socket socket, bool tcp, bool overLimit) {
  auto c = std::make_shared<HttpConnection>(context, std::move(socket), tcp, overLimit);
  context.Track(c);
  c->Start();
}

}  // namespace tavrix::remote
