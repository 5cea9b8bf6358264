// tavrixctl against servers that never answer, in the process: with
// --timeout every kind of command (plain HTTP, the event stream, the
// WebSocket bridge) gives up with the unreachable exit code and says how long
// it waited.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "remote/client/silent_server.h"
#include "remote/client/test_server.h"
#include "tavrixctl/command_line.h"
#include "tavrixctl/console.h"

namespace tavrix::ctl {
namespace {

using remote::testing::MustReturn;

struct CtlRun {
  int code = -1;
  std::string out, err;
};

// Parses the command line as main() does and runs it.
CtlRun Ctl(std::vector<std::string> args) {
  Invocation inv;
  std::string error;
  EXPECT_TRUE(ParseCommandLine(args, &inv, &error)) << error;
  std::ostringstream out, err;
  CtlRun run;
  run.code = MustReturn("tavrixctl", [&] { return RunCommand(inv, out, err); });
  run.out = out.str();
  run.err = err.str();
  return run;
}

TEST(TavrixctlTimeoutTest, ACommandWithoutAnswerEndsAsUnreachable) {
  // Accepts the WebSocket, then answers nothing on it.
  remote::testing::TestServer bridge(
      remote::testing::TestServer::Transport::kUnix, [](remote::testing::HttpExchange&) { return false; },
      [](const nlohmann::json&, remote::testing::WsExchange&) {});
  remote::testing::SilentServer silent;
  const std::string silentSocket = silent.endpoint().socketPath;
  const std::string bridgeSocket = bridge.endpoint().socketPath;

  struct Case {
    std::vector<std::string> args;
    std::string socket;
  } cases[] = {
      {{"status"}, silentSocket},
      {{"watch", "--seconds", "30"}, silentSocket},
      {{"call", "", "Count"}, silentSocket},  // the handshake
      {{"call", "", "Count"}, bridgeSocket},  // the call
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--socket", c.socket, "--timeout", "0.2"});
    std::string line;
    for (const std::string& a : args) line += "[" + a + "]";
    SCOPED_TRACE(line);
    const CtlRun r = Ctl(args);
    EXPECT_EQ(r.code, kExitUnreachable);
    EXPECT_EQ(r.err, "tavrixctl: no answer from " + c.socket + " within 0.2 s\n");
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace tavrix::ctl
