/*
 * Opens a Kiv transport and later stops it. Open parses the numeric address, builds the shared
 * core and binds a TCP or UDP listener on the calling thread. It then posts the listener's Start
 * to the core and only then starts the one I/O thread that runs the core's handlers. Stop marks
 * the core stopped. Outside the I/O thread it also joins that thread and then closes the listener,
 * with stop_lock_ serialising callers.
 */
#include "zelt/kiv/kiv_transport.h"

#include <exception>

#include "zelt/kiv/kiv_core.h"
#include "zelt/kiv/kiv_tcp.h"
#include "zelt/kiv/kiv_udp.h"

namespace tavrix {
namespace {

// The I/O thread's body: runs handlers until the core is stopped. An
// exception escaping an event is reported and the loop goes on.
void RunIo(KivCore* core) {
  // A normal return from run() ends the thread. A thrown exception is caught and reported, and the
  // loop calls run() again so later handlers still get to run.
  while (true) {
    try {
      core->io().run();
      return;
    } catch (const std::exception& e) {
      try {
        // Error may throw too; the inner catch keeps that from escaping the thread's body.
        core->Error(std::string("Kiv transport event failed: ") + e.what());
      } catch (...) {
      }
    } catch (...) {
      try {
        core->Error("Kiv transport event failed");
      } catch (...) {
      }
    }
  }
}

}  // namespace

KivTransport::KivTransport(std::shared_ptr<KivCore> core, uint16_t port)
    : core_(std::move(core)), port_(port) {}

KivTransport::~KivTransport() { Stop(); }

HRESULT KivTransport::Open(const KivEndpoint& where, KivTransportEvents events,
                           std::unique_ptr<KivTransport>* out, std::string* why) {
  boost::system::error_code ec;
  // make_address accepts only numeric text, so a host name fails here with E_INVALIDARG and is
  // never looked up.
  const boost::asio::ip::address address = boost::asio::ip::make_address(where.address, ec);
  if (ec) {
    if (why != nullptr) *why = "address \"" + where.address + "\" is not a numeric IP address";
    return E_INVALIDARG;
  }
  auto core = std::make_shared<KivCore>(std::move(events), where.allowed);
  uint16_t port = 0;
  if (where.protocol == KivProtocol::kTcp) {
    auto listener = std::make_unique<KivTcpListener>(core.get());
    // Bind writes the bound port into port; it differs from where.port when that is 0. On failure
    // RETURN_IF_FAILED returns before *out is set.
    RETURN_IF_FAILED(listener->Bind({address, where.port}, &port, why));
    core->set_listener(std::move(listener));
  } else {
    auto listener = std::make_unique<KivUdpListener>(core.get());
    RETURN_IF_FAILED(listener->Bind({address, where.port}, &port, why));
    core->set_listener(std::move(listener));
  }
  std::unique_ptr<KivTransport> transport(new KivTransport(core, port));
  KivListener* listener = core->listener();
  // Start is queued before the thread exists, so it is the first handler the I/O thread runs.
  if (!core->Post([listener] { listener->Start(); })) return E_UNEXPECTED;
  KivCore* raw = core.get();
  // The thread gets a raw core pointer; the transport's core_ keeps the core alive until Stop has
  // joined the thread.
  const HRESULT hr = transport->io_thread_.Start("kiv-io", [raw] { RunIo(raw); });
  if (FAILED(hr)) {
    if (why != nullptr) *why = "cannot start the Kiv transport's I/O thread";
    return hr;
  }
  *out = std::move(transport);
  return S_OK;
}

void KivTransport::Stop() {
  MutexLock hold(&stop_lock_);
  core_->MarkStopped();
  // From inside an event the I/O thread cannot join itself: it ends once the
  // event returns, and the destructor joins it.
  if (core_->io().get_executor().running_in_this_thread()) return;
  // Not joinable after an earlier Stop has joined, or when the thread never started. This keeps
  // Stop idempotent and closes the listener only after a join.
  if (!io_thread_.Joinable()) return;
  io_thread_.Join();
  // Closing after the join means no handler is running on the listener's socket at the time.
  if (KivListener* listener = core_->listener()) listener->Close();
}

}  // namespace tavrix
