// One TCP peer of a Kiv transport: splits its bytes into request lines and
// writes the replies back in request order. Internal to src/zelt/kiv.
//
// Every member is touched on the I/O thread only (Close also after that
// thread has been joined), so the class has no lock.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tavrix {

class KivCore;

class KivTcpConnection : public std::enable_shared_from_this<KivTcpConnection> {
 public:
  // `closed` runs (I/O thread) once the connection has ended by itself, so
  // the listener can forget it.
  KivTcpConnection(KivCore* core, boost::asio::ip::tcp::socket socket,
                   uint64_t peer, std::function<void(uint64_t)> closed);

  // Reports the connection and starts reading.
  void Start();
  // Queues the reply to request `seq` and sends every reply that is due.
  void Deliver(uint64_t seq, std::string text);
  // Closes the socket; `report` gives the disconnected event and the closed
  // callback (not when the transport is stopping).
  void Close(bool report);

 private:
  void Read();  // unless a read is under way, input has ended or the connection is backlogged
  void OnRead(const boost::system::error_code& ec, size_t n);
  void ParseLines();  // dispatches the complete lines of unparsed_ while not backlogged
  void Resume();      // after a reply: parses held-back lines and reads again
  bool Backlogged() const;
  void Dispatch(std::string line);
  void Refuse();
  void WriteNext();
  void FinishIfDone();
  void Linger();
  void Drain();

  // Not owned: the core's I/O context owns the handlers that own connections.
  KivCore* const core_;
  boost::asio::ip::tcp::socket socket_;
  boost::asio::steady_timer linger_timer_;
  const uint64_t peer_;
  const std::function<void(uint64_t)> closed_callback_;

  std::array<char, 8192> chunk_;
  std::string unparsed_;                 // bytes received and not yet dispatched
  uint64_t next_in_ = 0;                 // sequence of the next request
  uint64_t next_out_ = 0;                // sequence of the next reply to send
  std::map<uint64_t, std::string> held_; // replies waiting for earlier ones
  std::string queued_;                   // due replies not yet written
  std::string sending_;                  // replies being written
  bool writing_ = false;
  bool reading_ = false;
  bool peer_done_ = false;               // the peer closed its side
  bool refused_ = false;                 // a line was too long: no more input
  bool lingering_ = false;
  bool closed_ = false;
};

}  // namespace tavrix
