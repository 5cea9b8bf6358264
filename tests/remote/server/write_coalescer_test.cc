// The stream layer that gathers WebSocket frames into few socket writes, on
// a connected pair of local sockets: order and bytes kept, a reader that
// stops reading holds the writer back past the limit, a failed socket fails
// the writes after it, and the teardown sends what was gathered first.
#include "remote/server/write_coalescer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/connect_pair.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read.hpp>

namespace tavrix::remote {
namespace {

namespace net = boost::asio;
using Local = net::local::stream_protocol;
using boost::beast::error_code;

class WriteCoalescerTest : public ::testing::Test {
 protected:
  WriteCoalescerTest() : peer_(io_) {
    Local::socket mine(io_);
    net::local::connect_pair(mine, peer_);
    stream_.emplace(std::move(mine));
  }

  // Writes `text` through the layer, counting the completions.
  void Write(const std::string& text) {
    texts_.push_back(std::make_unique<std::string>(text));
    stream_->async_write_some(net::buffer(*texts_.back()), [this](error_code ec, size_t n) {
      if (ec) ++failed_;
      else ++completed_, written_ += n;
    });
  }
  // Runs what is ready (an io_context out of work stays stopped until
  // restarted), or everything until no work is left.
  void Poll() {
    io_.restart();
    io_.poll();
  }
  void Run() {
    io_.restart();
    io_.run_for(std::chrono::seconds(5));
  }
  // Everything the peer can read now.
  std::string Drain() {
    std::string out;
    char chunk[65536];
    peer_.non_blocking(true);
    for (;;) {
      error_code ec;
      const size_t n = peer_.read_some(net::buffer(chunk), ec);
      if (ec) break;
      out.append(chunk, n);
    }
    return out;
  }

  net::io_context io_;
  Local::socket peer_;
  std::optional<WriteCoalescer<Local::socket>> stream_;
  std::vector<std::unique_ptr<std::string>> texts_;
  int completed_ = 0;
  int failed_ = 0;
  size_t written_ = 0;
};

TEST_F(WriteCoalescerTest, GatheredFramesLeaveTogetherInOrderWithTheirLengths) {
  struct Case {
    size_t size;
    std::string header;  // FIN + text, then the length as the protocol writes it
  };
  const Case cases[] = {
      {0, std::string("\x81\x00", 2)},
      {125, "\x81\x7d"},
      {126, std::string("\x81\x7e\x00\x7e", 4)},
      {65535, "\x81\x7e\xff\xff"},
      {65536, std::string("\x81\x7f\x00\x00\x00\x00\x00\x01\x00\x00", 10)},
  };
  std::string expected;
  for (const Case& c : cases) {
    const std::string payload(c.size, 'p');
    stream_->GatherTextFrame(payload);
    expected += c.header + payload;
  }
  EXPECT_EQ(Drain(), "") << "nothing leaves before Send";
  stream_->Send();
  std::string got;
  for (int round = 0; round < 1000 && got.size() < expected.size(); ++round) {
    Poll();
    got += Drain();
  }
  EXPECT_EQ(got, expected);
}

TEST_F(WriteCoalescerTest, ACongestedLayerSaysWhenItCanTakeMore) {
  int writable = 0;
  stream_->OnWritable([&] { ++writable; });
  const std::string block(64 * 1024, 'z');
  while (!stream_->congested()) stream_->GatherTextFrame(block);
  stream_->Send();
  Poll();
  EXPECT_TRUE(stream_->busy());
  size_t got = 0;
  for (int round = 0; round < 10000 && stream_->busy(); ++round) {
    got += Drain().size();
    Poll();
  }
  EXPECT_FALSE(stream_->congested());
  EXPECT_GE(writable, 1);
  EXPECT_GT(got + Drain().size(), kWriteCoalescerLimit);
}

TEST_F(WriteCoalescerTest, AReaderThatStopsHoldsTheWriterBackPastTheLimit) {
  const std::string block(64 * 1024, 'x');
  const int blocks = 64;  // 4 MiB: more than the limit and the socket's buffers
  for (int i = 0; i < blocks; ++i) Write(block);
  Poll();
  EXPECT_LT(completed_, blocks) << "the writes past the limit wait for the reader";
  size_t got = 0;
  for (int round = 0; round < 10000 && got < block.size() * blocks; ++round) {
    got += Drain().size();
    Poll();
    // The writer writes again as its writes complete.
  }
  EXPECT_EQ(got, block.size() * blocks);
  EXPECT_EQ(failed_, 0);
}

TEST_F(WriteCoalescerTest, AFailedSocketFailsTheWritesAfterIt) {
  peer_.close();
  Write(std::string(1024, 'a'));
  Run();
  Write("after");
  Run();
  EXPECT_EQ(failed_, 1) << "the write after the failed socket write fails";
}

TEST_F(WriteCoalescerTest, TheTeardownSendsWhatWasGatheredFirst) {
  // More than the socket takes at once: the socket write is still under way
  // when the teardown starts, and more is gathered behind it.
  const std::string block(1024 * 1024, 'y');
  Write(block);
  Poll();
  Write("last words");
  Poll();
  bool tornDown = false;
  async_teardown(boost::beast::role_type::server, *stream_, [&](error_code) { tornDown = true; });
  Poll();
  std::string got;
  for (int round = 0; round < 10000 && got.size() < block.size() + 10; ++round) {
    got += Drain();
    Poll();
  }
  EXPECT_EQ(got, block + "last words");
  // Then the end of the stream, and the teardown ends when the peer closes.
  error_code ec;
  for (int round = 0; round < 10000 && ec != net::error::eof; ++round) {
    Poll();
    char c;
    EXPECT_EQ(peer_.read_some(net::buffer(&c, 1), ec), 0u);
  }
  EXPECT_EQ(ec, net::error::eof);
  peer_.close();
  Run();
  EXPECT_TRUE(tornDown);
}

}  // namespace
}  // namespace tavrix::remote
