// The transport driven by an independent client, coap-client-notls.
#include "zelt/coap/coap_transport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "zelt/coap/coap_test_server.h"

namespace tavrix {
namespace {

// When this client is missing, the client-driven tests skip rather than fail.
constexpr const char* kClient = "/usr/bin/coap-client-notls";

bool HaveClient() { return access(kClient, X_OK) == 0; }

// Runs the client (arguments already quoted for the shell) and returns what
// it printed: the response payload.
std::string RunClient(const std::string& args) {
  // Every run adds -B 3 before the case's own arguments. stderr is discarded, so only what the
  // client printed comes back.
  const std::string command = std::string(kClient).append(" -B 3 ").append(args).append(" 2>/dev/null");
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // The marker string matches no expected payload, so the case fails visibly.
  if (pipe == nullptr) return "<popen failed>";
  char buffer[512];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

// The port is the one the transport reported after Open, because the server binds port 0.
std::string Uri(const CoapTestServer& server, const std::string& path) {
  return "coap://127.0.0.1:" + std::to_string(server.port()) + path;
}

class CoapTransportClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HaveClient()) GTEST_SKIP() << kClient << " is not installed (package libcoap3-bin)";
  }
};

// code is the method code the handler should see: GET 1, POST 2, PUT 3, DELETE 4.
struct ClientCase {
  const char* name;
  Answering answering;
  const char* args;  // before the URI
  const char* path;
  uint16_t code;
  const char* delivered_path;
  const char* delivered_payload;
};

TEST_F(CoapTransportClientTest, RequestsReachTheHandlerAndTheReplyComesBack) {
  const ClientCase cases[] = {
      {"get", Answering::kAtOnce, "-m get", "/Line1/Temp", 1, "/Line1/Temp", ""},
      {"put", Answering::kAtOnce, "-m put -e '3,5'", "/Line1/Set", 3, "/Line1/Set", "3,5"},
      {"non-confirmable get", Answering::kAtOnce, "-N -m get", "/a", 1, "/a", ""},
      {"get answered later", Answering::kLater, "-m get", "/Line1/Temp", 1, "/Line1/Temp", ""},
      {"put answered later", Answering::kLater, "-m put -e 'x y'", "/c/i", 3, "/c/i", "x y"},
      {"non-confirmable answered later", Answering::kLater, "-N -m get", "/n", 1, "/n", ""},
      {"root path", Answering::kAtOnce, "-m get", "/", 1, "/", ""},
      {"percent-decoded segment", Answering::kAtOnce, "-m get", "/Line%201/a%2Fb", 1, "/Line 1/a/b", ""},
      {"delete", Answering::kAtOnce, "-m delete", "/x", 4, "/x", ""},
  };
  for (const ClientCase& c : cases) {
    SCOPED_TRACE(c.name);
    CoapTestServer server(c.answering, CoapCode(2, 5), "21.5");
    ASSERT_NO_FATAL_FAILURE(server.Open());
    const std::string printed = RunClient(std::string(c.args) + " '" + Uri(server, c.path) + "'");
    // Only the first four characters are compared, since the client may print more after the
    // payload.
    EXPECT_EQ(printed.substr(0, 4), "21.5") << printed;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, c.code);
    EXPECT_EQ(requests[0].path, c.delivered_path);
    EXPECT_EQ(requests[0].payload, c.delivered_payload);
  }
}

// The handler keeps the reply and never calls it, so the client prints nothing.
TEST_F(CoapTransportClientTest, AnUnansweredMethodGetsNoResponse) {
  CoapTestServer server(Answering::kNever);
  ASSERT_NO_FATAL_FAILURE(server.Open());
  EXPECT_EQ(RunClient("-B 1 -m post -e 1 '" + Uri(server, "/Line1/Temp") + "'"), "");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);  // the retransmissions of the client did not reach it again
  EXPECT_EQ(requests[0].code, 2);
  EXPECT_EQ(requests[0].payload, "1");
}

TEST_F(CoapTransportClientTest, LargePayloadsTravelWholeBothWays) {
  CoapTestServer server(Answering::kLater, CoapCode(2, 4), "echo");
  ASSERT_NO_FATAL_FAILURE(server.Open());
  std::string big;
  // The payload is "0,1,...,499,": 10 + 180 + 1200 digits plus 500 commas, 1890 bytes in all. The
  // echo handler returns it whole.
  for (int i = 0; i < 500; ++i) big.append(std::to_string(i)).append(",");
  const std::string printed = RunClient("-m put -e '" + big + "' '" + Uri(server, "/big") + "'");
  EXPECT_EQ(printed.substr(0, big.size()), big);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].payload, big);
}

TEST(CoapTransportTest, OpenFailsClearly) {
  CoapTestServer first(Answering::kAtOnce);
  ASSERT_NO_FATAL_FAILURE(first.Open());
  struct Case {
    CoapEndpoint where;
    const char* names;
  } cases[] = {
      {{"127.0.0.1", first.port()}, "cannot bind"},    // in use
      {{"192.0.2.1", 0}, "cannot bind"},               // not an address of this host
      {{"no-such-host.invalid", 0}, "does not resolve"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where.address);
    std::unique_ptr<CoapTransport> transport;
    std::string why;
    EXPECT_TRUE(FAILED(CoapTransport::Open(c.where, [](CoapRequest, CoapReply) {}, &transport, &why)));
    // A failed Open leaves the output pointer null and names the cause in the message.
    EXPECT_EQ(transport, nullptr);
    EXPECT_NE(why.find(c.names), std::string::npos) << why;
  }
}

TEST(CoapTransportTest, StopWithRequestsPendingReturnsAndLateRepliesAreDropped) {
  if (!HaveClient()) GTEST_SKIP() << kClient << " is not installed (package libcoap3-bin)";
  CoapTestServer server(Answering::kNever);
  ASSERT_NO_FATAL_FAILURE(server.Open());
  // One confirmable and one non-confirmable (-N) request, both left unanswered.
  RunClient("-B 1 -m get '" + Uri(server, "/a") + "'");
  RunClient("-B 1 -N -m get '" + Uri(server, "/b") + "'");
  ASSERT_EQ(server.requests().size(), 2u);
  server.transport().Stop();
  server.transport().Stop();  // idempotent
  // The kept replies are called after Stop; the test expects these calls to return.
  for (CoapReply& reply : server.TakeKeptReplies()) reply(CoapCode(2, 5), "too late");
}

}  // namespace
}  // namespace tavrix
