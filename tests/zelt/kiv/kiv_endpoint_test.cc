/*
 * Checks ParseKivEndpoint and ParseKivAllowList against exact error messages. Endpoints need a
 * tcp: or udp: scheme (matched without regard to case) and a numeric IP address, with IPv6 in
 * brackets. An IPv4-mapped IPv6 address comes back as plain IPv4, and leading zeros in a port are
 * accepted. Allow lists are comma-separated with spaces trimmed. Blank text gives an empty list,
 * while empty entries and bracketed addresses are refused. On failure both parsers leave their
 * output unchanged.
 */
#include "zelt/kiv/kiv_endpoint.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

struct EndpointCase {
  const char* text;
  bool ok;
  KivProtocol protocol;
  // The field has two roles: on success it holds the expected address, on failure the exact
  // expected message.
  const char* address;  // ok: the parsed address; not ok: the expected message
  uint16_t port;
};

TEST(KivEndpointTest, ParsesGoodTextsAndNamesWhatIsWrongInBadOnes) {
  const EndpointCase cases[] = {
      {"tcp:127.0.0.1:5000", true, KivProtocol::kTcp, "127.0.0.1", 5000},
      {"TCP::5000", true, KivProtocol::kTcp, "127.0.0.1", 5000},
      {"Udp:10.1.2.3:65535", true, KivProtocol::kUdp, "10.1.2.3", 65535},
      {"udp:[::1]:0", true, KivProtocol::kUdp, "::1", 0},
      {"tcp:[::ffff:10.0.0.1]:1", true, KivProtocol::kTcp, "10.0.0.1", 1},
      {"tcp:0.0.0.0:00080", true, KivProtocol::kTcp, "0.0.0.0", 80},
      {"x:1.2.3.4:5", false, {}, "unknown scheme \"x\"; use tcp: or udp:", 0},
      {"http://1.2.3.4:5", false, {}, "unknown scheme \"http\"; use tcp: or udp:", 0},
      {"5000", false, {}, "endpoint \"5000\" has no scheme; use tcp:<addr>:<port> or udp:<addr>:<port>", 0},
      {"tcp:1.2.3.4:99999", false, {}, "port \"99999\" is not 1-65535", 0},
      {"tcp:1.2.3.4:65536", false, {}, "port \"65536\" is not 1-65535", 0},
      {"tcp:1.2.3.4:123456789012", false, {}, "port \"123456789012\" is not 1-65535", 0},
      {"tcp:1.2.3.4:5a", false, {}, "port \"5a\" is not 1-65535", 0},
      {"tcp:1.2.3.4:-1", false, {}, "port \"-1\" is not 1-65535", 0},
      {"tcp:1.2.3.4:", false, {}, "endpoint \"tcp:1.2.3.4:\" has no port", 0},
      {"tcp:1.2.3.4", false, {}, "endpoint \"tcp:1.2.3.4\" has no \":<port>\"", 0},
      {"tcp:::1:5000", false, {}, "IPv6 address \"::1\" must be in brackets, as [::1]", 0},
      {"tcp:[::1:5000", false, {}, "address \"[::1:5000\" has no closing \"]\"", 0},
      {"tcp:[::1]5000", false, {}, "endpoint \"tcp:[::1]5000\" has no \":<port>\" after the address", 0},
      {"tcp:[]:5000", false, {}, "empty address in brackets in \"tcp:[]:5000\"", 0},
      {"tcp:plc.local:5000", false, {}, "address \"plc.local\" is not a numeric IP address", 0},
      {"udp:1.2.3.256:5000", false, {}, "address \"1.2.3.256\" is not a numeric IP address", 0},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.text);
    KivEndpoint parsed;
    // Seeded with 4242 so that a failed parse can be seen to leave the port alone.
    parsed.port = 4242;
    std::string why;
    const HRESULT hr = ParseKivEndpoint(c.text, &parsed, &why);
    if (c.ok) {
      ASSERT_EQ(hr, S_OK) << why;
      EXPECT_EQ(parsed.protocol, c.protocol);
      EXPECT_EQ(parsed.address, c.address);
      EXPECT_EQ(parsed.port, c.port);
      // Parsing an endpoint never fills the allow list; that list comes only from
      // ParseKivAllowList.
      EXPECT_TRUE(parsed.allowed.empty());
    } else {
      EXPECT_EQ(hr, E_INVALIDARG);
      // The whole message is compared, not a part of it.
      EXPECT_EQ(why, c.address);
      EXPECT_EQ(parsed.port, 4242) << "a failed parse leaves the output alone";
    }
  }
}

TEST(KivEndpointTest, ParsesAllowLists) {
  struct Case {
    const char* text;
    std::vector<std::string> allowed;  // when ok
    const char* error;                 // nullptr when ok
  };
  const Case cases[] = {
      {"", {}, nullptr},
      {"   ", {}, nullptr},
      {"127.0.0.2", {"127.0.0.2"}, nullptr},
      {" 10.1.2.3 , ::1,::ffff:192.168.0.9 ", {"10.1.2.3", "::1", "192.168.0.9"}, nullptr},
      {"10.0.0.1,plc", {}, "allowed peer \"plc\" is not a numeric IP address"},
      {"10.0.0.1,,10.0.0.2", {}, "empty entry in the peer allow-list"},
      {"10.0.0.1,", {}, "empty entry in the peer allow-list"},
      {",10.0.0.1", {}, "empty entry in the peer allow-list"},
      {"[::1]", {}, "allowed peer \"[::1]\" is not a numeric IP address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Seeded with "untouched" so that a failed parse is seen to leave the vector unchanged.
    std::vector<std::string> allowed = {"untouched"};
    std::string why;
    const HRESULT hr = ParseKivAllowList(c.text, &allowed, &why);
    if (c.error == nullptr) {
      ASSERT_EQ(hr, S_OK) << why;
      EXPECT_EQ(allowed, c.allowed);
    } else {
      EXPECT_EQ(hr, E_INVALIDARG);
      EXPECT_EQ(why, c.error);
      EXPECT_EQ(allowed, std::vector<std::string>{"untouched"});
    }
  }
}

}  // namespace
}  // namespace tavrix
