// Controller scripts and script actions in a running engine of simulated
// controllers: the named objects each host gives, writes through MyCtrl,
// what survives between runs, errors with their lines, safe mode, the
// function block's FB object and the timeout watchdog.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "automation/automation_install.h"
#include "automation/engine_object.h"
#include "config/argument_markers.h"
#include "config/project_version.h"
#include "controller/controller_commands.h"
#include "engine/engine_services.h"
#include "platform/convert.h"
#include "platform/safearray.h"
#include "script/script_install.h"
#include "scriptobjects/script_objects.h"
#include "trigger/trigger_fixture.h"
#include "trigger/trigger_services.h"

namespace tavrix {
namespace {

using namespace trigger_test;

// Escapes only &, < and >, which is enough for text placed inside XML element content. Quotes pass
// unchanged.
std::string XmlText(const std::string& text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += ch;
    }
  }
  return out;
}

// Wraps the escaped script and the m_bNotSafeMode flag into an Action. The description becomes
// part of log names, as in "A\scr(1)" for the default "scr".
std::string ScriptAction(const std::string& text, bool notSafeMode,
                         const std::string& description = "scr") {
  return Action(7, "<m_strScript>" + XmlText(text) + "</m_strScript><m_bNotSafeMode>" +
                       (notSafeMode ? "True" : "False") + "</m_bNotSafeMode>",
                description, "1");
}

// Gives the XML that TriggerController::extra needs to enable a controller's own script.
std::string ControllerScript(const std::string& text) {
  return "<m_bScript>True</m_bScript><m_strScript>" + XmlText(text) + "</m_strScript>\n";
}

class ScriptHostTest : public TriggerTest {
 protected:
  ScriptHostTest() {
    InstallAutomation();
    InstallScriptObjects();
    InstallScripting();
  }
  // Clearing the script support and engine service makers stops later tests from inheriting the
  // hosts installed here.
  ~ScriptHostTest() override {
    // The bases stop the engine; hosts already made keep working until then.
    TriggerServices::Instance().SetScriptSupport({});
    EngineServiceMakers::Instance() = {};
  }

  // Starts the engine on the recording services, but with the real engine
  // object, which scripts see as "Quorvel".
  HRESULT Start(const TriggerProject& project) {
    // Whether the project is versioned is process-wide and set by the reader.
    ResetVersionedProjectForTesting();
    EngineServices services = engine_test::RecordingServices(calls_, answers_);
    // The real engine object replaces the recording one, so scripts can call Quorvel.Count.
    services.engineObject = std::make_unique<EngineObjectFactory>();
    engine_ = std::make_unique<CTavrixEngineMan>(std::move(services));
    EngineSettings settings;
    // The project XML is written to a file and its path given as dataPath, which Initialize reads.
    settings.dataPath = WriteProject(TriggerProjectXml(project));
    engine_->SetSettings(settings);
    return engine_->Initialize();
  }

  int32_t IntOf(const std::string& controller, const std::string& item) {
    Variant v;
    // Returns -1 whenever the item does not convert to VT_I4, so WaitFor predicates such as ">
    // 1000" stay false until the item holds a number.
    if (FAILED(ChangeType(ValueOf(controller, item), VT_I4, &v))) return -1;
    return v.i4();
  }
};

TEST_F(ScriptHostTest, ControllerScriptWritesThroughMyCtrlAndKeepsStateOnlyWithoutAVersion) {
  const std::string script =
      "Dim runs\n"
      "Sub Main\n"
      "  runs = runs + 1\n"
      "  MyCtrl.Item(\"Runs\").Value = runs\n"
      "  MyCtrl.Item(\"Out\").Value = MyCtrl.Item(\"Count\").Value + 1000\n"
      "  MyCtrl.Item(\"Engine\").Value = Quorvel.Count\n"
      "End Sub\n";
  struct Case {
    const char* version;
    bool keepsState;  // CTavrixScript keeps module variables between runs
  };
  // A versioned project ("1.4.0") starts each run with fresh module variables, so Runs stays 1. An
  // unversioned one keeps "runs" between runs, so Runs climbs past 2.
  for (const Case& c : {Case{"1.4.0", false}, Case{"", true}}) {
    SCOPED_TRACE(*c.version ? "versioned" : "unversioned");
    TriggerProject p;
    p.version = c.version;
    TriggerController a{"A", {{"Count", "counter"}, {"Out", "out"}, {"Runs", "runs"},
                              {"Engine", "engine"}}};
    a.extra = ControllerScript(script);
    p.controllers = {a};
    ASSERT_EQ(Start(p), S_OK);
    ASSERT_TRUE(WaitFor([&] { return IntOf("A", "Out") > 1000; }));
    EXPECT_EQ(IntOf("A", "Engine"), 1);
    if (c.keepsState) {
      EXPECT_TRUE(WaitFor([&] { return IntOf("A", "Runs") > 2; }));
    } else {
      // Waiting 100ms gives the script time to run again before Runs is checked to still be 1.
      std::this_thread::sleep_for(100ms);
      EXPECT_EQ(IntOf("A", "Runs"), 1);
    }
    EXPECT_TRUE(Controller("A")->scriptEnabled());
    StopEngine();
  }
}

