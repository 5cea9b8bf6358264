// The Kiv transport over real loopback sockets (port 0: the system picks).
#include "zelt/kiv/kiv_transport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>

#include "platform/mutex.h"

namespace tavrix {
namespace {

using namespace std::chrono_literals;
using Reply = std::function<void(std::string)>;

// The exact line a TCP peer is expected to receive just before the transport closes it for an
// over-long line. ReadLine has already stripped its LF.
constexpr char kRefusedLine[] = "-2147024809";

// Runs `fn` on its own thread and ends the test program when it has not
// returned after a generous while: a hang shows as a failure, not a stuck run.
void RunWithHangGuard(const char* what, std::function<void()> fn) {
  // packaged_task hands the result to a future, so the caller can wait on it with a timeout
  // instead of joining blindly.
  std::packaged_task<void()> task(std::move(fn));
  std::future<void> done = task.get_future();
  std::thread runner(std::move(task));
  // On a hang the process ends through std::_Exit, which runs no destructors. A joinable
  // std::thread destroyed while still running would terminate the process instead of printing the
  // message.
  if (done.wait_for(60s) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not return within 60 s\n", what);
    std::_Exit(1);
  }
  runner.join();
}

// Splits the millisecond count into timeval fields. For example, 1500 ms gives tv_sec 1 and
// tv_usec 500000. Once this is set, a blocking recv returns -1 after the wait instead of blocking
// forever. The setsockopt result is not checked.
void SetReceiveTimeout(int fd, std::chrono::milliseconds timeout) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return to;
}

// A blocking TCP client with a receive timeout, so a missing reply fails
// the test instead of hanging it.
class TcpClient {
 public:
  // Connects in the constructor. A failed connect is only recorded in connected_, so each test
  // asserts connected() before relying on the socket. The receive timeout is set before
  // connecting, so every later ReadLine is bounded by 20 s.
  explicit TcpClient(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    SetReceiveTimeout(fd_, 20s);
    const sockaddr_in to = Loopback(port);
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  // To [::1]:port.
  TcpClient(uint16_t port, int family) : fd_(socket(family, SOCK_STREAM, 0)) {
    SetReceiveTimeout(fd_, 20s);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_port = htons(port);
    to.sin6_addr = in6addr_loopback;
    connected_ = connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  }
  ~TcpClient() { close(fd_); }
  bool connected() const { return connected_; }

  // Loops because send may accept only part of the buffer. MSG_NOSIGNAL makes a write to a closed
  // peer return a failure instead of raising SIGPIPE, so a closed connection shows up as false.
  bool Send(const std::string& data) {
    size_t sent = 0;
    while (sent < data.size()) {
      const ssize_t n = send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // The next line without its LF; nullopt at the end of the stream (or on
  // a timeout or reset).
  std::optional<std::string> ReadLine() {
    // Lines already buffered are served before reading again, so a recv carrying several lines
    // yields them one per call. Bytes after the last LF stay in buffer_ for the next call.
    while (true) {
      const size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        // Removes the line and its LF only. A CR before the LF stays in the returned text, so the
        // tests compare exactly what the server sent.
        buffer_.erase(0, lf + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) {
        // The end of the stream or a reset (a refused peer may be reset);
        // not a timeout.
        closed_by_server_ = n == 0 || errno == ECONNRESET;
        // closed_by_server_ is overwritten by each failed read, so it describes only the most
        // recent one.
        return std::nullopt;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }
  // Half-closes the connection: the server reads end of stream but can still write replies that
  // this client reads.
  void ShutdownSend() { shutdown(fd_, SHUT_WR); }
  // True when the server closed the connection with nothing more sent.
  bool ClosedByServer() { return !ReadLine().has_value() && buffer_.empty() && closed_by_server_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_by_server_ = false;
  std::string buffer_;
};

// What the transport reported, with waits for it.
class Recorder {
 public:
  // Events that record everything; requests are answered by `answer`
  // (on the I/O thread), or kept for the test when it is empty.
  KivTransportEvents Events(std::function<void(const std::string&, Reply)> answer) {
    // Every callback captures this, so the Recorder must outlive the transport that calls them.
    KivTransportEvents events;
    events.request = [this, answer](uint64_t peer, std::string line, Reply reply) {
      // The answer runs before the lock is taken, so an Echo reply is sent without holding lock_.
      // The reply is still stored, so a test may call it again after it was answered.
      if (answer) answer(line, reply);
      MutexLock hold(&lock_);
      requests_.push_back({peer, std::move(line), std::move(reply)});
      // SignalAll wakes every WaitFor, and each re-checks its own predicate.
      changed_.SignalAll();
    };
    events.connected = [this](uint64_t peer) { Add(&connected_, peer); };
    events.disconnected = [this](uint64_t peer) { Add(&disconnected_, peer); };
    events.error = [this](std::string text) {
      MutexLock hold(&lock_);
      errors_.push_back(std::move(text));
      changed_.SignalAll();
    };
    return events;
  }

  // One request as the transport delivered it: the peer id, the line without its line end, and the
  // callback that sends the answer back to that peer.
  struct Request {
    uint64_t peer;
    std::string line;
    Reply reply;
  };

  // Waits until `ready` holds (false after 20 s).
  template <typename Ready>
  bool WaitFor(Ready ready) EXCLUDES(lock_) {
    // The deadline is fixed once, so repeated wakeups cannot stretch the total wait past 20 s.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    MutexLock hold(&lock_);
    while (!ready()) {
      // On a timeout the predicate is checked one last time under the lock, so a change that
      // landed at the deadline still counts.
      if (!changed_.WaitUntil(&lock_, deadline)) return ready();
    }
    return true;
  }
  bool WaitForRequests(size_t n) {
    // The predicate reads requests_ while WaitFor holds lock_. The lambda is exempt from the
    // analysis because it cannot see that lock through the call.
    return WaitFor([&]() NO_THREAD_SAFETY_ANALYSIS { return requests_.size() >= n; });
  }
  // Returns a copy taken under the lock. The caller can then inspect and call replies without
  // holding lock_ while the I/O thread keeps appending.
  std::vector<Request> requests() EXCLUDES(lock_) {
    MutexLock hold(&lock_);
    return requests_;
  }
  std::vector<std::string> errors() EXCLUDES(lock_) {
    MutexLock hold(&lock_);
    return errors_;
  }
  std::vector<uint64_t> connected() EXCLUDES(lock_) {
    MutexLock hold(&lock_);
    return connected_;
  }
  std::vector<uint64_t> disconnected() EXCLUDES(lock_) {
    MutexLock hold(&lock_);
    return disconnected_;
  }

  // These members are public so that tests can read them directly inside WaitFor predicates, which
  // run with lock_ held.
  Mutex lock_;  // guards everything recorded below
  CondVar changed_;
  std::vector<Request> requests_ GUARDED_BY(lock_);
  std::vector<std::string> errors_ GUARDED_BY(lock_);
  std::vector<uint64_t> connected_ GUARDED_BY(lock_);
  std::vector<uint64_t> disconnected_ GUARDED_BY(lock_);

 private:
  // Shared by the connected and disconnected callbacks: it appends under the lock, then wakes the
  // waiters.
  void Add(std::vector<uint64_t>* to, uint64_t peer) EXCLUDES(lock_) {
    MutexLock hold(&lock_);
    to->push_back(peer);
    changed_.SignalAll();
  }
};

// Answers synchronously on the I/O thread by prefixing "echo:". The replies the tests read show
// that the transport adds the line end.
void Echo(const std::string& line, Reply reply) { reply("echo:" + line); }

// Uses EXPECT rather than ASSERT, because ASSERT cannot return a value from a helper. A failed
// Open therefore returns null, which each caller checks with ASSERT_NE.
std::unique_ptr<KivTransport> OpenOrFail(const std::string& text, KivTransportEvents events,
                                         const std::string& allowed = "") {
  KivEndpoint where;
  std::string why;
  EXPECT_EQ(ParseKivEndpoint(text, &where, &why), S_OK) << why;
  EXPECT_EQ(ParseKivAllowList(allowed, &where.allowed, &why), S_OK) << why;
  std::unique_ptr<KivTransport> transport;
  EXPECT_EQ(KivTransport::Open(where, std::move(events), &transport, &why), S_OK) << why;
  return transport;
}

TEST(KivTcpTest, SplitsLinesAcrossWritesAndKeepsReplyOrderWhenAnsweredInReverse) {
  Recorder recorder;
  // With no answer callback, every request stays unanswered until the test replies itself.
  auto transport = OpenOrFail("tcp::0", recorder.Events(nullptr));
  ASSERT_NE(transport, nullptr);
  // Port 0 lets the system pick a free port; port() reports the one actually bound.
  ASSERT_NE(transport->port(), 0);
  TcpClient client(transport->port());
  ASSERT_TRUE(client.connected());
  // Several lines in one write, CRLF and LF, a line split across writes, an
  // empty line, bytes that are not UTF-8.
  ASSERT_TRUE(client.Send("alpha\r\nbeta\nga"));
  // This write ends in CR, so the CR and its LF arrive in separate writes. "gamma" is still
  // expected without the CR.
  ASSERT_TRUE(client.Send("mma\r"));
  ASSERT_TRUE(client.Send("\n\n\xff\xfe raw\n"));
  // Traced through the writes: "alpha\r\n" gives alpha; "beta\n" gives beta; "ga", "mma\r" and
  // "\n" give gamma; the lone "\n" gives an empty line; the rest is the raw bytes.
  const std::vector<std::string> expected = {"alpha", "beta", "gamma", "", "\xff\xfe raw"};
  ASSERT_TRUE(recorder.WaitForRequests(expected.size()));
  std::vector<Recorder::Request> requests = recorder.requests();
  ASSERT_EQ(requests.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(requests[i].line, expected[i]);
    // Every line comes from the first connection of a fresh transport, which is reported as peer
    // 1.
    EXPECT_EQ(requests[i].peer, 1u);
  }
  // Answer from another thread, last request first.
  std::thread answering([&] {
    // The i-- > 0 form counts down from size-1 to 0 without wrapping the unsigned index.
    for (size_t i = requests.size(); i-- > 0;) {
      requests[i].reply("r" + std::to_string(i));
      requests[i].reply("a second reply is ignored");
      std::this_thread::sleep_for(5ms);
    }
  });
  // r0 is read first although it is answered last. The transport must hold r4 down to r1 until r0
  // exists. The 5 ms pauses give a transport that sent early replies the time to do so.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(client.ReadLine(), "r" + std::to_string(i));
  }
  answering.join();
  // The connection stays usable.
  ASSERT_TRUE(client.Send("again\n"));
  ASSERT_TRUE(recorder.WaitForRequests(expected.size() + 1));
  // The newest request is the "again" line; answering it proves the reply order still works after
  // the first batch.
  recorder.requests().back().reply("done");
  EXPECT_EQ(client.ReadLine(), "done");
}

TEST(KivTcpTest, RefusesOverLongLinesAfterAnsweringEarlierOnes) {
  struct Case {
    size_t length;
    const char* end;
    bool refused;
  };
  // A line of exactly kKivMaxLine bytes passes with either line end, so a CR before the LF is not
  // counted toward the length. One more byte is refused.
  const Case cases[] = {
      {kKivMaxLine, "\n", false},
      {kKivMaxLine, "\r\n", false},
      {kKivMaxLine + 1, "\n", true},
      {kKivMaxLine + 1, "\r\n", true},
      {3 * kKivMaxLine, "", true},  // no line end at all: refused without waiting for one
  };
  Recorder recorder;
  // One transport serves every case, each on a fresh connection, so a refusal closes only that
  // case's connection.
  auto transport = OpenOrFail("tcp::0", recorder.Events(Echo));
  ASSERT_NE(transport, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.length << " bytes, end \"" << (c.end[0] == '\r' ? "CRLF" : c.end[0] == '\n' ? "LF" : "none") << "\"");
    TcpClient client(transport->port());
    ASSERT_TRUE(client.connected());
    const std::string line(c.length, 'x');
    // In refused cases "after" is never answered: "before" is echoed, then the refusal line is
    // sent and the connection is closed.
    ASSERT_TRUE(client.Send("before\n" + line + c.end + "after\n"));
    EXPECT_EQ(client.ReadLine(), "echo:before");
    if (c.refused) {
      EXPECT_EQ(client.ReadLine(), kRefusedLine);
      EXPECT_TRUE(client.ClosedByServer());
    } else {
      EXPECT_EQ(client.ReadLine(), "echo:" + line);
      EXPECT_EQ(client.ReadLine(), "echo:after");
    }
  }
  const std::vector<std::string> errors = recorder.errors();
  // Three cases are refused and each reports exactly one error. The accepted cases report none.
  EXPECT_EQ(errors.size(), 3u);
  for (const std::string& error : errors) {
    EXPECT_NE(error.find("longer than 65536 bytes"), std::string::npos) << error;
  }
}

TEST(KivTcpTest, ServesAHundredClientsAtOnce) {
  Recorder recorder;
  auto transport = OpenOrFail("tcp::0", recorder.Events(Echo));
  ASSERT_NE(transport, nullptr);
  constexpr int kClients = 100;
  constexpr int kLines = 5;
  std::vector<std::unique_ptr<TcpClient>> clients;
  // All clients connect before any of them sends, so 100 connections are open at once.
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<TcpClient>(transport->port()));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  for (int i = 0; i < kClients; ++i) {
    std::string lines;
    for (int j = 0; j < kLines; ++j) lines += "c" + std::to_string(i) + "-" + std::to_string(j) + "\n";
    ASSERT_TRUE(clients[i]->Send(lines));
  }
  // Reads client by client. Replies to later clients wait in their socket buffers in the meantime.
  for (int i = 0; i < kClients; ++i) {
    for (int j = 0; j < kLines; ++j) {
      ASSERT_EQ(clients[i]->ReadLine(), "echo:c" + std::to_string(i) + "-" + std::to_string(j));
    }
  }
  // One id per connection, every one different.
  std::vector<uint64_t> ids = recorder.connected();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids.size(), static_cast<size_t>(kClients));
  // After sorting, std::unique returns end() only when no two adjacent ids are equal, that is,
  // when every id is distinct.
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

TEST(KivTcpTest, ReportsConnectedAndDisconnectedPeers) {
  Recorder recorder;
  auto transport = OpenOrFail("tcp::0", recorder.Events(Echo));
  ASSERT_NE(transport, nullptr);
  {
    // The first client is held in a unique_ptr so it can be closed mid-scope with reset(). The
    // second client closes when the block ends.
    auto first = std::make_unique<TcpClient>(transport->port());
    TcpClient second(transport->port());
    // Connection events arrive from the I/O thread, so the test waits for both before comparing.
    // Ids 1 and 2 follow the connect order.
    ASSERT_TRUE(recorder.WaitFor([&]() NO_THREAD_SAFETY_ANALYSIS { return recorder.connected_.size() == 2; }));
    EXPECT_EQ(recorder.connected(), (std::vector<uint64_t>{1, 2}));
    ASSERT_TRUE(second.Send("hello\n"));
    EXPECT_EQ(second.ReadLine(), "echo:hello");
    // The only request came from the second connection and carries its id, 2.
    EXPECT_EQ(recorder.requests().at(0).peer, 2u);
    first.reset();
    ASSERT_TRUE(recorder.WaitFor([&]() NO_THREAD_SAFETY_ANALYSIS { return !recorder.disconnected_.empty(); }));
    EXPECT_EQ(recorder.disconnected(), std::vector<uint64_t>{1});
  }
  // Leaving the block destroyed the second client; its disconnection is reported with id 2, after
  // id 1.
  ASSERT_TRUE(recorder.WaitFor([&]() NO_THREAD_SAFETY_ANALYSIS { return recorder.disconnected_.size() == 2; }));
  EXPECT_EQ(recorder.disconnected(), (std::vector<uint64_t>{1, 2}));
}

TEST(KivTcpTest, AnswersLinesSentBeforeThePeerClosedItsSide) {
  Recorder recorder;
  auto transport = OpenOrFail("tcp::0", recorder.Events(nullptr));
  ASSERT_NE(transport, nullptr);
  TcpClient client(transport->port());
  ASSERT_TRUE(client.Send("one\ntwo\nunfinished"));
  // Both requests are read before the half-close, so the end of stream arrives after them.
  ASSERT_TRUE(recorder.WaitForRequests(2));
  // Half-close: the peer sends nothing more but still reads its replies;
  // the text after the last LF is no request.
  client.ShutdownSend();
  std::vector<Recorder::Request> requests = recorder.requests();
  // Replies are given in reverse order, yet the client reads "1" before "2".
  requests[1].reply("2");
  requests[0].reply("1");
  EXPECT_EQ(client.ReadLine(), "1");
  EXPECT_EQ(client.ReadLine(), "2");
  // Once the last pending reply is sent, the server closes its side. The unanswered trailing
  // "unfinished" never became a request, as the final count of 2 checks.
  EXPECT_TRUE(client.ClosedByServer());
  ASSERT_TRUE(recorder.WaitFor([&]() NO_THREAD_SAFETY_ANALYSIS { return !recorder.disconnected_.empty(); }));
  EXPECT_EQ(recorder.requests().size(), 2u);
}

TEST(KivTcpTest, StopsReadingWhileTooManyRequestsAwaitReplies) {
  Recorder recorder;
  auto transport = OpenOrFail("tcp::0", recorder.Events(nullptr));
  ASSERT_NE(transport, nullptr);
  TcpClient client(transport->port());
  // The whole payload is 13890 bytes (10×2 + 90×3 + 900×4 + 2000×5). That is small enough for the
  // socket buffers to take it all, so Send returns while the transport holds lines back.
  constexpr size_t kLines = 3000;
  std::string lines;
  for (size_t i = 0; i < kLines; ++i) lines += std::to_string(i) + "\n";
  ASSERT_TRUE(client.Send(lines));
  ASSERT_TRUE(recorder.WaitForRequests(kKivMaxUnanswered));
  std::this_thread::sleep_for(200ms);  // room for a transport that would read on
  // Exactly kKivMaxUnanswered requests after the pause shows the transport stopped reading at that
  // limit.
  ASSERT_EQ(recorder.requests().size(), kKivMaxUnanswered);
  // Answering lets the held-back lines through, none lost, all in order.
  size_t answered = 0;
  while (answered < kLines) {
    // Each pass waits for at least one new request, then answers all of them. Each answer frees
    // room for the transport to read further lines.
    ASSERT_TRUE(recorder.WaitForRequests(answered + 1)) << answered;
    const std::vector<Recorder::Request> requests = recorder.requests();
    for (; answered < requests.size(); ++answered) {
      EXPECT_EQ(requests[answered].line, std::to_string(answered));
      requests[answered].reply("r" + requests[answered].line);
    }
  }
  for (size_t i = 0; i < kLines; ++i) ASSERT_EQ(client.ReadLine(), "r" + std::to_string(i));
}

TEST(KivTcpTest, ServesIpv6PeersOnABracketedAddress) {
  KivEndpoint where;
  std::string why;
  // The bracketed form carries an IPv6 address with port 0.
  ASSERT_EQ(ParseKivEndpoint("tcp:[::1]:0", &where, &why), S_OK) << why;
  // The allow list names ::1, the address the client connects from.
  ASSERT_EQ(ParseKivAllowList("::1", &where.allowed, &why), S_OK) << why;
  Recorder recorder;
  std::unique_ptr<KivTransport> transport;
  // A failed Open skips the test instead of failing it.
  if (FAILED(KivTransport::Open(where, recorder.Events(Echo), &transport, &why))) {
    GTEST_SKIP() << "no IPv6 loopback here: " << why;
  }
  TcpClient client(transport->port(), AF_INET6);
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send("over six\r\n"));
  EXPECT_EQ(client.ReadLine(), "echo:over six");
  EXPECT_TRUE(recorder.errors().empty());
}

// A datagram client with a receive timeout.
class UdpClient {
 public:
  // The socket is not connected: each Send addresses the loopback port with sendto, always from
  // this one socket.
  explicit UdpClient(uint16_t port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)), to_(Loopback(port)) {}
  ~UdpClient() { close(fd_); }
  bool Send(const std::string& data) {
    return sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to_),
                  sizeof to_) == static_cast<ssize_t>(data.size());
  }
  std::optional<std::string> Receive(std::chrono::milliseconds timeout) {
    // The timeout is set on each call, so successive Receives can wait for different times.
    SetReceiveTimeout(fd_, timeout);
    // 70000 bytes is larger than any IPv4 UDP payload (65507), so a received datagram is never
    // truncated.
    char buffer[70000];
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    // recv returns -1 on a timeout, which gives nullopt. An empty datagram gives an empty string,
    // not nullopt.
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  int fd_;
  sockaddr_in to_;
};

TEST(KivUdpTest, AnswersEachDatagramToItsSender) {
  Recorder recorder;
  // The scheme is matched regardless of case.
  auto transport = OpenOrFail("UDP::0", recorder.Events(Echo));
  ASSERT_NE(transport, nullptr);
  UdpClient client(transport->port());
  // One trailing LF or CRLF is removed from the request, and the reply gets a single LF appended.
  // A datagram without a line end is still one request. Inner LFs are kept.
  const std::pair<std::string, std::string> cases[] = {
      {"ping\n", "echo:ping\n"},
      {"ping\r\n", "echo:ping\n"},
      {"ping", "echo:ping\n"},
      {"two\nlines\n", "echo:two\nlines\n"},  // one datagram is one request
      {"\n", "echo:\n"},
  };
  for (const auto& [sent, expected] : cases) {
    ASSERT_TRUE(client.Send(sent));
    EXPECT_EQ(client.Receive(20s), expected) << sent;
  }
  std::vector<uint64_t> peers;
  for (const auto& request : recorder.requests()) peers.push_back(request.peer);
  // Each datagram gets a new peer id (1 to 5), even from the same socket. No connected event is
  // reported for UDP.
  EXPECT_EQ(peers, (std::vector<uint64_t>{1, 2, 3, 4, 5}));
  EXPECT_TRUE(recorder.connected().empty());
}

TEST(KivAllowListTest, RefusesPeersNotListedAndReportsEachAddressOnce) {
  for (const char* scheme : {"tcp", "udp"}) {
    SCOPED_TRACE(scheme);
    Recorder recorder;
    auto transport = OpenOrFail(std::string(scheme) + "::0", recorder.Events(Echo), "127.0.0.2");
    ASSERT_NE(transport, nullptr);
    // Two attempts come from the same address, and the error below is expected only once.
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (std::string(scheme) == "tcp") {
        TcpClient client(transport->port());
        client.Send("hello\n");  // may fail once the transport has closed
        // A refused TCP peer sees the connection closed with no bytes sent.
        EXPECT_TRUE(client.ClosedByServer());
      } else {
        UdpClient client(transport->port());
        ASSERT_TRUE(client.Send("hello\n"));
        // A refused UDP peer gets no reply; 300 ms is enough to tell no reply from a slow one.
        EXPECT_EQ(client.Receive(300ms), std::nullopt);
      }
    }
    // The error comes from the I/O thread, so the test waits for it before checking that the list
    // holds a single entry.
    ASSERT_TRUE(recorder.WaitFor([&]() NO_THREAD_SAFETY_ANALYSIS { return !recorder.errors_.empty(); }));
    EXPECT_EQ(recorder.errors(), std::vector<std::string>{"refused peer 127.0.0.1"});
    EXPECT_TRUE(recorder.requests().empty());
    EXPECT_TRUE(recorder.connected().empty());
  }
  // The same transports serve a listed peer.
  for (const char* scheme : {"tcp", "udp"}) {
    SCOPED_TRACE(scheme);
    Recorder recorder;
    auto transport =
        OpenOrFail(std::string(scheme) + "::0", recorder.Events(Echo), "127.0.0.2, 127.0.0.1");
    ASSERT_NE(transport, nullptr);
    if (std::string(scheme) == "tcp") {
      TcpClient client(transport->port());
      ASSERT_TRUE(client.Send("hello\n"));
      EXPECT_EQ(client.ReadLine(), "echo:hello");
    } else {
      UdpClient client(transport->port());
      ASSERT_TRUE(client.Send("hello\n"));
      EXPECT_EQ(client.Receive(20s), "echo:hello\n");
    }
    EXPECT_TRUE(recorder.errors().empty());
  }
}

