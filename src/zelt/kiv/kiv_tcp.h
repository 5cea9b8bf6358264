// The TCP side of a Kiv transport: accepts peers and owns their connections.
// Internal to src/zelt/kiv.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/result.h"
#include "zelt/kiv/kiv_core.h"
#include "zelt/kiv/kiv_tcp_connection.h"

namespace tavrix {

class KivTcpListener : public KivListener {
 public:
  explicit KivTcpListener(KivCore* core);

  // Opens, binds and listens (calling thread, before the I/O thread runs).
  HRESULT Bind(const boost::asio::ip::tcp::endpoint& where, uint16_t* port, std::string* why);

  void Start() override;
  void Close() override;

 private:
  void Accept();
  void OnAccept(const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);

  KivCore* const core_;  // owns this listener
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_timer_;  // re-arms accepting after a failure
  // The live connections by peer id. I/O thread only (Close after the
  // thread has been joined).
  std::map<uint64_t, std::shared_ptr<KivTcpConnection>> connections_;
};

}  // namespace tavrix