TEST_F(ScriptHostTest, UnversionedScriptsSeeNoDbgAndAFailedScriptStopsWithItsError) {
  TriggerProject p;
  p.version = "";
  TriggerController a{"A", {{"Count", "counter"}}};
  a.extra = ControllerScript("Sub Main\n  x = MyZeltCtrl.Name\n  DBG.WriteLog \"x\"\nEnd Sub\n");
  p.controllers = {a};
  ASSERT_EQ(Start(p), S_OK);
  Ref<CTavrixController> c = Controller("A");
  ASSERT_TRUE(WaitFor([&] { return !c->scriptEnabled(); }));
  EXPECT_TRUE(WaitForLine("CTavrixScript::Start() : 0x800a01a8 Object required"));
  const std::string command = "$TVX_SCRIPT_ERROR$";
  Variant info;
  // The command returns a 1-D array holding the error number, line and description at indices 0, 1
  // and 2, read one index at a time below.
  ASSERT_EQ(ExecuteControllerCommand(*c, &command, Variant(), &info), S_OK);
  ASSERT_TRUE(info.IsArray());
  Variant number, line, description;
  const int32_t at[3] = {0, 1, 2};
  ASSERT_EQ(info.array().Get(std::span(at, 1), &number), S_OK);
  ASSERT_EQ(info.array().Get(std::span(at + 1, 1), &line), S_OK);
  ASSERT_EQ(info.array().Get(std::span(at + 2, 1), &description), S_OK);
  EXPECT_EQ(number.Deref().i4(), 424);
  EXPECT_EQ(line.Deref().i4(), 3);
  EXPECT_EQ(description.Deref().text().rfind("Object required", 0), 0u) << description.Deref().text();
}

