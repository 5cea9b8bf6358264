// A synchronous HTTP/1.1 client of the server, over its Unix socket or over
// TCP with the bearer token.
//
//   HttpClient client(ResolveEndpoint("", "", ""));
//   HttpResult r;
//   std::string why;
//   if (!client.Request("GET", "/api/controllers", "", &r, &why)) { ...unreachable: why... }
//   if (r.status != 200) { ...the server refused: r.body is {"error":{...}}... }
//
// One connection, kept open between requests and reopened when the server
// closed it. A request that gets no whole answer within the reply timeout
// (reply_timeout.h) fails and drops its connection. Not thread-safe: one
// thread uses one client.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "remote/client/endpoint.h"
#include "remote/client/reply_timeout.h"

namespace tavrix::remote {

struct HttpResult {
  int status = 0;
  std::string body;
  std::string contentType;
};

class HttpClient {
 public:
  explicit HttpClient(Endpoint endpoint);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const Endpoint& endpoint() const { return endpoint_; }

  // The most a request may take, from connecting to the end of its answer
  // (default kDefaultReplyTimeout; 0: no limit). For Stream, it bounds the
  // connect and the response head, not the events after it.
  void SetReplyTimeout(std::chrono::milliseconds timeout) { replyTimeout_ = timeout; }
  std::chrono::milliseconds replyTimeout() const { return replyTimeout_; }

  // Sends one request (a body is sent as application/json) and reads the
  // whole response. True with *out for any HTTP status; false with *why
  // ("cannot connect to /run/tavrix/tavrix.sock: No such file or directory")
  // when the server cannot be reached or the connection fails mid-way, and
  // with "no answer from /run/tavrix/tavrix.sock within 30 s" when the reply
  // timeout passes first (the connection is then dropped; the next request
  // makes a new one).
  bool Request(std::string_view method, std::string_view target, std::string_view body,
               HttpResult* out, std::string* why);

  // Streams a text/event-stream response: calls onEvent(name, data) per event
  // (name "message" when the event has none; several data lines are joined
  // with "\n"; comment lines are skipped) until it returns false, the stream
  // ends, or timeoutMs passes (0: no limit). True in those cases, with
  // *status the HTTP status; a status other than 200 ends at once, without
  // events. False with *why when the server cannot be reached or its
  // response head does not come within the reply timeout. Uses a connection
  // of its own, closed at the end.
  bool Stream(std::string_view target, int timeoutMs,
              const std::function<bool(const std::string&, const std::string&)>& onEvent,
              std::string* why, int* status = nullptr);

 private:
  class Connection;

  Endpoint endpoint_;
  std::chrono::milliseconds replyTimeout_ = kDefaultReplyTimeout;
  std::unique_ptr<Connection> connection_;  // null until the first request
};

}  // namespace tavrix::remote
