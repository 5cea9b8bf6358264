// The UDP side of a Kiv transport: one request per datagram, one reply
// datagram to its sender. Internal to src/zelt/kiv.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <boost/asio/ip/udp.hpp>

#include "platform/result.h"
#include "zelt/kiv/kiv_core.h"

namespace tavrix {

class KivUdpListener : public KivListener {
 public:
  explicit KivUdpListener(KivCore* core);

  // Opens and binds (calling thread, before the I/O thread runs).
  HRESULT Bind(const boost::asio::ip::udp::endpoint& where, uint16_t* port, std::string* why);

  void Start() override;
  void Close() override;

 private:
  void Receive();
  void OnReceive(const boost::system::error_code& ec, size_t n);
  void Send(const boost::asio::ip::udp::endpoint& to, std::string text);

  KivCore* const core_;  // owns this listener
  // I/O thread only (Close after the thread has been joined).
  boost::asio::ip::udp::socket socket_;
  boost::asio::ip::udp::endpoint sender_;
  std::array<char, 65536> datagram_;
};

}  // namespace tavrix
