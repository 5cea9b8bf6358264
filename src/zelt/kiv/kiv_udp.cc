/*
 * Serves the UDP side of the transport: it receives datagrams one at a time into a fixed buffer,
 * turns each datagram from an allowed sender into a request, and sends each reply as one datagram
 * to that sender. Receive and OnReceive form a loop in which every completion arms the next
 * receive, until the socket is closed. Bind runs on the opening thread before the I/O thread
 * starts. The other methods run on the I/O thread, and Close runs after that thread has been
 * joined.
 */
#include "zelt/kiv/kiv_udp.h"

#include <memory>

#include "zelt/kiv/kiv_bind_error.h"

namespace tavrix {

KivUdpListener::KivUdpListener(KivCore* core) : core_(core), socket_(core->io()) {}

HRESULT KivUdpListener::Bind(const boost::asio::ip::udp::endpoint& where, uint16_t* port,
                             std::string* why) {
  boost::system::error_code ec;
  socket_.open(where.protocol(), ec);
  if (!ec) socket_.bind(where, ec);
  // local_endpoint reports the port the system chose when where.port is 0.
  if (!ec) *port = socket_.local_endpoint(ec).port();
  if (ec) return KivBindError("udp", where.address().to_string(), where.port(), ec, why);
  return S_OK;
}

void KivUdpListener::Start() { Receive(); }

void KivUdpListener::Close() {
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void KivUdpListener::Receive() {
  socket_.async_receive_from(boost::asio::buffer(datagram_), sender_,
                             [this](const boost::system::error_code& ec, size_t n) {
                               OnReceive(ec, n);
                             });
}

void KivUdpListener::OnReceive(const boost::system::error_code& ec, size_t n) {
  // An aborted operation or a closed socket means Close has run, so the loop ends without arming
  // another receive.
  if (ec == boost::asio::error::operation_aborted || !socket_.is_open()) return;
  if (ec) {
    // A receive error concerns one datagram (or an ICMP notice); go on.
    core_->Error("receiving a UDP datagram failed: " + ec.message());
    Receive();
    return;
  }
  if (core_->Allows(sender_.address())) {
    std::string line(datagram_.data(), n);
    // Only one trailing LF is removed, and a CR only when it stood right before that LF. So
    // "a\r\n" becomes "a", while "a\r" stays "a\r".
    if (!line.empty() && line.back() == '\n') {
      line.pop_back();
      if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    // sender_ is overwritten by the next receive, so the reply target is copied first.
    const boost::asio::ip::udp::endpoint to = sender_;
    // The listener lives as long as the core, and deliveries run on the I/O
    // thread only while the core runs.
    auto reply = KivReply(core_->shared_from_this(), [this, to](std::string text) {
      Send(to, std::move(text));
    });
    // Each datagram takes a fresh NextPeer id, so two datagrams from the same sender count as
    // separate peers.
    core_->Request(core_->NextPeer(), std::move(line), std::move(reply));
  }
  Receive();
}

void KivUdpListener::Send(const boost::asio::ip::udp::endpoint& to, std::string text) {
  if (!socket_.is_open()) return;
  // The shared_ptr captured by the completion handler keeps the text buffer alive until the
  // asynchronous send finishes.
  auto data = std::make_shared<std::string>(std::move(text));
  data->push_back('\n');
  socket_.async_send_to(boost::asio::buffer(*data), to,
                        [this, data, to](const boost::system::error_code& ec, size_t) {
                          // Aborted sends come from Close and are not reported.
                          if (ec && ec != boost::asio::error::operation_aborted) {
                            core_->Error("replying to " + KivAddressText(to.address()) + ":" +
                                         std::to_string(to.port()) + " failed: " + ec.message());
                          }
                        });
}

}  // namespace tavrix
