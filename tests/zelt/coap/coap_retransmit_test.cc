// Retransmitted confirmable requests, sent as raw datagrams: the handler runs
// once and every copy is answered.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "zelt/coap/coap_test_server.h"

namespace tavrix {
namespace {

// A CON PUT to /x with token 0xAB, message ID 0x1234 and the payload "5".
const std::vector<uint8_t> kConPut = {0x41, 0x03, 0x12, 0x34, 0xAB, 0xB1, 'x', 0xFF, '5'};

struct Message {
  int type = -1;  // 0 CON, 1 NON, 2 ACK, 3 RST
  uint8_t code = 0;
  uint16_t mid = 0;
  std::vector<uint8_t> token;
  std::string payload;
};

std::optional<Message> Decode(const std::vector<uint8_t>& d) {
  if (d.size() < 4 || (d[0] >> 6) != 1) return std::nullopt;
  Message m;
  m.type = (d[0] >> 4) & 3;
  const size_t tkl = d[0] & 0x0f;
  m.code = d[1];
  m.mid = static_cast<uint16_t>(d[2] << 8 | d[3]);
  size_t i = 4 + tkl;
  if (i > d.size()) return std::nullopt;
  m.token.assign(d.begin() + 4, d.begin() + static_cast<long>(i));
  while (i < d.size() && d[i] != 0xFF) {  // options: skip each
    size_t delta = d[i] >> 4;
    size_t length = d[i] & 0x0f;
    ++i;
    for (size_t* field : {&delta, &length}) {
      if (*field == 13) i += 1;
      else if (*field == 14) i += 2;
    }
    if (length == 13) length = d[i - 1] + 13u;
    else if (length == 14) length = (d[i - 2] << 8 | d[i - 1]) + 269u;
    i += length;
  }
  if (i < d.size()) m.payload.assign(d.begin() + static_cast<long>(i) + 1, d.end());
  return m;
}

class RawPeer {
 public:
  explicit RawPeer(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return connected_; }

  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
  }

  // The next datagram, or nothing within `wait_ms`.
  std::optional<Message> Receive(int wait_ms = 3000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) != 1) return std::nullopt;
    std::vector<uint8_t> buffer(2048);
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<size_t>(n));
    return Decode(buffer);
  }

  // Receives until a message carrying `code` comes; ACKs a separate response.
  std::optional<Message> ReceiveAnswer(uint8_t code) {
    for (int i = 0; i < 5; ++i) {
      std::optional<Message> m = Receive();
      if (!m) return std::nullopt;
      if (m->type == 0) Send({0x60, 0x00, static_cast<uint8_t>(m->mid >> 8), static_cast<uint8_t>(m->mid)});
      if (m->code == code) return m;
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(CoapRetransmitTest, TheHandlerRunsOnceAndEveryCopyIsAnswered) {
  const uint8_t changed = CoapCode(2, 4);
  for (Answering answering : {Answering::kAtOnce, Answering::kLater}) {
    SCOPED_TRACE(answering == Answering::kAtOnce ? "answered at once" : "answered later");
    CoapTestServer server(answering, changed, "ok");
    ASSERT_NO_FATAL_FAILURE(server.Open());
    RawPeer peer(server.port());
    ASSERT_TRUE(peer.connected());

    // Two copies back to back: the second finds the first answered (at once)
    // or still waiting (later: only the empty ACK, then the separate response).
    peer.Send(kConPut);
    peer.Send(kConPut);
    std::optional<Message> first = peer.ReceiveAnswer(changed);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->token, std::vector<uint8_t>{0xAB});
    EXPECT_EQ(first->payload, "ok");
    if (answering == Answering::kAtOnce) {
      EXPECT_EQ(first->type, 2);  // piggybacked on the ACK
      EXPECT_EQ(first->mid, 0x1234);
      std::optional<Message> second = peer.ReceiveAnswer(changed);
      ASSERT_TRUE(second.has_value());
      EXPECT_EQ(second->payload, "ok");
      EXPECT_EQ(second->mid, 0x1234);
    }

    // A copy after the answer went out gets the same answer again.
    peer.Send(kConPut);
    std::optional<Message> again = peer.ReceiveAnswer(changed);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->type, 2);
    EXPECT_EQ(again->mid, 0x1234);
    EXPECT_EQ(again->token, std::vector<uint8_t>{0xAB});
    EXPECT_EQ(again->payload, "ok");

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, 3);
    EXPECT_EQ(requests[0].path, "/x");
    EXPECT_EQ(requests[0].payload, "5");
  }
}

TEST(CoapRetransmitTest, ANewMessageIdIsANewRequest) {
  CoapTestServer server(Answering::kAtOnce, CoapCode(2, 4), "ok");
  ASSERT_NO_FATAL_FAILURE(server.Open());
  RawPeer peer(server.port());
  ASSERT_TRUE(peer.connected());
  std::vector<uint8_t> next = kConPut;
  peer.Send(kConPut);
  ASSERT_TRUE(peer.ReceiveAnswer(CoapCode(2, 4)).has_value());
  next[3] = 0x35;
  peer.Send(next);
  ASSERT_TRUE(peer.ReceiveAnswer(CoapCode(2, 4)).has_value());
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace tavrix
