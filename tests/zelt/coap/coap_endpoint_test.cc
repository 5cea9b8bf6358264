#include "zelt/coap/coap_endpoint.h"

#include <gtest/gtest.h>

namespace tavrix {
namespace {

struct GoodCase {
  const char* text;
  const char* address;
  uint16_t port;
};

TEST(CoapEndpointTest, ParsesEveryForm) {
  const GoodCase cases[] = {
      {"udp:127.0.0.1:5684", "127.0.0.1", 5684},
      {"udp::7000", "127.0.0.1", 7000},
      {"udp:", "127.0.0.1", 5683},
      {"UDP:0.0.0.0:1", "0.0.0.0", 1},
      {"udp:localhost", "localhost", 5683},
      {"udp:[::1]:6000", "::1", 6000},
      {"udp:[::]", "::", 5683},
      {"coap://127.0.0.1:5690", "127.0.0.1", 5690},
      {"coap://plc-7.local:5690/", "plc-7.local", 5690},
      {"coap://[fe80::1]", "fe80::1", 5683},
      {"coap://", "127.0.0.1", 5683},
      {"10.1.2.3:0", "10.1.2.3", 0},
      {":65535", "127.0.0.1", 65535},
      {"", "127.0.0.1", 5683},
      {"host_a", "host_a", 5683},
  };
  for (const GoodCase& c : cases) {
    SCOPED_TRACE(c.text);
    CoapEndpoint endpoint;
    std::string why;
    // ASSERT returns from the whole test, so one failing case hides every case after it.
    ASSERT_EQ(ParseCoapEndpoint(c.text, &endpoint, &why), S_OK) << why;
    EXPECT_EQ(endpoint.address, c.address);
    EXPECT_EQ(endpoint.port, c.port);
    // The canonical text reads back to the same endpoint.
    CoapEndpoint again;
    ASSERT_EQ(ParseCoapEndpoint(CoapEndpointText(endpoint), &again, &why), S_OK) << why;
    EXPECT_EQ(again.address, endpoint.address);
    EXPECT_EQ(again.port, endpoint.port);
  }
}

struct BadCase {
  const char* text;
  const char* names;  // a piece the message must hold
};

TEST(CoapEndpointTest, RefusesBadTextNamingTheFault) {
  const BadCase cases[] = {
      {"udp:127.0.0.1:", "empty port"},
      {"udp:127.0.0.1:http", "\"http\" is not a number"},
      {"udp:127.0.0.1:65536", "above 65535"},
      {"udp:127.0.0.1:99999999999", "above 65535"},
      {"udp:127.0.0.1:-1", "not a number"},
      {"udp:::1:5683", "too many \":\""},
      {"udp:[::1:5683", "without \"]\""},
      {"udp:[]:5683", "empty IPv6"},
      {"udp:[::1]5683", "after \"]\""},
      {"tcp:127.0.0.1:5683", "only UDP"},
      {"coaps://127.0.0.1", "only UDP"},
      {"coap://127.0.0.1:5683/Line1", "holds a path"},
      {"udp:a b:1", "character \" \""},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Seeded with "untouched" so that any write made by a failed parse shows up.
    CoapEndpoint endpoint{"untouched", 1};
    std::string why;
    EXPECT_EQ(ParseCoapEndpoint(c.text, &endpoint, &why), E_INVALIDARG);
    EXPECT_NE(why.find(c.names), std::string::npos) << why;
    // The message must also quote the whole input text, not just the part at fault.
    EXPECT_NE(why.find(c.text), std::string::npos) << why;
    EXPECT_EQ(endpoint.address, "untouched");
  }
}

}  // namespace
}  // namespace tavrix
