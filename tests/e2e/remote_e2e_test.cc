// The real tavrix executable reached as its users reach it: curl on the Unix
// socket lists the controllers, reads and writes an item, runs an engine
// command, follows the event stream and reads the history; a second server
// on the same socket refuses to start, and the socket file goes with the
// server.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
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

struct CurlResult {
  int exitCode = -1;
  std::string out;
};

// Runs curl with `args` (already quoted for the shell) on the server's socket.
CurlResult Curl(const std::string& socket, const std::string& args) {
  const std::string command = "curl -sS --unix-socket '" + socket + "' " + args + " 2>&1";
  CurlResult r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return r;
  char chunk[4096];
  size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) r.out.append(chunk, n);
  const int status = ::pclose(pipe);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

class RemoteProcessTest : public tavrix::e2e::TavrixProcessTest {
 protected:
  std::string socket() const { return (dir_ / "run" / "tavrix.sock").string(); }
  std::string database() const { return (dir_ / "history.db").string(); }

  void CreateDatabase() {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, ReadFile(TAVRIX_HISTORY_SCHEMA).c_str(), nullptr, nullptr,
                                &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }

  // Registers and starts the server on a simulated press whose counter
  // announces its changes and goes to the history, and a cell to write.
  void StartServer() {
    CreateDatabase();
    WriteFile(dir_ / "project.xml",
              SimProject("Press", 20, "",
                         {{"Strokes", "counter:0:1", "<m_bOnChangeEvent>True</m_bOnChangeEvent>\n"},
                          {"Setpoint", "setpoint", ""}},
                         database()));
    WriteFile(settings_, SettingsText((dir_ / "project.xml").string(),
                                      "\"RpcSocket\"=\"" + socket() + "\"\n"));
    Spawn({"-RegServer"});
    ASSERT_EQ(Wait(), 0) << Stderr();
    Spawn({}, {"IOTAPPTEMP=" + dir_.string(), "QUORVELSHARE=" + dir_.string()});
    ASSERT_TRUE(WaitForLog("RemoteServer : Listening on " + socket())) << ReadFile(log_);
    ASSERT_TRUE(WaitForLog("TavrixController[Press] : Sampling Started.")) << ReadFile(log_);
  }

  json Get(const std::string& target) {
    const CurlResult r = Curl(socket(), "'http://tavrix" + target + "'");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return json::parse(r.out, nullptr, false);
  }
  json Send(const std::string& method, const std::string& target, const json& body) {
    const CurlResult r =
        Curl(socket(), "-X " + method + " -H 'Content-Type: application/json' -d '" + body.dump() +
                           "' 'http://tavrix" + target + "'");
    EXPECT_EQ(r.exitCode, 0) << r.out;
    return json::parse(r.out, nullptr, false);
  }
};

template <typename F>
bool WaitUntil(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST_F(RemoteProcessTest, CurlOnTheSocketReachesTheRunningServer) {
  StartServer();
  if (HasFatalFailure()) return;
  struct stat st{};
  ASSERT_EQ(::stat(socket().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0660u);

  const json controllers = Get("/api/controllers");
  ASSERT_TRUE(controllers.is_array()) << controllers.dump();
  ASSERT_EQ(controllers.size(), 1u);
  EXPECT_EQ(controllers[0]["name"], "Press");
  EXPECT_EQ(controllers[0]["stateName"], "tvCtrlThreadActive");

  // The counter counts; the cell takes a written value.
  ASSERT_TRUE(WaitUntil([&] {
    const json strokes = Get("/api/controllers/Press/items/Strokes");
    return strokes["value"].is_number_integer() && strokes["value"].get<int>() > 2;
  }));
  const json put = Send("PUT", "/api/controllers/Press/items/Setpoint", {{"value", 17.5}});
  EXPECT_EQ(put["result"]["code"], 0) << put.dump();
  EXPECT_TRUE(
      WaitUntil([&] { return Get("/api/controllers/Press/items/Setpoint")["value"] == 17.5; }));

  // An engine command.
  const json now = Send("POST", "/api/execute", {{"command", "GetCurrentTime"}});
  EXPECT_TRUE(now["result"].contains("$vt")) << now.dump();

  // Two seconds of the event stream: the counter's changes, in order.
  const CurlResult stream = Curl(socket(), "-N --max-time 2 'http://tavrix/api/events'");
  EXPECT_EQ(stream.exitCode, 28) << stream.out;  // curl's "time limit reached"
  std::vector<int> counts;
  for (size_t at = stream.out.find("data: "); at != std::string::npos;
       at = stream.out.find("data: ", at + 1)) {
    const json data = json::parse(stream.out.substr(at + 6, stream.out.find('\n', at) - at - 6),
                                  nullptr, false);
    if (data.is_object() && data["args"][0]["name"] == "Strokes") {
      counts.push_back(data["args"][0]["value"].get<int>());
    }
  }
  ASSERT_GE(counts.size(), 10u) << stream.out;
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_EQ(counts[i], counts[i - 1] + 1);

  // The history of the counter: its values, oldest first.
  const json history = Get("/api/history?controller=Press&item=Strokes&limit=5");
  ASSERT_TRUE(history["rows"].is_array()) << history.dump();
  ASSERT_EQ(history["rows"].size(), 5u) << history.dump();
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(history["rows"][i]["value"], i) << history.dump();
    EXPECT_EQ(history["rows"][i]["time"].get<std::string>().size(), 26u) << history.dump();
  }

  // /metrics in the text format.
  const CurlResult metrics = Curl(socket(), "'http://tavrix/metrics'");
  EXPECT_NE(metrics.out.find("tavrix_controller_state{controller=\"Press\"} 1\n"),
            std::string::npos)
      << metrics.out;
  EXPECT_NE(metrics.out.find("\ntavrix_history_rows_total "), std::string::npos) << metrics.out;

  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(Wait(), 0) << Stderr();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(socket())));
}

TEST_F(RemoteProcessTest, ASecondServerOnTheSameSocketRefusesToStart) {
  StartServer();
  if (HasFatalFailure()) return;
  const pid_t first = pid_;
  Spawn({}, {"IOTAPPTEMP=" + dir_.string(), "QUORVELSHARE=" + dir_.string()});
  EXPECT_EQ(Wait(), 98) << Stderr();  // EADDRINUSE
  EXPECT_NE(Stderr().find("another server accepts connections on " + socket()),
            std::string::npos)
      << Stderr();
  // The first one goes on serving.
  pid_ = first;
  EXPECT_EQ(Get("/api/controllers")[0]["name"], "Press");
  ASSERT_EQ(::kill(pid_, SIGTERM), 0);
  EXPECT_EQ(Wait(), 0) << Stderr();
}

}  // namespace
