// A CoAP (RFC 7252) server transport over UDP, built on libcoap: it receives
// requests on one endpoint and hands each to a handler with a way to answer
// it. It knows nothing of items or values; the CoAP provider above it does.
//
//   std::unique_ptr<CoapTransport> transport;
//   std::string why;
//   RETURN_IF_FAILED(CoapTransport::Open(endpoint, [](CoapRequest request, CoapReply reply) {
//     reply(CoapCode(2, 5), "42");          // now, or later from any thread
//   }, &transport, &why));
//   ...
//   transport->Stop();                       // or let the destructor do it
//
// Threads. libcoap is not thread-safe, so every libcoap call runs on the
// transport's own I/O thread ("coap-io"), which also runs the handler. A
// reply given later, from any thread, is queued and the I/O thread is woken
// through an eventfd it waits on beside libcoap's own descriptor.
//
// Answers. A reply given before the handler returns goes out piggybacked on
// the ACK. Otherwise the request is registered with libcoap's async support
// (coap_register_async): a confirmable request gets an empty ACK at once, and
// the reply, when it comes, goes out as a separate response. A request that is
// never answered gets no response (only the empty ACK when it was
// confirmable); it is forgotten after the exchange lifetime.
//
// Duplicates. A request whose peer and message ID were seen within the
// exchange lifetime (247 s, at most kMaxRemembered exchanges) does not reach
// the handler again: when its answer was given it gets that answer again
// (piggybacked), else at most an empty ACK (the separate response follows;
// libcoap drops a copy whose async still waits). libcoap 4.3.1 itself does
// not deduplicate requests, hence the memory.
//
// Not served here: /.well-known/core (libcoap answers it), observe, DTLS, TCP.
// Payloads of any size are taken and given whole (libcoap does block-wise).
//
// Files: coap_transport.cc (open, the I/O loop, the libcoap handler),
// coap_exchange.{h,cc} (one request's state and the duplicate memory).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/result.h"
#include "zelt/coap/coap_endpoint.h"

namespace tavrix {

// A response code as it goes on the wire: class << 5 | detail (2.05 -> 0x45).
constexpr uint8_t CoapCode(unsigned cls, unsigned detail) {
  return static_cast<uint8_t>((cls << 5) | (detail & 0x1f));
}

struct CoapRequest {
  uint16_t code = 0;     // the method code: 1 GET, 2 POST, 3 PUT, 4 DELETE, ...
  std::string path;      // "/" + the Uri-Path options joined with "/" ("/" when there are none)
  std::string payload;   // the request payload bytes (empty when there is none)
};

// Answers the request it was given with: `code` (CoapCode) and the payload
// bytes. Callable from any thread, also after the handler returned; the first
// call counts, later calls and calls after Stop are ignored.
using CoapReply = std::function<void(uint8_t code, std::string payload)>;
using CoapHandler = std::function<void(CoapRequest request, CoapReply reply)>;

class CoapTransport {
 public:
  // Exchanges remembered for duplicate detection, and for how long.
  static constexpr size_t kMaxRemembered = 4096;
  static constexpr int kExchangeLifetimeSeconds = 247;

  // Binds a UDP endpoint at `where` and starts the I/O thread, which calls
  // `handler` for every request (never for a duplicate). On success stores
  // the transport in *out and returns S_OK. On failure leaves *out alone,
  // stores a message in *why (why may be null) and returns E_INVALIDARG (no
  // handler, or an address that does not resolve), the errno result of
  // EADDRINUSE (the port is taken: libcoap's SO_REUSEADDR would share it
  // silently, so it is checked first) or E_FAIL (any other bind failure).
  static HRESULT Open(const CoapEndpoint& where, CoapHandler handler,
                      std::unique_ptr<CoapTransport>* out, std::string* why);

  CoapTransport(const CoapTransport&) = delete;
  CoapTransport& operator=(const CoapTransport&) = delete;
  ~CoapTransport();  // Stop()

  // The UDP port bound (the system's pick when the endpoint asked for 0).
  uint16_t port() const { return port_; }

  // Stops receiving, drops replies still to come and joins the I/O thread.
  // Idempotent. Waits for a handler call in progress to return: never call
  // it from inside the handler.
  void Stop();

  class Loop;  // the I/O thread's state (coap_transport.cc)

 private:
  explicit CoapTransport(std::unique_ptr<Loop> loop, uint16_t port);

  std::unique_ptr<Loop> loop_;
  const uint16_t port_;
};

}  // namespace tavrix