TEST_F(ScriptHostTest, ScriptActionErrorsAreLoggedWithTheirLines) {
  struct Case {
    std::string script;
    bool notSafeMode;
    std::string line;  // a log line the run must give
  };
  // A missing Sub Main is reported without a line, while runtime and syntax errors carry one. The
  // last case, with notSafeMode false, shows that safe mode makes CreateObject fail.
  const Case cases[] = {
      {"Sub Main\n  x = 1\n  y = 1 / 0\nEnd Sub\n", true,
       "CTavrixScript::Start() : [Line:3] 0x800a000b Division by zero"},
      {"x = 1\n", true, "CTavrixScript::Start() : 0x800a0023 Sub Main dose not exist."},
      {"Sub Main\n  x = (\nEnd Sub\n", true, "CTavrixScript::Start() : [Line:2] 0x800a03ff Expected expression"},
      // Safe mode: CreateObject is the member-less object.
      {"Sub Main\n  Set d = CreateObject(\"Scripting.Dictionary\")\nEnd Sub\n", false,
       "CTavrixScript::Start() : [Line:2] 0x800a01bd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TriggerProject p;
    p.controllers = {TriggerController{"A", {{"Count", "counter"}}, ScriptAction(c.script, c.notSafeMode)}};
    ASSERT_EQ(Start(p), S_OK);
    ASSERT_EQ(InitResult("A"), 1);
    EXPECT_TRUE(WaitForLine(c.line));
    // Each failing case must also log the parse-failed line and an Execute failure naming the
    // action as A\scr(1).
    EXPECT_TRUE(WaitForLine("CTavrixActiveScript : Script parse failed."));
    EXPECT_TRUE(WaitForLine("CExecuteScriptActionObject[A\\scr(1)] : Failed in Execute()."));
    StopEngine();
  }
}

TEST_F(ScriptHostTest, NotSafeScriptActionsCreateObjectsAndSeeEveryObject) {
  const std::string script =
      "Sub Main\n"
      "  Set d = CreateObject(\"Scripting.Dictionary\")\n"
      "  d.Add \"k\", MyCtrl.Item(\"Count\").Value\n"
      "  Set m = CreateObject(\"Tavrix.TavrixMessage\")\n"
      "  MyCtrl.Item(\"Out\").Value = d.Count + 10 * Quorvel.Count + Len(DAT.BstrFromVariant(1))\n"
      "  DBG.WriteLog \"action ran\", 3\n"
      "End Sub\n";
  TriggerProject p;
  p.controllers = {TriggerController{"A", {{"Count", "counter"}, {"Out", "out"}},
                                     ScriptAction(script, true)}};
  ASSERT_EQ(Start(p), S_OK);
  ASSERT_EQ(InitResult("A"), 1);
  // The expected 14 is d.Count 1, plus 10 times Quorvel.Count 1, plus 3, the length of the typed
  // text "2,1" for the integer 1.
  ASSERT_TRUE(WaitFor([&] { return IntOf("A", "Out") == 1 + 10 + 3; }));
  EXPECT_TRUE(WaitForLine("action ran"));
  EXPECT_FALSE(log_.Contains("Failed in Execute()"));
}

TEST_F(ScriptHostTest, FunctionBlockScriptsReachTheirArgumentsThroughFb) {
  const std::string marker = MakeArgumentMarker(ArgumentMarkerKind::kValue, "T");
  TriggerProject p;
  p.functionBlocks =
      "<FunctionBlock><FunctionBlockID>FB_S</FunctionBlockID><ArgumentList><Argument>"
      "<ArgumentID>T</ArgumentID></Argument><Argument><ArgumentID>Src</ArgumentID></Argument>"
      "</ArgumentList>" +
      ScriptAction("Sub Main\n  FB.Argument(\"T\") = FB.Argument(\"src\") + 5000\nEnd Sub\n",
                   true, "set") +
      ScriptAction("Sub Main\n  x = FB.Argument(\"Missing\")\nEnd Sub\n", true, "bad") +
      "</FunctionBlock>";
  // The call action binds T to A\Out and Src to A\Count. The "set" script writes Count + 5000 into
  // Out, even though it asks for "src" in a different case.
  p.controllers = {TriggerController{
      "A", {{"Count", "counter"}, {"Out", "out"}},
      Action(16, "<m_strExtension>FB_S,T,A\\Out,Src,A\\Count</m_strExtension>", "call", "1")}};
  ASSERT_EQ(Start(p), S_OK);
  ASSERT_EQ(InitResult("A"), 1);
  ASSERT_TRUE(WaitFor([&] { return IntOf("A", "Out") > 5000; }));
  // The "bad" script's missing argument is only logged; it does not stop the "set" script from
  // updating Out.
  EXPECT_TRUE(WaitForLine("CScriptFB::Argument() : The argument \"Missing\" does not exist."));
}

TEST_F(ScriptHostTest, AScriptThatNeverEndsIsStoppedAfterTenSecondsAndRunsAgain) {
  const std::string script =
      "Sub Main\n"
      "  MyCtrl.Item(\"Runs\").Value = MyCtrl.Item(\"Runs\").Value + 1\n"
      "  Do\n"
      "  Loop\n"
      "End Sub\n";
  TriggerProject p;
  p.controllers = {TriggerController{"A", {{"Count", "counter"}, {"Runs", "runs"}},
                                     ScriptAction(script, true, "spin")}};
  // Taking the time before Start puts engine start-up inside the measured span, so the check below
  // is a lower bound on the timeout.
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Start(p), S_OK);
  ASSERT_EQ(InitResult("A"), 1);
  // Runs reaching 1 proves the body ran up to the endless loop before the watchdog acted.
  ASSERT_TRUE(WaitFor([&] { return IntOf("A", "Runs") == 1; }));
  ASSERT_TRUE(WaitForLine("Script timeout occurred. A\\spin(1)"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(LineOf("Script timeout occurred.").result, HRESULT(0x8001011Fu));
  EXPECT_TRUE(WaitForLine("CTavrixScript::Start() : [Line:3] 0x8001011f Script timeout occurred."));
  // The next execution starts the script again from its beginning.
  EXPECT_TRUE(WaitFor([&] { return IntOf("A", "Runs") == 2; })) << IntOf("A", "Runs");
}

}  // namespace
}  // namespace tavrix
