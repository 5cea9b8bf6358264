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
  // One deadline for the whole request, the reconnect after an idle close
  // included.
  const detail::Deadline deadline(replyTimeout_);
  for (int attempt = 0;; ++attempt) {
    const bool reused = connection_ != nullptr;
    if (!reused) {
      auto fresh = std::make_unique<Connection>();
      if (!detail::ConnectSocket(endpoint_, fresh->io, &fresh->socket, deadline, why)) return false;
      connection_ = std::move(fresh);
    }
    Connection& conn = *connection_;
    http::response_parser<http::string_body> parser;
    parser.body_limit(kMaxResponseBody);
    boost::system::error_code ec;
    bool finished = false;
    http::async_write(conn.socket, req, [&](boost::system::error_code e, size_t) {
      if (e) {
        ec = e;
        finished = true;
        return;
      }
      http::async_read(conn.socket, conn.buffer, parser, [&](boost::system::error_code e2, size_t) {
        ec = e2;
        finished = true;
      });
    });
    if (!detail::FinishOrClose(conn.io, conn.socket, [&] { return finished; }, deadline)) {
      // A late answer must not be read as the next request's.
      connection_.reset();
      if (why != nullptr) *why = detail::NoAnswerText(endpoint_, replyTimeout_);
      return false;
    }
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
  const detail::Deadline reply(replyTimeout_);
  const detail::Deadline end(std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0));
  auto failed = [&](const boost::system::error_code& ec) {
    if (why != nullptr) {
      *why = std::string("the connection to ") + endpoint_.Describe() + " failed: " + ec.message();
    }
    return false;
  };

  // The stream's own time may end the wait for the head before the reply
  // timeout does; then the stream is over, without events.
  const bool endFirst = !end.never() && (reply.never() || end.at() <= reply.at());

  net::io_context io;
  detail::Socket socket(io);
  if (!detail::ConnectSocket(endpoint_, io, &socket, reply, why)) return false;
  auto req = MakeRequest(endpoint_, "GET", target, "");
  req.set(http::field::accept, "text/event-stream");

  beast::flat_buffer buffer;
  http::response_parser<http::buffer_body> parser;
  // Not boost::none: Beast 1.74 then refuses every body with a length.
  parser.body_limit(std::numeric_limits<uint64_t>::max());
  boost::system::error_code ec;
  bool done = false;
  auto finished = [&](boost::system::error_code e, size_t) {
    ec = e;
    done = true;
  };
  // Runs the started operation to its end; false when the deadline passes
  // first (the socket is then closed).
  auto wait = [&](const detail::Deadline& deadline) {
    if (!detail::FinishOrClose(io, socket, [&] { return done; }, deadline)) return false;
    done = false;
    return true;
  };

  http::async_write(socket, req, [&](boost::system::error_code e, size_t n) {
    if (e) return finished(e, n);
    http::async_read_header(socket, buffer, parser, finished);
  });
  if (!wait(detail::Deadline::Earlier(reply, end))) {
    if (endFirst) return true;
    if (why != nullptr) *why = detail::NoAnswerText(endpoint_, replyTimeout_);
    return false;
  }
  if (ec) return failed(ec);
  if (status != nullptr) *status = static_cast<int>(parser.get().result_int());
  if (parser.get().result_int() != 200) return true;

  SseParser sse;
  char piece[8192];
  while (!parser.is_done()) {
    parser.get().body().data = piece;
    parser.get().body().size = sizeof piece;
    http::async_read_some(socket, buffer, parser, finished);
    if (!wait(end)) return true;
    if (ec && ec != http::error::need_buffer) return true;  // the stream ended
    const size_t got = sizeof piece - parser.get().body().size;
    if (!sse.Feed(std::string_view(piece, got), onEvent)) return true;
  }
  return true;
}

}  // namespace tavrix::remote
