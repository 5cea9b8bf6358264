/*
 * Accepts TCP peers on the I/O thread and keeps each accepted connection in a map by peer id. An
 * entry stays until its connection reports that it has closed. Bind runs on the calling thread
 * before the I/O thread starts; Start arms the first accept. Each completion arms the next accept,
 * and a failed accept retries after a pause. Close, run after the thread is joined, closes the
 * acceptor, the timer and every connection without reporting them.
 */
#include "zelt/kiv/kiv_tcp.h"

#include <chrono>

#include "zelt/kiv/kiv_bind_error.h"

namespace tavrix {
namespace {
// Pause before accepting again after the system refused (out of files, ...).
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
}  // namespace

// The acceptor and timer are bound to the core's io_context, so their handlers run on the I/O
// thread.
KivTcpListener::KivTcpListener(KivCore* core)
    : core_(core), acceptor_(core->io()), retry_timer_(core->io()) {}

HRESULT KivTcpListener::Bind(const boost::asio::ip::tcp::endpoint& where, uint16_t* port,
                             std::string* why) {
  boost::system::error_code ec;
  // Each step runs only while ec is clear, so the first failure is the one reported. It is
  // reported with the endpoint as asked, port 0 included.
  acceptor_.open(where.protocol(), ec);
  if (!ec) acceptor_.set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(where, ec);
  if (!ec) acceptor_.listen(boost::asio::socket_base::max_listen_connections, ec);
  // The port actually bound, which is the system's pick when 0 was asked for.
  if (!ec) *port = acceptor_.local_endpoint(ec).port();
  if (ec) return KivBindError("tcp", where.address().to_string(), where.port(), ec, why);
  return S_OK;
}

void KivTcpListener::Start() { Accept(); }

void KivTcpListener::Accept() {
  // One accept is outstanding at a time; OnAccept arms the next one.
  acceptor_.async_accept([this](const boost::system::error_code& ec,
                                boost::asio::ip::tcp::socket socket) {
    OnAccept(ec, std::move(socket));
  });
}

void KivTcpListener::OnAccept(const boost::system::error_code& ec,
                              boost::asio::ip::tcp::socket socket) {
  // An abort or a closed acceptor means Close has run: the accept loop ends without re-arming.
  if (ec == boost::asio::error::operation_aborted || !acceptor_.is_open()) return;
  if (ec) {
    core_->Error("accepting a TCP peer failed: " + ec.message());
    // Accepting resumes only when the timer fires; a cancelled wait, as from Close, ends the loop.
    retry_timer_.expires_after(kAcceptRetry);
    retry_timer_.async_wait([this](const boost::system::error_code& wait_ec) {
      if (!wait_ec) Accept();
    });
    return;
  }
  boost::system::error_code peer_ec;
  const boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(peer_ec);
  boost::system::error_code ignored;
  // A peer that has already gone, or is refused, is closed before it gets an id or any event.
  if (peer_ec) {
    socket.close(ignored);  // the peer left already
  } else if (!core_->Allows(peer.address())) {
    socket.close(ignored);
  } else {
    // Ids start at 1, since NextPeer pre-increments from 0.
    const uint64_t id = core_->NextPeer();
    auto connection = std::make_shared<KivTcpConnection>(
        core_, std::move(socket), id, [this](uint64_t gone) { connections_.erase(gone); });
    connections_.emplace(id, connection);
    connection->Start();
  }
  // Reached after an accepted, gone or refused peer alike, so accepting continues.
  Accept();
}

void KivTcpListener::Close() {
  boost::system::error_code ignored;
  acceptor_.close(ignored);
  retry_timer_.cancel();
  // With false, Close neither reports Disconnected nor calls the closed callback, which would
  // erase entries from connections_ while this loop walks it.
  for (auto& [id, connection] : connections_) connection->Close(false);
  connections_.clear();
}

}  // namespace tavrix
