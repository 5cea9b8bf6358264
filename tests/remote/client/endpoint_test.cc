// Where the client connects: options, then environment, then the settings
// file, then the default socket; and the url forms it accepts.
#include "remote/client/endpoint.h"

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tavrix::remote {
namespace {

// Gives each test a private settings file and an environment holding only the variables it sets.
class ResolveEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("tavrix_endpoint_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    settings_ = (dir_ / "tavrix.reg").string();
    // Values present before the test are saved, then every variable in kVars is cleared; TearDown
    // clears them again and restores the saved ones.
    for (const char* name : kVars) {
      if (const char* v = getenv(name)) saved_.emplace_back(name, v);
      unsetenv(name);
    }
    setenv("TAVRIX_REGISTRY", settings_.c_str(), 1);
  }
  void TearDown() override {
    for (const char* name : kVars) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    std::filesystem::remove_all(dir_);
  }
  void WriteSettings(const std::string& socket) {
    // Writes a registry export whose RpcSocket value is the socket path, the form in which the
    // settings file is read.
    std::ofstream(settings_) << "Windows Registry Editor Version 5.00\n\n"
                                "[HKEY_CLASSES_ROOT\\SoftWare\\Tavrix]\n"
                                "\"RpcSocket\"=\"" << socket << "\"\n";
  }

  static constexpr const char* kVars[] = {"TAVRIX_SOCKET", "TAVRIX_URL", "TAVRIX_TOKEN",
                                          "TAVRIX_REGISTRY"};
  std::filesystem::path dir_;
  std::string settings_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(ResolveEndpointTest, TheFirstPlaceThatNamesOneWins) {
  struct Case {
    const char* what;
    std::string socketOption, urlOption, tokenOption;
    const char* envSocket;
    const char* envUrl;
    const char* envToken;
    const char* settingsSocket;
    std::string socket, url, token;
  } cases[] = {
      {"nothing anywhere", "", "", "", nullptr, nullptr, nullptr, nullptr, kDefaultRpcSocket, "", ""},
      {"settings file", "", "", "", nullptr, nullptr, nullptr, "/srv/s.sock", "/srv/s.sock", "", ""},
      {"environment socket over settings", "", "", "", "/env.sock", nullptr, nullptr, "/srv/s.sock",
       "/env.sock", "", ""},
      {"environment url over environment socket", "", "", "", "/env.sock", "http://127.0.0.1:1",
       "tok", nullptr, "", "http://127.0.0.1:1", "tok"},
      {"socket option over environment url", "/opt.sock", "", "", nullptr, "http://127.0.0.1:1",
       nullptr, nullptr, "/opt.sock", "", ""},
      {"url option over socket option", "/opt.sock", "http://127.0.0.1:2", "t2", "/env.sock", nullptr,
       "tok", nullptr, "", "http://127.0.0.1:2", "t2"},
      {"token from the environment with a url option", "", "http://127.0.0.1:2", "", nullptr, nullptr,
       "tok", nullptr, "", "http://127.0.0.1:2", "tok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture is set up once for all cases, so each case first clears the variables it may set
    // and removes the previous settings file; TAVRIX_REGISTRY stays.
    for (const char* name : {"TAVRIX_SOCKET", "TAVRIX_URL", "TAVRIX_TOKEN"}) unsetenv(name);
    std::filesystem::remove(settings_);
    if (c.envSocket) setenv("TAVRIX_SOCKET", c.envSocket, 1);
    if (c.envUrl) setenv("TAVRIX_URL", c.envUrl, 1);
    if (c.envToken) setenv("TAVRIX_TOKEN", c.envToken, 1);
    if (c.settingsSocket) WriteSettings(c.settingsSocket);
    // Empty options count as unset. A url from any place leaves the socket path empty, as when
    // TAVRIX_SOCKET is also set, and the token may come from another place than the url.
    const Endpoint e = ResolveEndpoint(c.socketOption, c.urlOption, c.tokenOption);
    EXPECT_EQ(e.socketPath, c.socket);
    EXPECT_EQ(e.url, c.url);
    EXPECT_EQ(e.token, c.token);
  }
}

TEST_F(ResolveEndpointTest, ABrokenSettingsFileIsPassedOver) {
  // dword:zz is not a readable value, so resolution falls through to the default socket.
  std::ofstream(settings_) << "[HKEY_CLASSES_ROOT\\SoftWare\\Tavrix]\n\"RpcSocket\"=dword:zz\n";
  EXPECT_EQ(ResolveEndpoint("", "", "").socketPath, kDefaultRpcSocket);
}

TEST(ParseHttpUrlTest, Forms) {
  // A url without a port gets 80, brackets around an IPv6 host are removed, and a trailing / is
  // allowed but any longer path is refused.
  struct Case {
    std::string url;
    bool ok;
    std::string host, port, why;
  } cases[] = {
      {"http://127.0.0.1:8470", true, "127.0.0.1", "8470", ""},
      {"http://localhost:8470/", true, "localhost", "8470", ""},
      {"http://example", true, "example", "80", ""},
      {"http://[::1]:9000", true, "::1", "9000", ""},
      {"https://127.0.0.1:8470", false, "", "", "does not start with http://"},
      {"127.0.0.1:8470", false, "", "", "does not start with http://"},
      {"http://:8470", false, "", "", "has no host"},
      {"http://h:0", false, "", "", "port"},
      {"http://h:70000", false, "", "", "port"},
      {"http://h:80x", false, "", "", "port"},
      {"http://h:", false, "", "", "empty port"},
      {"http://h:1/api", false, "", "", "more than a host and a port"},
      {"http://[::1", false, "", "", "unclosed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HostPort hp;
    std::string why;
    // On failure why must contain both the reason and the url itself.
    ASSERT_EQ(ParseHttpUrl(c.url, &hp, &why), c.ok) << why;
    if (c.ok) {
      EXPECT_EQ(hp.host, c.host);
      EXPECT_EQ(hp.port, c.port);
    } else {
      EXPECT_NE(why.find(c.why), std::string::npos) << why;
      EXPECT_NE(why.find(c.url), std::string::npos) << why;
    }
  }
}

}  // namespace
}  // namespace tavrix::remote
