// WScript.Shell through scripts: Run with and without waiting, the argument
// words a started program receives, start failures, and
// ExpandEnvironmentStrings.
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/process_spawn.h"
#include "scriptobjects/temp_folder.h"
#include "vbscript/script_fixture.h"

namespace tavrix::vbs::testing {
namespace {

// A fixture folder with args.sh, which writes its arguments, each followed
// by "|", into args.out beside itself, and exits with 7.
class ShellTest : public ::testing::Test {
 protected:
  // Only args.sh gets mode 0755, so Run can start it directly. plain.txt keeps the mode Write
  // creates it with and gets no execute bit here, which is what the start-failure case about
  // plain.txt relies on.
  void SetUp() override {
    tmp_.Write("args.sh",
               "#!/bin/sh\nprintf '%s|' \"$@\" > \"$(dirname \"$0\")/args.out\"\nexit 7\n");
    chmod((tmp_ / "args.sh").c_str(), 0755);
    tmp_.Write("plain.txt", "not a program\n");
  }

  // Every script starts with `sh` bound to a WScript.Shell and `d` bound to this fixture's folder,
  // read through the named object Env. Scripts can then build paths such as d & "/args.sh" without
  // knowing the temporary name.
  Outcome Run(const std::string& script) {
    return RunScript("Set sh = CreateObject(\"WScript.Shell\") : d = Env.Dir : " + script, "Env",
                     tmp_.env());
  }

  TempFolder tmp_;
};

TEST_F(ShellTest, RunWaitsForTheExitCodeAndPassesTheWords) {
  // The command texts are VBScript string contents, so each "" stands for one quote. For example,
  // " \"\"a b\"\" c" runs args.sh "a b" c, which writes "a b|c|". A quoted empty pair gives an
  // empty word and the leading "|". "$HOME;ls *" shows that nothing is expanded and words split
  // only on blanks.
  static const struct {
    const char* command;  // after the program's path
    const char* words;    // what args.sh wrote
  } kCases[] = {
      {" one  two", "one|two|"},
      {" \"\"a b\"\" c", "a b|c|"},
      {" \"\"\"\" x", "|x|"},
      {" $HOME;ls *", "$HOME;ls|*|"},
      {" \\\"\"q", "\"q|"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.command);
    // The arguments 0, True make Run wait, so the echoed value is args.sh's exit status 7 rather
    // than 0.
    const Outcome o = Run(std::string("WScript.Echo sh.Run(d & \"/args.sh") + c.command +
                          "\", 0, True)\n");
    EXPECT_EQ(o.output, "7\n") << Describe(o);
    // printf's redirection truncates args.out on every run, so each case reads only the words of
    // its own command.
    EXPECT_EQ(tmp_.Read("args.out"), c.words);
  }
}

TEST_F(ShellTest, ExitCodesAndSignals) {
  // The middle argument of the second call is left out. The three results are echoed joined by
  // spaces: 0 for true, 1 for false, and 137 (128 + 9) for a shell that kills itself with signal
  // 9.
  const Outcome o = Run(
      "WScript.Echo sh.Run(\"true\", 1, True), sh.Run(\"false\", , True), "
      "sh.Run(\"sh -c \"\"kill -9 $$\"\"\", 0, True)\n");
  EXPECT_EQ(o.output, "0 1 137\n") << Describe(o);
}

TEST_F(ShellTest, RunWithoutWaitingReturnsAtOnce) {
  // Without the wait argument Run answers 0 at once instead of args.sh's 7.
  const Outcome o = Run("WScript.Echo sh.Run(d & \"/args.sh later\")\n");
  EXPECT_EQ(o.output, "0\n") << Describe(o);
  // Polls for up to ten seconds until the child has written its word and PendingChildren() reports
  // none, so the test ends without leaving an unreaped child behind.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((tmp_.Read("args.out") != "later|" || PendingChildren() != 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(tmp_.Read("args.out"), "later|");
  EXPECT_EQ(PendingChildren(), 0u);
}

TEST_F(ShellTest, StartFailuresReachTheScript) {
  static const Case kCases[] = {
      {"a program that is not there",
       "On Error Resume Next\nsh.Run d & \"/none\", 0, True\n"
       "WScript.Echo Hex(Err.Number), Err.Description\n",
       "80070002 The system cannot find the file specified.\n"},
      {"not there, without waiting either",
       "On Error Resume Next\nsh.Run \"no-such-program-anywhere\"\nWScript.Echo Hex(Err.Number)\n",
       "80070002\n"},
      {"a file that may not be run",
       "On Error Resume Next\nsh.Run d & \"/plain.txt\", 0, True\n"
       "WScript.Echo Err.Number, Err.Description\n",
       "70 Permission denied\n"},
      {"an empty command", "x = 1\nsh.Run \"  \"\n", "", 5, 2},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Run(c.script);
    EXPECT_EQ(o.output, c.output) << Describe(o);
    EXPECT_EQ(o.error, c.error) << Describe(o);
    // A script line is only meaningful when an error ended the script, so it is compared only
    // then.
    if (c.error != 0) {
      EXPECT_EQ(o.line, c.line) << Describe(o);
    }
  }
}

TEST(ShellEnvironmentTest, ExpandEnvironmentStrings) {
  // The process environment is shared by all tests, so the set name is removed again at the end.
  // The second name is removed first so that it is surely unset.
  setenv("TAVRIX_SHELL_TEST", "value", 1);
  unsetenv("TAVRIX_SHELL_UNSET");
  // The third case shows what is left as written: unset names, the empty name in %% and a trailing
  // lone percent sign. The second case shows that a lower-case spelling still finds the upper-case
  // variable.
  static const Case kCases[] = {
      {"a variable", "WScript.Echo sh.ExpandEnvironmentStrings(\"%TAVRIX_SHELL_TEST%/x\")\n",
       "value/x\n"},
      {"letter case as a fallback",
       "WScript.Echo sh.ExpandEnvironmentStrings(\"[%tavrix_shell_test%]\")\n", "[value]\n"},
      {"unset names, empty names and a last lone percent sign stay",
       "WScript.Echo sh.ExpandEnvironmentStrings(\"%TAVRIX_SHELL_UNSET%|%%|"
       "%TAVRIX_SHELL_TEST%|50%\")\n",
       "%TAVRIX_SHELL_UNSET%|%%|value|50%\n"},
      {"the type name", "WScript.Echo TypeName(sh)\n", "IWshShell3\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const Outcome o =
        RunScript(std::string("Set sh = CreateObject(\"WScript.Shell\")\n") + c.script);
    EXPECT_EQ(o.output, c.output) << Describe(o);
  }
  unsetenv("TAVRIX_SHELL_TEST");
}

}  // namespace
}  // namespace tavrix::vbs::testing
