#include "remote/client/rpc_channel.h"

#include <chrono>
#include <deque>
#include <map>

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "remote/client/transport.h"

namespace tavrix::remote {
namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

constexpr size_t kMaxMessage = 64u << 20;

// The result a JSON-RPC error stands for: the HRESULT in its data, else its
// code when that is a failure code outside the protocol's range, else E_FAIL.
HRESULT ErrorResult(const json& error) {
  auto failure = [](const json& code) -> HRESULT {
    if (!code.is_number_integer()) return S_OK;
    const int64_t v = code.get<int64_t>();
    if (v >= 0 || v < INT32_MIN) return S_OK;
    return HRESULT(static_cast<int32_t>(v));
  };
  if (error.is_object()) {
    if (auto data = error.find("data"); data != error.end() && data->is_object()) {
      if (auto code = data->find("code"); code != data->end()) {
        if (HRESULT hr = failure(*code); hr.failed()) return hr;
      }
    }
    if (auto code = error.find("code"); code != error.end()) {
      const bool protocol = code->is_number_integer() && code->get<int64_t>() >= -32768 &&
                            code->get<int64_t>() <= -32000;
      if (HRESULT hr = failure(*code); hr.failed() && !protocol) return hr;
    }
  }
  return E_FAIL;
}

json LostError(const std::string& why) {
  return json{{"code", E_FAIL.code()}, {"message", "connection lost: " + why}};
}

std::string NoAnswer(std::chrono::milliseconds timeout) {
  return "no answer within " + TimeoutText(timeout);
}

}  // namespace

class RpcChannel::Impl {
 public:
  net::io_context io;
  websocket::stream<detail::Socket> ws{io};
  beast::flat_buffer readBuffer;
  std::deque<json> notifications;   // arrived, not yet taken, oldest first
  std::map<int64_t, json> answers;  // responses that arrived, by id
  bool open = false;
  bool reading = false;  // an async read is under way
  bool writing = false;  // a call's request is being sent
  std::chrono::milliseconds replyTimeout = kDefaultReplyTimeout;
  std::string closedWhy;
  int64_t nextId = 1;
  int64_t waitingFor = 0;  // id of the call under way, 0 when none

