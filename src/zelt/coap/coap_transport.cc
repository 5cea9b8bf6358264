/*
 * Runs a CoAP server over UDP on its own I/O thread, built on libcoap. Open creates the mailbox
 * and the Loop, whose Start launches the thread and blocks until Setup has resolved, bound and
 * registered a catch-all resource. Each request reaches Handle on the I/O thread, which calls the
 * handler with a reply callable. An answer given during the handler goes out in the immediate
 * response; a later one is posted to the mailbox and sent by SendPosted through a libcoap async.
 * Recent exchanges are remembered, so a retransmitted message ID gets the stored answer.
 */
#include "zelt/coap/coap_transport.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include <cstring>
#include <future>
#include <mutex>

#include <coap3/coap.h>

#include "platform/thread.h"
#include "zelt/coap/coap_exchange.h"

namespace tavrix {
namespace {

// The methods a handler may see; libcoap answers 4.05 for others by itself.
constexpr coap_request_t kMethods[] = {COAP_REQUEST_GET,   COAP_REQUEST_POST,  COAP_REQUEST_PUT,
                                       COAP_REQUEST_DELETE, COAP_REQUEST_FETCH, COAP_REQUEST_PATCH,
                                       COAP_REQUEST_IPATCH};

// Without libcoap's epoll support the loop cannot wait on the wake-up fd;
// it then polls the mailbox this often.
constexpr uint32_t kFallbackPollMs = 50;
// With it, a ceiling on each wait (libcoap wakes its own fd for timers).
constexpr int kMaxWaitMs = 1000;

// libcoap's global startup runs once per process, however many transports open, on whichever I/O
// thread gets there first.
void StartLibcoapOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    coap_startup();
    coap_set_log_level(LOG_ERR);
  });
}

struct OpenResult {
  HRESULT hr = S_OK;
  std::string why;
  uint16_t port = 0;
};

// The duplicate key is the remote address as libcoap prints it, then '#' and the message ID. The
// buffer keeps one byte spare, and the key takes only the n bytes written.
std::string PeerKey(const coap_session_t* session, coap_mid_t mid) {
  char text[INET6_ADDRSTRLEN + 16] = {};
  const size_t n = coap_print_addr(coap_session_get_addr_remote(session),
                                   reinterpret_cast<unsigned char*>(text), sizeof text - 1);
  std::string key(text, n);
  key.append("#").append(std::to_string(mid));
  return key;
}

// Joins every Uri-Path option with a leading '/', so options "a" and "b" give "/a/b"; a request
// with none gives "/".
std::string RequestPath(const coap_pdu_t* request) {
  std::string path;
  coap_opt_filter_t filter;
  coap_option_filter_clear(&filter);
  coap_option_filter_set(&filter, COAP_OPTION_URI_PATH);
  coap_opt_iterator_t it;
  coap_option_iterator_init(request, &it, &filter);
  while (coap_opt_t* option = coap_option_next(&it)) {
    path.append("/").append(reinterpret_cast<const char*>(coap_opt_value(option)),
                            coap_opt_length(option));
  }
  return path.empty() ? "/" : path;
}

// A request without data, or one the call cannot read, gives an empty payload.
std::string RequestPayload(const coap_pdu_t* request) {
  size_t length = 0;
  const uint8_t* data = nullptr;
  size_t offset = 0;
  size_t total = 0;
  if (!coap_get_data_large(request, &length, &data, &offset, &total) || data == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(data), length);
}

// libcoap's release callback for a Respond payload: it deletes the heap string that Respond
// allocated.
void ReleasePayload(coap_session_t*, void* payload) { delete static_cast<std::string*>(payload); }

