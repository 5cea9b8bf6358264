#include "remote/client/http_client.h"

#include <chrono>
#include <limits>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "remote/client/sse_parser.h"
#include "remote/client/transport.h"

namespace tavrix::remote {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

namespace {

// Whole responses larger than this are refused (the largest the server sends
// are history reads of 100,000 rows, a few MiB).
constexpr uint64_t kMaxResponseBody = 256ull << 20;

http::request<http::string_body> MakeRequest(const Endpoint& endpoint, std::string_view method,
                                             std::string_view target, std::string_view body) {
  http::request<http::string_body> req;
  req.method_string(beast::string_view(method.data(), method.size()));
  req.target(beast::string_view(target.data(), target.size()));
  req.version(11);
  req.set(http::field::host, detail::HostHeader(endpoint));
  req.set(http::field::user_agent, "tavrix-client");
  if (!endpoint.url.empty() && !endpoint.token.empty()) {
    req.set(http::field::authorization, "Bearer " + endpoint.token);
  }
  if (!body.empty()) {
    req.set(http::field::content_type, "application/json");
    req.body() = std::string(body);
  }
  req.prepare_payload();
  return req;
}

// A failure of a kept-alive connection that the server may have closed while
// it was idle: the request is sent again on a new connection.
bool ClosedWhileIdle(const boost::system::error_code& ec) {
  return ec == http::error::end_of_stream || ec == net::error::eof ||
         ec == net::error::connection_reset || ec == net::error::broken_pipe;
}

}  // namespace

class HttpClient::Connection {
 public:
  net::io_context io;
  detail::Socket socket{io};
  beast::flat_buffer buffer;
};

HttpClient::HttpClient(Endpoint endpoint) : endpoint_(std::move(endpoint)) {}
HttpClient::~HttpClient() = default;

bool HttpClient::Request(std::string_view method, std::string_view target, std::string_view body,
                         HttpResult* out, std::string* why) {
  auto req = MakeRequest(endpoint_, method, target, body);
  for (int attempt = 0;; ++attempt) {
    const bool reused = connection_ != nullptr;
    if (!reused) {
      auto fresh = std::make_unique<Connection>();
      if (!detail::ConnectSocket(endpoint_, fresh->io, &fresh->socket, why)) return false;
      connection_ = std::move(fresh);
    }
    boost::system::error_code ec;
    http::write(connection_->socket, req, ec);
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxResponseBody);
    if (!ec) http::read(connection_->socket, connection_->buffer, parser, ec);
    if (ec) {
      const bool retry = reused && attempt == 0 && !parser.got_some() && ClosedWhileIdle(ec);
      connection_.reset();
      if (retry) continue;
      if (why != nullptr) {
        *why = std::string("the connection to ") + endpoint_.Describe() + " failed: " + ec.message();
      }
      return false;
    }
    auto res = parser.release();
    out->status = static_cast<int>(res.result_int());
    out->contentType = std::string(res[http::field::content_type]);
    out->body = std::move(res.body());
    if (!res.keep_alive()) connection_.reset();
    return true;
  }
}

bool HttpClient::Stream(std::string_view target, int timeoutMs,
                        const std::function<bool(const std::string&, const std::string&)>& onEvent,
                        std::string* why, int* status) {
  const auto start = std::chrono::steady_clock::now();
  // Time left of timeoutMs; 0 means no limit, so an expired limit gives -1.
  auto left = [&]() -> int {
    if (timeoutMs <= 0) return 0;
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
    return spent >= timeoutMs ? -1 : static_cast<int>(timeoutMs - spent);
  };

  net::io_context io;
  detail::Socket socket(io);
  if (!detail::ConnectSocket(endpoint_, io, &socket, why)) return false;
  auto req = MakeRequest(endpoint_, "GET", target, "");
  req.set(http::field::accept, "text/event-stream");
  boost::system::error_code ec;
  http::write(socket, req, ec);
  if (ec) {
    if (why != nullptr) *why = std::string("the connection to ") + endpoint_.Describe() + " failed: " + ec.message();
    return false;
  }

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // Not boost::none: Beast 1.74 then refuses every body with a length.
  parser.body_limit(std::numeric_limits<uint64_t>::max());
  bool done = false;
  auto finished = [&](boost::system::error_code e, size_t) {
    ec = e;
    done = true;
  };
  // Runs the started read to its end; false when the time is up first.
  auto wait = [&]() {
    const int ms = left();
    if (ms < 0 || !detail::RunUntil(io, [&] { return done; }, ms)) return false;
    done = false;
    return true;
  };

  http::async_read_header(socket, buffer, parser, finished);
  if (!wait()) return true;
  if (ec) {
    if (why != nullptr) {
      *why = std::string("the connection to ") + endpoint_.Describe() + " failed: " + ec.message();
    }
    return false;
  }
  if (status != nullptr) *status = static_cast<int>(parser.get().result_int());
  if (parser.get().result_int() != 200) return true;

  SseParser sse;
  char piece[8192];
  while (!parser.is_done()) {
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    http::async_read_some(socket, buffer, parser, finished);
    if (!wait()) return true;
    if (ec && ec != http::error::need_buffer) return true;  // the stream ended
    const size_t got = sizeof piece - parser.get().body().size;
    if (!sse.Feed(std::string_view(piece, got), onEvent)) return true;
  }
  return true;
}

}  // namespace tavrix::remote
