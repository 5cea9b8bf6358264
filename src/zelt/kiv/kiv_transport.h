// The Kiv line transport: peers send one-line text requests and get one-line
// replies, over TCP (a connection carries any number of lines) or UDP (one
// request per datagram).
//
//   KivEndpoint where;
//   RETURN_IF_FAILED(ParseKivEndpoint("tcp::5000", &where, &why));
//   KivTransportEvents events;
//   events.request = [](uint64_t peer, std::string line, auto reply) { queue... };
//   std::unique_ptr<KivTransport> transport;
//   RETURN_IF_FAILED(KivTransport::Open(where, std::move(events), &transport, &why));
//   ...
//   transport->Stop();   // or let the destructor do it
//
// TCP lines: LF ends a line and a CR right before it is dropped. A line
// longer than kKivMaxLine bytes (without its line end) is refused: once the
// replies to the earlier lines of that connection are sent, the peer gets
// the line "-2147024809" (E_INVALIDARG as signed decimal) and the connection
// is closed. Text after the last LF when the peer closes its side is no line
// and is dropped. Replies go out in the order of the requests on their
// connection whatever order they are produced in. Bytes that are not valid
// UTF-8 are passed on as they are.
//
// UDP: each datagram is one request (a trailing "\n" or "\r\n" dropped) and
// gets its own peer id; its reply is one datagram to the sender.
//
// Peers outside the endpoint's allow-list are refused (a TCP connection is
// closed at once, a datagram dropped); each refused address is reported
// once through `error` ("refused peer 10.1.2.3").
//
// Threads: one I/O thread per transport runs every event; events must not
// block and must neither Stop nor destroy the transport. The files:
// kiv_transport.cc (open, stop), kiv_core.{h,cc} (what the I/O thread shares
// with reply callers), kiv_tcp*.cc and kiv_udp.cc (the two protocols).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/mutex.h"
#include "platform/result.h"
#include "platform/thread.h"
#include "zelt/kiv/kiv_endpoint.h"

namespace tavrix {

// Longest request line, in bytes without its line end.
inline constexpr size_t kKivMaxLine = 65536;
// A TCP connection reads no further while this many of its requests await
// their replies, or while this many reply bytes wait for the peer to read
// them, so a peer cannot make the transport or the server queue without
// bound; it reads on as replies go out. Nothing is dropped.
inline constexpr uint64_t kKivMaxUnanswered = 1024;
inline constexpr size_t kKivMaxUnsent = size_t{1} << 20;

struct KivTransportEvents {
  // One request line (UTF-8 as sent, without its line end). `reply` sends one
  // reply line (the transport adds "\n"; the text must hold no line end); it
  // may be called from any thread, at most once (later calls are ignored);
  // a reply after the peer left or after Stop is dropped silently. A TCP
  // connection holds its later replies until this one is given.
  std::function<void(uint64_t peer, std::string request, std::function<void(std::string)> reply)>
      request;
  std::function<void(uint64_t peer)> connected;     // TCP: a peer connected (UDP: never)
  std::function<void(uint64_t peer)> disconnected;  // TCP: a peer left or was dropped
  std::function<void(std::string text)> error;      // a transport problem worth logging
};

class KivCore;

class KivTransport {
 public:
  // Binds to `where`, starts the I/O thread and stores the transport in *out.
  // S_OK on success; on failure *out is untouched, *why says what failed and
  // the result is the system's error (address in use, ...) or E_INVALIDARG
  // for an address the system does not take. Missing events are no-ops.
  static HRESULT Open(const KivEndpoint& where, KivTransportEvents events,
                      std::unique_ptr<KivTransport>* out, std::string* why);

  ~KivTransport();
  KivTransport(const KivTransport&) = delete;
  KivTransport& operator=(const KivTransport&) = delete;

  // The bound port (the one the system picked when the endpoint said 0).
  uint16_t port() const { return port_; }

  // Closes the listener and every connection and joins the I/O thread, even
  // while peers keep their connections open or replies are pending (those
  // replies are dropped). No events run after it returns. Idempotent.
  void Stop() EXCLUDES(stop_lock_);

 private:
  KivTransport(std::shared_ptr<KivCore> core, uint16_t port);

  const std::shared_ptr<KivCore> core_;
  const uint16_t port_;

  Mutex stop_lock_;  // serialises Stop: guards the join of io_thread_ and closing the listener
  Thread io_thread_;
};

}  // namespace tavrix