TEST(KivTransportTest, StopReturnsWhilePeersStayAndRepliesArePending) {
  for (const char* endpoint : {"tcp::0", "udp::0"}) {
    SCOPED_TRACE(endpoint);
    Recorder recorder;
    auto transport = OpenOrFail(endpoint, recorder.Events(nullptr));
    ASSERT_NE(transport, nullptr);
    // Both endpoints run the same steps; the scheme prefix chooses which clients take part.
    const bool tcp = std::string(endpoint).starts_with("tcp");
    // Optional, so the TCP clients are built only in the TCP pass.
    std::optional<TcpClient> idle;     // stays connected, sends nothing
    std::optional<TcpClient> waiting;  // its request is never answered
    // Built in both passes but used to send only for UDP. In the TCP pass its Receive is never
    // called.
    UdpClient datagram(transport->port());
    if (tcp) {
      idle.emplace(transport->port());
      waiting.emplace(transport->port());
      ASSERT_TRUE(waiting->Send("pending\n"));
    } else {
      ASSERT_TRUE(datagram.Send("pending\n"));
    }
    ASSERT_TRUE(recorder.WaitForRequests(1));
    // Stop must return with an idle peer still connected and a request still unanswered, and a
    // second Stop must return too.
    RunWithHangGuard("Stop", [&] { transport->Stop(); });
    RunWithHangGuard("a second Stop", [&] { transport->Stop(); });
    // A reply after Stop, and after the transport is gone, is dropped.
    Reply late = recorder.requests().at(0).reply;
    late("too late");
    // Stop itself closed the connections (the transport still exists).
    if (tcp) {
      // Both connections are closed, including the one whose request was never answered.
      EXPECT_TRUE(idle->ClosedByServer());
      EXPECT_TRUE(waiting->ClosedByServer());
    } else {
      EXPECT_EQ(datagram.Receive(300ms), std::nullopt);
    }
    RunWithHangGuard("destroying the transport", [&] { transport.reset(); });
    // The callback outlives the transport; calling it now must not reach it.
    late("far too late");
  }
}

TEST(KivTransportTest, OpenNamesWhatFailed) {
  Recorder recorder;
  auto first = OpenOrFail("tcp::0", recorder.Events(Echo));
  ASSERT_NE(first, nullptr);
  KivEndpoint where;
  std::string why;
  // The endpoint reuses the first transport's port, so the second Open has to fail.
  ASSERT_EQ(ParseKivEndpoint("tcp::" + std::to_string(first->port()), &where, &why), S_OK);
  // Another listener on the same port: reuse_address does not allow two listeners.
  std::unique_ptr<KivTransport> second;
  const HRESULT hr = KivTransport::Open(where, recorder.Events(Echo), &second, &why);
  EXPECT_TRUE(FAILED(hr));
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(why, "cannot listen on tcp:127.0.0.1:" + std::to_string(first->port()) +
                     ": Address already in use");
}

}  // namespace
}  // namespace tavrix
