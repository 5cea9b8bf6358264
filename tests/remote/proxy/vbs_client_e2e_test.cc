// A client script in tavrix-vbs against the real server over its Unix socket:
// it reads items, writes a value the API then shows, handles OnChangeItem while
// it sleeps, walks the controller's items, and sees the server's errors in Err;
// an error in a handler ends it; without a server CreateObject names the socket
// and the cause.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/sim_project.h"
#include "e2e/tavrix_process.h"
#include "platform/convert.h"
#include "remote/client/http_client.h"
#include "remote/wire/value_json.h"

// Lets RunScript copy this process's environment for the child.
extern char** environ;

namespace {

using nlohmann::json;
using tavrix::e2e::ReadFile;
using tavrix::e2e::WriteFile;

struct ScriptRun {
  // exitCode also stays -1 when spawning fails or the child ends by a signal.
  int exitCode = -1;  // -1: killed after the time limit
  std::string out, err;
};

// dir_, settings_, log_, Spawn, Wait and WaitForLog come from the base process fixture.
class VbsClientTest : public tavrix::e2e::TavrixProcessTest {
 protected:
  std::filesystem::path Socket() const { return dir_ / "tavrix.sock"; }

  // The server on a simulated Line1 sampling every 100 ms, listening on a
  // Unix socket in the test's folder.
  void StartServer() {
    // Count has OnChangeEvent set, so it is the source of the OnChangeItem events. Setpoint is the
    // item the script writes.
    const std::vector<tavrix::e2e::ItemSpec> items = {
        {"Count", "counter:0:1", "          <m_bOnChangeEvent>True</m_bOnChangeEvent>\n"},
        {"Setpoint", "setpoint", ""},
    };
    WriteFile(dir_ / "project.xml", tavrix::e2e::SimProject("Line1", 100, "", items));
    WriteFile(settings_, SettingsText((dir_ / "project.xml").string(),
                                      "\"RpcSocket\"=\"" + Socket().string() + "\"\n"));
    // Registration runs first and must exit with 0 before the server itself is spawned.
    Spawn({"-RegServer"});
    ASSERT_EQ(Wait(), 0) << Stderr();
    Spawn({}, {"IOTAPPTEMP=" + dir_.string()});
    ASSERT_TRUE(WaitForLog("TavrixController[Line1] : Sampling Started.")) << ReadFile(log_);
    // The sampling log line does not mean the socket answers yet. The loop polls the API every 20
    // ms for up to 15 s, until Count reads as an integer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!ApiValue("Count").is_number_integer()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "the listener did not answer on " << Socket() << "\n" << ReadFile(log_);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // An item's value as the HTTP API gives it; discarded when it cannot.
  json ApiValue(const std::string& item) {
    tavrix::remote::HttpClient api(tavrix::remote::Endpoint{Socket().string(), "", ""});
    tavrix::remote::HttpResult r;
    std::string why;
    // A transport failure or a non-200 status gives discarded, which is not an integer, so
    // StartServer keeps polling.
    if (!api.Request("GET", "/api/controllers/Line1/items/" + item, "", &r, &why) ||
        r.status != 200) {
      return json(json::value_t::discarded);
    }
    // Parsing without exceptions turns a malformed body into discarded rather than throwing.
    const json answer = json::parse(r.body, nullptr, false);
    return answer.is_object() && answer.contains("value") ? answer["value"]
                                                         : json(json::value_t::discarded);
  }

  // Runs tavrix-vbs on `script` with TAVRIX_SOCKET set to `socket`.
  ScriptRun RunScript(const std::string& script, const std::string& socket) {
    const std::filesystem::path file = dir_ / "client.vbs";
    WriteFile(file, script);
    // TAVRIX_ variables inherited from the test run are dropped, so only the socket and registry
    // file set below reach the client. The test never writes none.reg.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::string(*e).rfind("TAVRIX_", 0) != 0) env.emplace_back(*e);
    }
    env.push_back("TAVRIX_SOCKET=" + socket);
    env.push_back("TAVRIX_REGISTRY=" + (dir_ / "none.reg").string());
    std::vector<char*> envp;
    // envp points into env's strings, so env must outlive posix_spawn.
    for (std::string& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string program = TAVRIX_VBS, path = file.string();
    char* argv[] = {program.data(), path.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's output and errors go to files, which are read after it exits.
    posix_spawn_file_actions_addopen(&actions, 1, (dir_ / "vbs.out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, (dir_ / "vbs.err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, TAVRIX_VBS, &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ScriptRun run;
    if (spawned != 0) return run;
    // Polls every 10 ms with WNOHANG for up to 30 s. On timeout the child is killed and reaped,
    // and status -1 keeps exitCode at -1.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) != pid) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only a normal exit sets exitCode; a death by signal leaves -1.
    if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    run.out = ReadFile(dir_ / "vbs.out");
    run.err = ReadFile(dir_ / "vbs.err");
    return run;
  }
};

TEST_F(VbsClientTest, AClientScriptReadsWritesAndHandlesEvents) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // The 1500 ms sleep lets Count changes fire ctl_OnChangeItem. Every call counts in seen, but
  // only the first prints, so the expected output does not depend on how many events arrive.
  const ScriptRun run = RunScript(R"(
Set eng = CreateObject("TavrixEngine")
Set ctl = eng.Controller("Line1")
WScript.ConnectObject ctl, "ctl_"
WScript.Echo "name " & ctl.Name & " " & TypeName(ctl.Item("Count").Value)
ctl.Item("Setpoint").Value = 42
WScript.Sleep 1500
WScript.Echo "events " & (seen > 0)
WScript.DisconnectObject ctl
For Each i In ctl
  names = names & i.Name & ","
Next
WScript.Echo "items " & names
For Each c In eng
  WScript.Echo "controller " & c.Name
Next
On Error Resume Next
x = ctl.NoSuchMember
WScript.Echo "member " & Err.Number & " " & Err.Description
Err.Clear
Set other = eng.Controller("Nope")
WScript.Echo "controller " & Err.Number & " " & (Err.Description <> "")

Sub ctl_OnChangeItem(item)
  seen = seen + 1
  If seen = 1 Then WScript.Echo "event " & item.Name & " " & TypeName(item.Value) & " " & (item.DateTime > #2000-01-01#)
End Sub
)",
                            Socket().string());
  // On failure, the server log is shown alongside the client's output.
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err << ReadFile(log_);
  EXPECT_EQ(run.out,
            "name Line1 Long\n"
            "event Count Long True\n"
            "events True\n"
            "items Count,Setpoint,\n"
            "controller Line1\n"
            "member 438 Object doesn't support this property or method: 'NoSuchMember'\n"
            "controller 5 True\n")
      << run.err;

  // The write, as the API sees it.
  tavrix::Variant written, number;
  ASSERT_EQ(tavrix::remote::ValueFromJson(ApiValue("Setpoint"), &written), tavrix::S_OK);
  ASSERT_EQ(tavrix::ChangeType(written, tavrix::VT_I4, &number), tavrix::S_OK);
  EXPECT_EQ(number.i4(), 42);
}

TEST_F(VbsClientTest, AnErrorInAHandlerEndsTheScriptWithItsPlace) {
  ASSERT_NO_FATAL_FAILURE(StartServer());
  // On Error Resume Next in the main code does not cover the handler. The division by zero during
  // the sleep ends the script with exit code 1, before "not reached" is printed.
  const ScriptRun run = RunScript(R"(Set ctl = WScript.CreateObject("Tavrix.TavrixEngine.1").Controller("Line1")
WScript.ConnectObject ctl, "ctl_"
On Error Resume Next
WScript.Sleep 5000
WScript.Echo "not reached"
Sub ctl_OnChangeItem(item)
  WScript.Echo "handled"
  x = 1 / 0
End Sub
)",
                            Socket().string());
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(run.out, "handled\n");
  EXPECT_NE(run.err.find("client.vbs(8, 3) Microsoft VBScript runtime error: Division by zero (11)"),
            std::string::npos)
      << run.err;
}

TEST_F(VbsClientTest, WithoutAServerCreateObjectNamesTheSocketAndTheCause) {
  const std::string socket = (dir_ / "absent.sock").string();
  const ScriptRun run = RunScript(R"(On Error Resume Next
Set eng = CreateObject("TavrixEngine")
WScript.Echo Err.Number & "|" & Err.Description & "|" & IsEmpty(eng)
On Error Goto 0
Set msg = CreateObject("TavrixMessage")
)",
                            socket);
  EXPECT_EQ(run.exitCode, 1);
  const std::string cause = "Cannot reach the Tavrix server: cannot connect to " + socket +
                            ": No such file or directory";
  EXPECT_EQ(run.out, "462|" + cause + "|True\n");
  EXPECT_NE(run.err.find("client.vbs(5, "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(") Tavrix: " + cause + " (462)\n"), std::string::npos) << run.err;
}

}  // namespace