// Resolves the endpoint's address for binding (numeric or a host name).
HRESULT Resolve(const CoapEndpoint& where, coap_address_t* out, std::string* why) {
  // Only the first address found is bound; the port is always digits, hence AI_NUMERICSERV.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(where.port);
  const int rc = getaddrinfo(where.address.c_str(), port.c_str(), &hints, &found);
  if (rc != 0 || found == nullptr) {
    *why = "CoAP transport: the address \"" + where.address + "\" does not resolve: " + gai_strerror(rc);
    return E_INVALIDARG;
  }
  coap_address_init(out);
  out->size = found->ai_addrlen;
  std::memcpy(&out->addr, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  return S_OK;
}

// libcoap binds with SO_REUSEADDR, which lets a second UDP socket bind a port
// in use (and steal its datagrams). A bind without it fails then: try one.
HRESULT CheckPortFree(const coap_address_t& address, const CoapEndpoint& where, std::string* why) {
  // Port 0 asks the system for a free port, so there is nothing to check.
  if (where.port == 0) return S_OK;
  const int fd = socket(address.addr.sa.sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return S_OK;  // libcoap's own bind reports what is wrong
  // Only EADDRINUSE counts; any other bind failure is left for libcoap's own bind to report.
  const bool in_use = bind(fd, &address.addr.sa, address.size) != 0 && errno == EADDRINUSE;
  close(fd);
  if (!in_use) return S_OK;
  *why = "CoAP transport: cannot bind UDP " + CoapEndpointText(where) + ": the port is in use";
  return ResultFromErrno(EADDRINUSE);
}

}  // namespace

// Everything the I/O thread owns. Members below `mailbox_` are touched by the
// I/O thread only (libcoap objects included), so they need no lock.
class CoapTransport::Loop {
 public:
  Loop(CoapHandler handler, std::shared_ptr<CoapMailbox> mailbox)
      : handler_(std::move(handler)),
        mailbox_(std::move(mailbox)),
        memory_(kMaxRemembered, std::chrono::seconds(kExchangeLifetimeSeconds)) {}

  // Blocks until the I/O thread has finished Setup; the promise carries its result and the bound
  // port. `opened` is a local captured by reference, so Run must not touch it after set_value.
  HRESULT Start(const CoapEndpoint& where, uint16_t* port, std::string* why) {
    std::promise<OpenResult> opened;
    std::future<OpenResult> result = opened.get_future();
    HRESULT hr = thread_.Start("coap-io", [this, where, &opened] { Run(where, &opened); });
    if (FAILED(hr)) {
      *why = "CoAP transport: cannot start the I/O thread";
      return hr;
    }
    OpenResult r = result.get();
    if (FAILED(r.hr)) {
      // A failed setup has already ended Run, so this join returns promptly.
      thread_.Join();
      *why = std::move(r.why);
      return r.hr;
    }
    *port = r.port;
    return S_OK;
  }

  // Closing the mailbox ends the loop's while condition and writes the eventfd, so a waiting poll
  // returns at once; the join then waits for the final cleanup.
  void Stop() {
    mailbox_->Close();
    thread_.Join();
  }

 private:
  static void OnRequest(coap_resource_t* resource, coap_session_t* session, const coap_pdu_t* request,
                        const coap_string_t* query, coap_pdu_t* response) {
    static_cast<Loop*>(coap_resource_get_userdata(resource))
        ->Handle(resource, session, request, query, response);
  }

  bool Setup(const CoapEndpoint& where, OpenResult* result);
  void Run(const CoapEndpoint& where, std::promise<OpenResult>* opened);
  void Handle(coap_resource_t* resource, coap_session_t* session, const coap_pdu_t* request,
              const coap_string_t* query, coap_pdu_t* response);
  void Respond(const CoapAnswer& answer, coap_resource_t* resource, coap_session_t* session,
               const coap_pdu_t* request, const coap_string_t* query, coap_pdu_t* response);
  void SendPosted();
  void Forget(const std::shared_ptr<CoapExchange>& exchange);

  const CoapHandler handler_;
  const std::shared_ptr<CoapMailbox> mailbox_;
  Thread thread_;

  coap_context_t* context_ = nullptr;
  CoapExchangeMemory memory_;
};

bool CoapTransport::Loop::Setup(const CoapEndpoint& where, OpenResult* result) {
  StartLibcoapOnce();
  coap_address_t address;
  result->hr = Resolve(where, &address, &result->why);
  if (FAILED(result->hr)) return false;

  // Checked before libcoap binds, because its SO_REUSEADDR bind would succeed on a port already in
  // use.
  result->hr = CheckPortFree(address, where, &result->why);
  if (FAILED(result->hr)) return false;

  context_ = coap_new_context(nullptr);
  if (context_ == nullptr) {
    result->hr = E_OUTOFMEMORY;
    result->why = "CoAP transport: cannot create a libcoap context";
    return false;
  }
  coap_context_set_block_mode(context_, COAP_BLOCK_USE_LIBCOAP | COAP_BLOCK_SINGLE_BODY);
  coap_endpoint_t* endpoint = coap_new_endpoint(context_, &address, COAP_PROTO_UDP);
  if (endpoint == nullptr) {
    result->hr = E_FAIL;
    result->why = "CoAP transport: cannot bind UDP " + CoapEndpointText(where) +
                  " (in use, or not an address of this host)";
    return false;
  }
  // The bound address, "<addr>:<port>" or "[<addr6>]:<port>", carries the
  // port the system picked for port 0.
  const std::string bound = coap_endpoint_str(endpoint);
  // The port follows the last colon, which also works for bracketed IPv6: "[::1]:5683" gives 5683.
  // Without any colon, the requested port is reported.
  const size_t colon = bound.rfind(':');
  result->port = colon == std::string::npos
                     ? where.port
                     : static_cast<uint16_t>(std::strtoul(bound.c_str() + colon + 1, nullptr, 10));

  // The unknown-resource handler takes requests for every path, and registering each method in
  // kMethods routes them all to OnRequest.
  coap_resource_t* resource = coap_resource_unknown_init2(&Loop::OnRequest, 0);
  if (resource == nullptr) {
    result->hr = E_OUTOFMEMORY;
    result->why = "CoAP transport: cannot create the libcoap resource";
    return false;
  }
  for (coap_request_t method : kMethods) coap_register_handler(resource, method, &Loop::OnRequest);
  // OnRequest gets this Loop back from the resource; Run frees the context before it returns, so
  // the pointer outlives every callback.
  coap_resource_set_userdata(resource, this);
  coap_add_resource(context_, resource);
  return true;
}

void CoapTransport::Loop::Run(const CoapEndpoint& where, std::promise<OpenResult>* opened) {
  OpenResult result;
  // Frees a context that Setup created before it failed, then reports the failure to Start.
  if (!Setup(where, &result)) {
    if (context_ != nullptr) coap_free_context(context_);
    context_ = nullptr;
    opened->set_value(std::move(result));
    return;
  }
  opened->set_value(std::move(result));  // `opened` is gone after this

  // A negative fd means there is no single fd to wait on. Then coap_io_process waits by itself and
  // the mailbox is checked every kFallbackPollMs.
  const int coap_fd = coap_context_get_coap_fd(context_);
  while (!mailbox_->closed()) {
    if (coap_fd >= 0) {
      pollfd fds[2] = {{coap_fd, POLLIN, 0}, {mailbox_->wake_fd(), POLLIN, 0}};
      // Returns on a datagram, on a wake-up from Post or Close, or after kMaxWaitMs. In every case
      // libcoap then runs whatever is pending, without blocking.
      poll(fds, 2, kMaxWaitMs);
      if (coap_io_process(context_, COAP_IO_NO_WAIT) < 0) {
        // libcoap's fd may stay readable after an internal failure: pause
        // (still woken by Stop) rather than spin.
        pollfd wake{mailbox_->wake_fd(), POLLIN, 0};
        poll(&wake, 1, static_cast<int>(kFallbackPollMs));
      }
    } else {
      coap_io_process(context_, kFallbackPollMs);
    }
    // Each pass sends the posted answers and retires exchanges past their lifetime or beyond the
    // bound, releasing any session they still hold.
    SendPosted();
    for (const auto& exchange : memory_.TakeForgotten(CoapExchange::Clock::now())) Forget(exchange);
  }
  // After Close, each remembered exchange gives up its async and its session reference before the
  // context is freed.
  for (const auto& exchange : memory_.TakeAll()) Forget(exchange);
  coap_free_context(context_);
  context_ = nullptr;
}

void CoapTransport::Loop::Handle(coap_resource_t* resource, coap_session_t* session,
                                 const coap_pdu_t* request, const coap_string_t* query,
                                 coap_pdu_t* response) {
  const coap_bin_const_t token = coap_pdu_get_token(request);
  if (coap_async_t* async = coap_find_async(session, token)) {
    // SendPosted triggered this async: its answer goes out as a separate
    // response (libcoap frees the async on return). Else it is a duplicate
    // of a request still waiting: the empty ACK is all it gets.
    auto* exchange = static_cast<CoapExchange*>(coap_async_get_app_data(async));
    if (exchange == nullptr) return;
    if (std::optional<CoapAnswer> answer = exchange->answer()) {
      Respond(*answer, resource, session, request, query, response);
    }
    return;
  }

  std::string key = PeerKey(session, coap_pdu_get_mid(request));
  // A repeated message ID from this peer gets the stored answer if there is one, and otherwise
  // nothing beyond libcoap's empty ACK.
  if (std::shared_ptr<CoapExchange> seen = memory_.Find(key)) {
    if (std::optional<CoapAnswer> answer = seen->answer()) {
      Respond(*answer, resource, session, request, query, response);
    }
    return;
  }

  // Remembered before the handler runs, so a retransmission that arrives while the answer is
  // pending is recognised.
  auto exchange = std::make_shared<CoapExchange>(
      std::move(key), std::vector<uint8_t>(token.s, token.s + token.length), CoapExchange::Clock::now());
  memory_.Add(exchange);
  CoapRequest delivered{static_cast<uint16_t>(coap_pdu_get_code(request)), RequestPath(request),
                        RequestPayload(request)};
  // The reply holds shared pointers to the mailbox and the exchange, so a call after Stop touches
  // no freed transport; Post drops it once the mailbox is closed.
  CoapReply reply = [mailbox = mailbox_, exchange](uint8_t code, std::string payload) {
    if (exchange->Answer(code, std::move(payload))) mailbox->Post(exchange);
  };
  try {
    handler_(std::move(delivered), std::move(reply));
  } catch (...) {
    // A throwing handler leaves the request unanswered; the loop goes on.
  }
  // From here on, an answer makes Answer return true and is posted. An answer given already is
  // returned here and sent in this response.
  if (std::optional<CoapAnswer> answer = exchange->LeaveHandler()) {
    Respond(*answer, resource, session, request, query, response);
    return;
  }
  // Not answered yet: an empty ACK now (confirmable requests), the answer
  // as a separate response once SendPosted triggers the async.
  coap_async_t* async = coap_register_async(session, request, 0);
  if (async == nullptr) {
    // When no async can be registered, the client gets 5.03 at once.
    Respond(CoapAnswer{CoapCode(5, 3), {}}, resource, session, request, query, response);
    return;
  }
  // The raw pointer stays valid while the exchange is held; Forget frees the async while the
  // exchange is still alive.
  coap_async_set_app_data(async, exchange.get());
  // The reference keeps the session for SendPosted's lookup; Forget releases it.
  exchange->waiting_session = coap_session_reference(session);
}

void CoapTransport::Loop::Respond(const CoapAnswer& answer, coap_resource_t* resource,
                                  coap_session_t* session, const coap_pdu_t* request,
                                  const coap_string_t* query, coap_pdu_t* response) {
  coap_pdu_set_code(response, static_cast<coap_pdu_code_t>(answer.code));
  if (answer.payload.empty()) return;
  // A heap copy, because libcoap may send the last block after this answer is gone.
  auto* copy = new std::string(answer.payload);
  // libcoap keeps the bytes until the last block went out, then releases them.
  coap_add_data_large_response(resource, session, request, response, query, COAP_MEDIATYPE_TEXT_PLAIN,
                               -1, 0, copy->size(), reinterpret_cast<const uint8_t*>(copy->data()),
                               &ReleasePayload, copy);
}

void CoapTransport::Loop::SendPosted() {
  bool triggered = false;
  for (const auto& exchange : mailbox_->TakeAll()) {
    // Forget cleared the session and freed the async, so this answer is dropped.
    if (exchange->waiting_session == nullptr) continue;  // forgotten meanwhile
    const coap_bin_const_t token{exchange->token().size(), exchange->token().data()};
    if (coap_async_t* async = coap_find_async(exchange->waiting_session, token)) {
      coap_async_trigger(async);
      triggered = true;
    }
  }
  // Runs the triggered asyncs (the handler answers them) without waiting.
  if (triggered) coap_io_process(context_, COAP_IO_NO_WAIT);
}

void CoapTransport::Loop::Forget(const std::shared_ptr<CoapExchange>& exchange) {
  coap_session_t* session = exchange->waiting_session;
  if (session == nullptr) return;
  const coap_bin_const_t token{exchange->token().size(), exchange->token().data()};
  if (coap_async_t* async = coap_find_async(session, token)) {
    // Frees the async only when it belongs to this exchange, leaving alone another exchange's
    // async with the same token.
    if (coap_async_get_app_data(async) == exchange.get()) coap_free_async(session, async);
  }
  exchange->waiting_session = nullptr;
  coap_session_release(session);
}

CoapTransport::CoapTransport(std::unique_ptr<Loop> loop, uint16_t port)
    : loop_(std::move(loop)), port_(port) {}

// Dropping the transport stops it: the mailbox closes and the I/O thread is joined.
CoapTransport::~CoapTransport() { Stop(); }

void CoapTransport::Stop() { loop_->Stop(); }

HRESULT CoapTransport::Open(const CoapEndpoint& where, CoapHandler handler,
                            std::unique_ptr<CoapTransport>* out, std::string* why) {
  std::string ignored;
  if (why == nullptr) why = &ignored;
  if (!handler) {
    *why = "CoAP transport: no request handler";
    return E_INVALIDARG;
  }
  std::shared_ptr<CoapMailbox> mailbox;
  HRESULT hr = CoapMailbox::Create(&mailbox, why);
  if (FAILED(hr)) return hr;
  auto loop = std::make_unique<Loop>(std::move(handler), std::move(mailbox));
  uint16_t port = 0;
  hr = loop->Start(where, &port, why);
  if (FAILED(hr)) return hr;
  // The transport exists only once the thread runs and the port is bound; on any failure *out is
  // left alone.
  out->reset(new CoapTransport(std::move(loop), port));
  return S_OK;
}

}  // namespace tavrix