  void StartRead() {
    if (!open || reading) return;
    reading = true;
    ws.async_read(readBuffer, [this](beast::error_code ec, size_t) { OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    reading = false;
    if (ec) {
      MarkClosed(ec == websocket::error::closed ? std::string("the server closed the connection")
                                                : ec.message());
      return;
    }
    const std::string text = beast::buffers_to_string(readBuffer.data());
    readBuffer.consume(readBuffer.size());
    json message = json::parse(text, nullptr, false);
    if (message.is_array()) {
      for (json& part : message) Take(std::move(part));
    } else {
      Take(std::move(message));
    }
    StartRead();
  }

  // Sorts one message: a notification, or the response to a call. Anything
  // else (a frame that is not JSON, a response to nobody) is dropped.
  void Take(json message) {
    if (!message.is_object()) return;
    auto id = message.find("id");
    const bool hasId = id != message.end();
    if (!hasId && message.contains("method")) {
      json n{{"method", message["method"]}};
      n["params"] = message.contains("params") ? message["params"] : json::object();
      notifications.push_back(std::move(n));
      return;
    }
    if (!hasId || (!message.contains("result") && !message.contains("error"))) return;
    int64_t key = 0;
    if (id->is_number_integer()) {
      key = id->get<int64_t>();
    } else if (id->is_null()) {
      // The server could not read the request's id: the answer is for the
      // call under way, the only one there is.
      key = waitingFor;
    }
    if (key != 0) answers[key] = std::move(message);
  }

  void MarkClosed(const std::string& why) {
    if (!open) return;
    open = false;
    closedWhy = why;
  }

  // Gives the connection up without a close handshake: closes the socket and
  // lets the read and write under way end (they refer to this object and to
  // the caller's request text).
  void Abandon(const std::string& why) {
    MarkClosed(why);
    beast::error_code ignored;
    ws.next_layer().close(ignored);
    detail::RunUntil(io, [this] { return !reading && !writing; }, 0);
  }
};

RpcChannel::RpcChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RpcChannel::~RpcChannel() { Close(); }

std::unique_ptr<RpcChannel> RpcChannel::Connect(const Endpoint& endpoint, std::string* why,
                                                int* httpStatus, std::chrono::milliseconds replyTimeout) {
  if (httpStatus != nullptr) *httpStatus = 0;
  const detail::Deadline deadline(replyTimeout);
  auto impl = std::make_unique<Impl>();
  impl->replyTimeout = replyTimeout;
  if (!detail::ConnectSocket(endpoint, impl->io, &impl->ws.next_layer(), deadline, why)) return nullptr;

  const bool withToken = !endpoint.url.empty() && !endpoint.token.empty();
  const std::string token = endpoint.token;
  impl->ws.set_option(websocket::stream_base::decorator([withToken, token](websocket::request_type& req) {
    req.set(beast::http::field::user_agent, "tavrix-client");
    if (withToken) req.set(beast::http::field::authorization, "Bearer " + token);
  }));
  impl->ws.read_message_max(kMaxMessage);
  // The asynchronous handshake: the blocking one of Beast 1.74 leaves the
  // response empty when the server declines.
  websocket::response_type res;
  beast::error_code ec;
  bool done = false;
  impl->ws.async_handshake(res, detail::HostHeader(endpoint), "/ws", [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  if (!detail::FinishOrClose(impl->io, impl->ws.next_layer(), [&] { return done; }, deadline)) {
    if (why != nullptr) *why = detail::NoAnswerText(endpoint, replyTimeout);
    return nullptr;
  }
  if (ec) {
    if (res.result_int() != 0 && res.result_int() != 101) {
      if (httpStatus != nullptr) *httpStatus = static_cast<int>(res.result_int());
      if (why != nullptr) {
        *why = std::string("the server refused the WebSocket: ") + std::to_string(res.result_int());
        const json body = json::parse(res.body(), nullptr, false);
        if (body.is_object() && body.contains("error") && body["error"].is_object() &&
            body["error"].contains("message") && body["error"]["message"].is_string()) {
          why->append(" ").append(body["error"]["message"].get<std::string>());
        } else {
          why->append(" ").append(res.reason().data(), res.reason().size());
        }
      }
    } else if (why != nullptr) {
      *why = std::string("the WebSocket to ") + endpoint.Describe() + " failed: " + ec.message();
    }
    return nullptr;
  }
  impl->ws.text(true);
  impl->open = true;
  impl->StartRead();
  return std::unique_ptr<RpcChannel>(new RpcChannel(std::move(impl)));
}

HRESULT RpcChannel::Call(const std::string& method, const json& params, json* result,
                         json* error) {
  Impl& c = *impl_;
  auto lost = [&]() {
    if (error != nullptr) *error = LostError(c.closedWhy);
    return E_FAIL;
  };
  if (!c.open) return lost();
  const int64_t id = c.nextId++;
  const json request{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}};
  const std::string text = request.dump(-1, ' ', false, json::error_handler_t::replace);

  // Sending counts towards the timeout too: a server that reads nothing
  // stalls a large request.
  const detail::Deadline deadline(c.replyTimeout);
  c.writing = true;
  c.ws.async_write(net::buffer(text), [&c](beast::error_code ec, size_t) {
    c.writing = false;
    if (ec) c.MarkClosed(ec.message());
  });
  c.waitingFor = id;
  const bool ended = detail::RunUntil(
      c.io, [&] { return !c.writing && (c.answers.count(id) != 0 || !c.open); }, deadline);
  c.waitingFor = 0;
  if (!ended && deadline.passed()) {
    c.Abandon(NoAnswer(c.replyTimeout));
    c.answers.clear();
    if (error != nullptr) *error = json{{"code", RPC_E_TIMEOUT.code()}, {"message", NoAnswer(c.replyTimeout)}};
    return RPC_E_TIMEOUT;
  }

  auto found = c.answers.find(id);
  if (found == c.answers.end()) return lost();
  json answer = std::move(found->second);
  c.answers.erase(found);
  if (auto r = answer.find("result"); r != answer.end()) {
    if (result != nullptr) *result = std::move(*r);
    return S_OK;
  }
  json err = answer["error"];
  const HRESULT hr = ErrorResult(err);
  if (error != nullptr) *error = std::move(err);
  return hr;
}

bool RpcChannel::NextNotification(json* out, int timeoutMs) {
  Impl& c = *impl_;
  if (c.notifications.empty() && c.open) {
    if (timeoutMs > 0) {
      detail::RunUntil(c.io, [&] { return !c.notifications.empty() || !c.open; }, timeoutMs);
    } else {
      if (c.io.stopped()) c.io.restart();
      c.io.poll();
    }
  }
  if (c.notifications.empty()) return false;
  *out = std::move(c.notifications.front());
  c.notifications.pop_front();
  return true;
}

bool RpcChannel::IsOpen() const { return impl_->open; }

void RpcChannel::SetReplyTimeout(std::chrono::milliseconds timeout) { impl_->replyTimeout = timeout; }

std::chrono::milliseconds RpcChannel::replyTimeout() const { return impl_->replyTimeout; }

void RpcChannel::Close() {
  Impl& c = *impl_;
  if (!c.open) return;
  bool closed = false;
  c.ws.async_close(websocket::close_code::normal, [&](beast::error_code) { closed = true; });
  // The server answers the close; the read under way then ends too.
  detail::RunUntil(c.io, [&] { return closed && !c.reading; }, 2000);
  c.MarkClosed("the channel was closed");
  beast::error_code ignored;
  c.ws.next_layer().close(ignored);
  if (c.io.stopped()) c.io.restart();
  c.io.poll();  // lets cancelled handlers finish while their captures live
}

}  // namespace tavrix::remote
