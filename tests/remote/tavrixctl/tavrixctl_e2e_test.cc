// tavrixctl as a user runs it: against the real server on a simulated
// controller (over its Unix socket, and over TCP with a token), and without
// a server at all.
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/sim_project.h"
#include "e2e/tavrix_process.h"

namespace {

using nlohmann::json;
using tavrix::e2e::ReadFile;
using tavrix::e2e::SimProject;
using tavrix::e2e::WriteFile;

// Result of one tavrixctl run; code stays -1 and out and err stay empty when the spawn fails or
// the run is killed at the deadline.
struct CtlRun {
  int code = -1;
  std::string out;
  std::string err;
};

// Runs tavrixctl with `args` in an environment without Tavrix variables;
// killed after 60 s (then code -1).
CtlRun Ctl(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  // Copies the caller's environment, leaving out every variable whose name starts with TAVRIX_, so
  // the outer shell's settings cannot steer the run.
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string(*e).rfind("TAVRIX_", 0) != 0) env.emplace_back(*e);
  }
  // Points the registry at a file in the test directory; this helper never creates it.
  env.push_back("TAVRIX_REGISTRY=" + (dir / "no-settings.reg").string());
  std::vector<char*> envp;
  // The char pointers point into env and argStore, so neither vector may change size after this
  // point, and both must outlive posix_spawn.
  for (std::string& v : env) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<std::string> argStore{TAVRIXCTL_BIN};
  argStore.insert(argStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argStore) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Every call uses the same two files in dir and truncates them on open, so two Ctl calls on one
  // directory must not overlap; they are read only after the child exits.
  const auto out = dir / "ctl.out";
  const auto err = dir / "ctl.err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  CtlRun run;
  // posix_spawn reports failure as a nonzero error number, not -1; setting pid to -1 makes the
  // next check return run with code -1.
  if (posix_spawn(&pid, TAVRIXCTL_BIN, &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  if (pid <= 0) return run;
  // Polls every 5 ms with WNOHANG instead of blocking, so a hung tavrixctl cannot stall the test
  // past 60 s.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) != pid) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The child is reaped after SIGKILL so no zombie is left; run still carries code -1 and
      // empty output.
      return run;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A death by signal is mapped shell-style, e.g. SIGSEGV (11) gives 139, so it never collides
  // with a normal exit code below 128.
  run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  return run;
}

// Formats a run for failure messages; out is appended as-is, so "stderr:" directly follows the
// last output line.
std::string Show(const CtlRun& r) { return "exit " + std::to_string(r.code) + "\nstdout:\n" + r.out + "stderr:\n" + r.err; }

// getline drops each '\n' and a trailing newline yields no empty last line: "a\nb\n" gives 2
// lines, "" gives 0.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A loopback port nobody listens on at the moment.
int FreePort() {
  // Binding to port 0 lets the kernel choose a port, which getsockname reads back; after close
  // another process could take it before the test uses it.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

// Fixture that starts the real server through TavrixProcessTest and drives it with tavrixctl over
// its socket.
class TavrixctlTest : public tavrix::e2e::TavrixProcessTest {
 protected:
  // The server on one simulated controller, Line1, sampling every 100 ms: a
  // counter (read-only, recorded in the history, an event on every change)
  // and a plain cell that keeps what is written. Extra settings lines go to the settings file.
  void StartServer(const std::string& extraSettings = "") {
    // The history database must exist with its schema before the server starts, because the
    // project points at it.
    const std::string db = (dir_ / "history.db").string();
    sqlite3* handle = nullptr;
    ASSERT_EQ(sqlite3_open(db.c_str(), &handle), SQLITE_OK);
    // The handle is closed before rc is asserted so a failing schema does not leak it; ASSERT here
    // returns only from StartServer, which is why callers check HasFatalFailure.
    const int rc = sqlite3_exec(handle, ReadFile(TAVRIX_HISTORY_SCHEMA).c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(handle);
    ASSERT_EQ(rc, SQLITE_OK);
    // Count has its on-change event enabled, which the watch test depends on; Setpoint is the
    // writable cell.
    WriteFile(dir_ / "project.xml",
              SimProject("Line1", 100, "",
                         {{"Count", "counter:0:1", "          <m_bOnChangeEvent>True</m_bOnChangeEvent>\n"},
                          {"Setpoint", "Setpoint", ""}},
                         db));
    socket_ = (dir_ / "tavrix.sock").string();
    // The RpcSocket line comes first; extraSettings are appended after it, e.g. the TCP listen
    // address and token.
    WriteFile(settings_, SettingsText((dir_ / "project.xml").string(),
                                      "\"RpcSocket\"=\"" + socket_ + "\"\n" + extraSettings));
    // The -RegServer run must finish with exit 0 before the serving run is spawned.
    Spawn({"-RegServer"});
    ASSERT_EQ(Wait(), 0) << Stderr();
    Spawn({}, {"IOTAPPTEMP=" + dir_.string(), "QUORVELSHARE=" + dir_.string()});
    // A started sampling loop does not mean the socket answers yet, so readiness is then polled
    // with status, up to 30 s in 50 ms steps.
    ASSERT_TRUE(WaitForLog("TavrixController[Line1] : Sampling Started.")) << ReadFile(log_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Ctl(dir_, {"status", "--socket", socket_}).code != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << ReadFile(log_) << Stderr();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // tavrixctl over the server's socket.
  CtlRun Local(std::vector<std::string> args) {
    // --socket is put before the caller's arguments, which relies on the parser taking global
    // options ahead of the command.
    args.insert(args.begin(), {"--socket", socket_});
    return Ctl(dir_, args);
  }

  // Empty until StartServer sets it; Local needs it set.
  std::string socket_;
};

TEST_F(TavrixctlTest, ReadsWritesAndCallsThroughTheServer) {
  StartServer();
  // StartServer's ASSERTs only leave the helper, so the test must stop here itself.
  if (HasFatalFailure()) return;

  CtlRun r = Local({"controllers"});
  ASSERT_EQ(r.code, 0) << Show(r);
  auto lines = Lines(r.out);
  // Plain output is a table: a header row starting "NAME " and one row for the single controller.
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].rfind("NAME ", 0), 0u) << r.out;
  EXPECT_EQ(lines[1].rfind("Line1 ", 0), 0u) << r.out;

  r = Local({"controllers", "--json"});
  ASSERT_EQ(r.code, 0) << Show(r);
  // Parsing without exceptions yields a discarded value on bad output, so the is_array check fails
  // instead of the test throwing.
  json list = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(list.is_array()) << r.out;
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Line1");

  r = Local({"status", "--json"});
  ASSERT_EQ(r.code, 0) << Show(r);
  EXPECT_EQ(json::parse(r.out, nullptr, false).value("controllers", -1), 1) << r.out;

  // Values written and read back: JSON values, a typed one, a plain text. A
  // read gives the value of the last cycle, so the written one shows within
  // a cycle or two.
  struct Write {
    std::string value;
    std::string shown;     // get
    json sent;             // get --json's "value"
  } writes[] = {
      {"42", "42", 42},
      {"-2.5", "-2.5", -2.5},
      {R"({"$vt":17,"text":"5"})", "5", {{"$vt", 17}, {"text", "5"}}},
      {"hello world", "hello world", "hello world"},
      {"true", "True", true},
  };
  // Each set prints nothing; get is then polled for up to 10 s until the text matches, since reads
  // return the last sampled cycle.
  for (const Write& w : writes) {
    SCOPED_TRACE(w.value);
    r = Local({"set", "Line1", "Setpoint", w.value});
    ASSERT_EQ(r.code, 0) << Show(r);
    EXPECT_EQ(r.out, "");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      r = Local({"get", "Line1", "Setpoint"});
      ASSERT_EQ(r.code, 0) << Show(r);
    } while (r.out != w.shown + "\n" && std::chrono::steady_clock::now() < deadline);
    EXPECT_EQ(r.out, w.shown + "\n");
    // --json before the command checks the raw JSON value, which keeps typed forms such as the $vt
    // object that plain get prints only as "5".
    r = Local({"--json", "get", "Line1", "Setpoint"});
    ASSERT_EQ(r.code, 0) << Show(r);
    EXPECT_EQ(json::parse(r.out, nullptr, false)["value"], w.sent) << r.out;
  }

  // After the loop Setpoint last holds true, shown as True; "Setpoint  True" assumes Setpoint is
  // the widest name, padded by the table's two-space gap.
  r = Local({"items", "Line1"});
  ASSERT_EQ(r.code, 0) << Show(r);
  EXPECT_NE(r.out.find("\nCount "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nSetpoint  True"), std::string::npos) << r.out;

  // Refusals name the result code and exit with 1.
  struct Refusal {
    std::vector<std::string> args;
    // Only a prefix up to "0x" is checked, since the result code that follows comes from the
    // server.
    std::string says;
  } refusals[] = {
      {{"set", "Line1", "Count", "5"}, "tavrixctl: the server refused: 0x"},
      {{"get", "Line1", "Nope"}, "tavrixctl: the server refused: 0x"},
      {{"items", "Nope"}, "tavrixctl: the server refused: 0x"},
      {{"exec", "NoSuchCommand"}, "tavrixctl: the server refused: 0x"},
      {{"call", "Line1", "NoSuchMember"}, "tavrixctl: the server refused: 0x"},
      {{"call", "Nope/Count", "Value"}, "tavrixctl: the server refused: 0x"},
      {{"watch", "Nope", "--seconds", "1"}, "tavrixctl: the server refused: 0x"},
  };
  for (const Refusal& f : refusals) {
    // Every refusal row has at least two arguments, so args[1] is always valid here.
    SCOPED_TRACE(f.args[0] + " " + f.args[1]);
    r = Local(f.args);
    EXPECT_EQ(r.code, 1) << Show(r);
    EXPECT_EQ(r.err.rfind(f.says, 0), 0u) << Show(r);
  }

  r = Local({"exec", "GetCurrentTime"});  // the engine's millisecond count
  ASSERT_EQ(r.code, 0) << Show(r);
  ASSERT_GE(r.out.size(), 2u) << r.out;
  // Output must be digits then one newline: the first non-digit is the '\n' at the last index, and
  // the size of at least 2 guarantees one digit.
  EXPECT_EQ(r.out.find_first_not_of("0123456789"), r.out.size() - 1) << r.out;

  // The WebSocket bridge: the engine's member, a controller's, an item's.
  struct Call {
    std::vector<std::string> args;
    std::string out;
  } calls[] = {
      {{"call", "", "Count"}, "1\n"},
      {{"call", "Line1", "Name"}, "Line1\n"},
      {{"call", "Line1/Setpoint", "Value"}, "True\n"},
      {{"call", "Line1", "Item", "Setpoint"}, "<ITavrixItem object>\n"},
      {{"--json", "call", "Line1/Setpoint", "Name"}, "\"Setpoint\"\n"},
  };
  for (const Call& c : calls) {
    // For the --json row args[1] is "call" and args[2] the path, which still makes a distinct
    // trace.
    SCOPED_TRACE(c.args[1] + " " + c.args[2]);
    r = Local(c.args);
    EXPECT_EQ(r.code, 0) << Show(r);
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(TavrixctlTest, WatchesEventsAndReadsHistory) {
  StartServer();
  if (HasFatalFailure()) return;

  const auto start = std::chrono::steady_clock::now();
  CtlRun r = Local({"watch", "Line1", "--seconds", "2"});
  // Watch must run for the full requested time before exiting 0.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ASSERT_EQ(r.code, 0) << Show(r);
  const auto lines = Lines(r.out);
  // Count changes every 100 ms, so 2 s should give far more than three lines; each one must be a
  // Count change of Line1.
  ASSERT_GE(lines.size(), 3u) << r.out;  // a change of Count every 100 ms
  for (const std::string& line : lines) {
    if (line.rfind("Line1: Count = ", 0) == 0) continue;
    ADD_FAILURE() << "unexpected line: " << line << "\n" << r.out;
  }

  // Without a controller the watch covers all of them; with --json each line is one event object.
  r = Local({"--json", "watch", "--seconds", "1"});
  ASSERT_EQ(r.code, 0) << Show(r);
  ASSERT_FALSE(r.out.empty());
  for (const std::string& line : Lines(r.out)) {
    const json event = json::parse(line, nullptr, false);
    ASSERT_TRUE(event.is_object()) << line;
    EXPECT_EQ(event["event"], "OnChangeItem") << line;
    EXPECT_EQ(event["data"]["controller"], "Line1") << line;
  }

  r = Local({"history", "Line1", "Count", "--limit", "5"});
  ASSERT_EQ(r.code, 0) << Show(r);
  const auto rows = Lines(r.out);
  ASSERT_GE(rows.size(), 2u) << r.out;
  // --limit 5 allows a header row plus 1 to 5 data rows, so 2 to 6 lines.
  EXPECT_LE(rows.size(), 6u) << r.out;
  EXPECT_EQ(rows[0].rfind("TIME ", 0), 0u) << r.out;

  r = Local({"--json", "history", "Line1", "Count", "--from", "2000-01-01 00:00:00"});
  ASSERT_EQ(r.code, 0) << Show(r);
  const json body = json::parse(r.out, nullptr, false);
  ASSERT_TRUE(body.contains("rows")) << r.out;
  EXPECT_GE(body["rows"].size(), 1u) << r.out;

  // An unreadable --from text fails with exit 1, not the usage exit 2 seen in the serverless test.
  r = Local({"history", "Line1", "Count", "--from", "yesterday"});
  EXPECT_EQ(r.code, 1) << Show(r);
}

TEST_F(TavrixctlTest, TcpNeedsTheToken) {
  const std::string url = "http://127.0.0.1:" + std::to_string(FreePort());
  StartServer("\"RpcListen\"=\"" + url.substr(7) + "\"\n\"RpcToken\"=\"s3cret-token\"\n");
  if (HasFatalFailure()) return;

  CtlRun r = Ctl(dir_, {"status", "--url", url, "--token", "s3cret-token"});
  EXPECT_EQ(r.code, 0) << Show(r);
  r = Ctl(dir_, {"call", "Line1", "Name", "--url", url, "--token", "s3cret-token"});
  EXPECT_EQ(r.code, 0) << Show(r);
  EXPECT_EQ(r.out, "Line1\n");
  // Each command is run with a wrong token and must exit 1 with the exact HTTP 401 message.
  for (const char* command : {"status", "watch", "call"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "--url", url, "--token", "wrong"};
    // call needs its controller and member right after the command name.
    if (std::string(command) == "call") args.insert(args.begin() + 1, {"Line1", "Name"});
    r = Ctl(dir_, args);
    EXPECT_EQ(r.code, 1) << Show(r);
    EXPECT_EQ(r.err, "tavrixctl: the server refused: the token is wrong or missing (HTTP 401)\n");
  }
}

// No server is needed to see bad usage and an unreachable server.
TEST(TavrixctlWithoutServerTest, UsageAndUnreachable) {
  // The directory is named after the process id so parallel runs do not share the ctl.out and
  // ctl.err files.
  const auto dir = std::filesystem::temp_directory_path() / ("tavrixctl_e2e_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // A socket path that is never created, to make every server command unreachable.
  const std::string missing = (dir / "none.sock").string();

  struct Case {
    std::vector<std::string> args;
    int code;
    std::string err;  // the first line of standard error
  } cases[] = {
      {{}, 2, "tavrixctl: no command given"},
      {{"stauts"}, 2, "tavrixctl: unknown command \"stauts\""},
      {{"get", "Line1"}, 2, "tavrixctl: get needs <controller> <item>"},
      {{"get", "a", "b", "--bogus"}, 2, "tavrixctl: unknown option --bogus"},
      {{"watch", "--seconds", "soon", "--socket", missing}, 2,
       "tavrixctl: --seconds needs a whole number of seconds from 1, not \"soon\""},
      {{"set", "a", "b", R"({"$vt":"x"})", "--socket", missing}, 2, "tavrixctl: the value {\"$vt\":\"x\"}"},
      {{"exec", "Start", "now", "--socket", missing}, 2, "tavrixctl: an engine command takes no parameter"},
      {{"call", "a/b/c", "Value", "--socket", missing}, 2,
       "tavrixctl: the path \"a/b/c\" has more than a controller and an item"},
      {{"status", "--socket", missing}, 3,
       "tavrixctl: the server is not running at " + missing + " (cannot connect: No such file or directory)"},
      {{"call", "", "Count", "--socket", missing}, 3, "tavrixctl: the server is not running at " + missing},
      {{"watch", "--socket", missing}, 3, "tavrixctl: the server is not running at " + missing},
      {{"controllers", "--url", "http://127.0.0.1:" + std::to_string(FreePort())}, 3,
       "tavrixctl: the server is not running at http://127.0.0.1:"},
  };
  // Exit 2 means a usage error and exit 3 an unreachable server; stdout stays empty in both cases.
  for (const Case& c : cases) {
    std::string line;
    // Arguments are bracketed so empty ones such as "" remain visible in the trace.
    for (const std::string& a : c.args) line += "[" + a + "]";
    SCOPED_TRACE(line);
    const CtlRun r = Ctl(dir, c.args);
    EXPECT_EQ(r.code, c.code) << Show(r);
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << Show(r);
    EXPECT_EQ(r.out, "");
    if (c.code == 2) {
      // Every usage error is followed by a usage text on stderr after the first line.
      EXPECT_NE(r.err.find("\nusage: tavrixctl "), std::string::npos) << r.err;
    }
  }

  // --help on its own or after a command prints usage on stdout and exits 0, even without a
  // server.
  for (const std::vector<std::string>& help : {std::vector<std::string>{"--help"},
                                               std::vector<std::string>{"history", "--help"}}) {
    const CtlRun r = Ctl(dir, help);
    EXPECT_EQ(r.code, 0) << Show(r);
    EXPECT_EQ(r.out.rfind("usage: tavrixctl", 0), 0u) << r.out;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
