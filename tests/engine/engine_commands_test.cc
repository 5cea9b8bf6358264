// The engine commands on a running engine of simulated controllers: every
// command and its refusals, the application permissions, "GetItemValues",
// "Dispose", and an update and a reconnection of a controller that records
// into an SQLite history table while it samples.
#include <sqlite3.h>

#include <fstream>
#include <sstream>

#include "config/project_version.h"
#include "engine/engine_commands.h"
#include "engine/engine_fixture.h"
#include "item/item.h"
#include "platform/clock.h"
#include "platform/safearray.h"

namespace tavrix::engine_test {
namespace {

// The application name every helper below passes to Execute; the tests treat it as allowed to run
// every command and to read any controller or item.
constexpr std::string_view kInternal = ApplicationPermissions::kInternalApplication;

// One item of a test controller: `variable` goes into m_strVarName, `mask` is its
// accessible-application bits (7 unless a test narrows it), and `extra` is appended as raw XML
// inside the item element.
struct CmdItem {
  std::string name;
  std::string variable;
  int32_t mask = 7;
  std::string extra{};  // further item elements
};

// One test controller. `name` is the name the commands use, `rate` is the sampling interval in ms
// (the log shows "Sampling interval 20ms" for rate 20), and `tempVariables` becomes the
// TempVariableList of its trigger.
struct CmdController {
  std::string name;
  std::string zeltName;  // fixed, so an edited copy names the same simulated controller
  int32_t mask = 7;
  int32_t rate = 10;
  std::vector<CmdItem> items{};
  std::string tempVariables{};
};

// A project of simulated controllers that start sampling at once; versioned
// (1.4) unless told, with an SQLite history when `database` is given.
std::string CommandProject(const std::vector<CmdController>& controllers, bool versioned = true,
                           const std::string& database = "") {
  // A single history switch: with a database every controller and item gets m_bUseHistory True,
  // without one every one gets False.
  const std::string history = database.empty() ? "False" : "True";
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TavrixProject>\n";
  // The tests rely on this element: a project without it leaves the engine refusing every command.
  if (versioned) xml += "<Version>1.4.0</Version>\n";
  xml += "<INode Type=\"clsTavrixWorkspace\">\n<clsTavrixWorkspace>\n"
         "<m_strZeltHost>localhost</m_strZeltHost>\n";
  // The workspace names the connection key HISTORY, and the DBConnectionStringList maps that key
  // to the SQLite file. Both must use the same key for history to reach the database.
  if (!database.empty()) {
    xml += "<m_strTableName>TavrixHistory</m_strTableName><m_lMaxRecord>1000000</m_lMaxRecord>"
           "<m_bEnableHistory>True</m_bEnableHistory><m_bSysInfo>True</m_bSysInfo>"
           "<m_strHistoryConSetting>HISTORY</m_strHistoryConSetting>"
           "<DBConnectionStringList><DBConnectionString><key>HISTORY</key>"
           "<value>Provider=SQLite;Data Source=" + database +
           "</value></DBConnectionString></DBConnectionStringList>\n";
  }
  xml += "</clsTavrixWorkspace>\n";
  for (const CmdController& c : controllers) {
    xml += "<INode Type=\"clsTavrixController\">\n<clsTavrixController>\n"
           "<m_strCtrlName>" + c.zeltName + "</m_strCtrlName>\n"
           "<m_bEnabled>True</m_bEnabled>\n"
           "<RSQLCtrlName>" + c.name + "</RSQLCtrlName>\n"
           "<m_strProvider>ZeltProv.Sim</m_strProvider>\n"
           "<m_lSamplingRate>" + std::to_string(c.rate) + "</m_lSamplingRate>\n"
           "<m_lTimeStamp>3</m_lTimeStamp>\n<m_bStartup>True</m_bStartup>\n"
           "<m_bUseHistory>" + history + "</m_bUseHistory>\n"
           "<m_AccessibleApplication>" + std::to_string(c.mask) + "</m_AccessibleApplication>\n";
    if (!c.tempVariables.empty()) {
      xml += "<TriggerEx><TempVariableList>" + c.tempVariables + "</TempVariableList></TriggerEx>\n";
    }
    // The Text element carries `name`, the name commands and lookups use ("Press"). m_strCtrlName
    // carries the fixed zelt name instead.
    xml += "</clsTavrixController>\n<Text>" + c.name + "</Text>\n";
    for (const CmdItem& item : c.items) {
      xml += "<INode Type=\"clsTavrixItem\">\n<clsTavrixItem>\n"
             "<m_strItemName>" + item.name + "</m_strItemName>\n"
             "<m_bEnabled>True</m_bEnabled>\n<m_bVariableEnabled>True</m_bVariableEnabled>\n"
             "<m_strVarName>" + item.variable + "</m_strVarName>\n"
             "<m_bUseHistory>" + history + "</m_bUseHistory>\n"
             "<m_AccessibleApplication>" + std::to_string(item.mask) +
             "</m_AccessibleApplication>\n" + item.extra + "</clsTavrixItem>\n</INode>\n";
    }
    // Closes the controller INode only after its items, so each item node is nested inside its
    // controller.
    xml += "</INode>\n";
  }
  return xml + "</INode>\n</TavrixProject>\n";
}

// Press (mask 3): Strokes (mask 1) counts, Level (mask 4) is always 42, and
// the temporary item t1. Oven (mask 4): Heat (mask 4).
std::vector<CmdController> Plant() {
  // The masks decide the permission cases. With Reporter's mask 1: Press 3 & 1 = 1 and Strokes 1 &
  // 1 = 1 are allowed. Level 4 & 1 = 0 is refused, and so is Oven, 4 & 1 = 0.
  return {{.name = "Press",
           .zeltName = UniqueZeltName("Press"),
           .mask = 3,
           .items = {{"Strokes", "counter", 1}, {"Level", "counter:42:0", 4}},
           .tempVariables = "t1"},
          {.name = "Oven",
           .zeltName = UniqueZeltName("Oven"),
           .mask = 4,
           .items = {{"Heat", "counter:1:0", 4}}}};
}

// Replaces every "%P" of `text` with `path`.
std::string WithPath(std::string text, const std::string& path) {
  // Searching again from just past the inserted path means a path that itself holds "%P" is not
  // replaced a second time. For example, "ReloadTrigger,%P,Press" with path "/d/p.xml" gives
  // "ReloadTrigger,/d/p.xml,Press".
  for (size_t at = text.find("%P"); at != std::string::npos; at = text.find("%P", at)) {
    text.replace(at, 2, path);
    at += path.size();
  }
  return text;
}

class CommandsTest : public EngineTest {
 protected:
  // Clears the versioned-project marking so that a project started by an earlier test cannot make
  // this one versioned.
  CommandsTest() { ResetVersionedProjectForTesting(); }
  ~CommandsTest() override {
    // A started engine is terminated before it is destroyed. The marking is then cleared again so
    // the next test starts without it.
    if (engine_) MustReturn("Terminate", [this] { engine_->Terminate(); });
    engine_.reset();
    ResetVersionedProjectForTesting();
  }

  // Starts the engine on `xml` (on the recording services) and waits until
  // every controller has activated.
  void StartProject(const std::string& xml) {
    path_ = WriteProject(xml);
    // Stops this test at the failed assertion, so the project path in path_ is set even when
    // starting fails.
    ASSERT_EQ(StartOn(path_), S_OK);
    // This log line comes at the end of activating controller group 0. The tests read it as every
    // controller having activated.
    ASSERT_TRUE(WaitForLine("TavrixEngineMan : End activate controller group 0.\n"));
  }

  // Runs a command as the internal application. When the caller wants only the HRESULT, the answer
  // goes to a local variant.
  HRESULT Run(std::string_view command, Variant* out = nullptr) {
    Variant ignored;
    return engine_->Execute(kInternal, command, out ? out : &ignored);
  }

  // Waits until `check` holds; false after 30 s.
  template <typename Check>
  static bool WaitFor(Check check) {
    // Polls every 2 ms. This suits conditions such as a controller's state or a sampled value that
    // change on the engine's own threads.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (check()) return true;
      std::this_thread::sleep_for(2ms);
    }
    return false;
  }

  std::string path_;
};

// Answer `i` of a "GetItemValues" variant is (read, value, result).
void ExpectAnswer(const Variant& answers, size_t i, bool read, const Variant& value,
                  HRESULT result) {
  SCOPED_TRACE("answer " + std::to_string(i));
  // A "GetItemValues" answer is an array of variants. Each element is itself a three-part variant
  // array, checked part by part below.
  ASSERT_EQ(answers.vt(), VT_ARRAY | VT_VARIANT);
  ASSERT_LT(i, answers.array().size());
  const Variant element = answers.array().At(i);
  ASSERT_EQ(element.vt(), VT_ARRAY | VT_VARIANT);
  const SafeArray& parts = element.array();
  ASSERT_EQ(parts.size(), 3u);
  ASSERT_EQ(parts.At(0).vt(), VT_BOOL);
  EXPECT_EQ(parts.At(0).isTrue(), read);
  // Identical compares type as well as value. An I4 of 42 therefore does not match another numeric
  // type holding 42.
  EXPECT_TRUE(parts.At(1).Identical(value)) << DebugString(parts.At(1));
  ASSERT_EQ(parts.At(2).vt(), VT_I4);
  EXPECT_EQ(parts.At(2).i4(), result.code()) << ResultText(HRESULT(parts.At(2).i4()));
}

// --- Recognising a command text ------------------------------------------------------

TEST(EngineCommandText, KeywordsAndFieldCountsDecide) {
  using K = EngineCommandKind;
  // Whole-word commands must match exactly. Field commands match their name without regard to case
  // and are checked only by field count, so "App,x" parses and the non-numeric mask is left to
  // execution.
  const struct {
    const char* text;
    K kind;
    std::vector<std::string> arguments;
  } cases[] = {
      {"GetCurrentTime", K::kGetCurrentTime, {}},
      {"Dispose", K::kDispose, {}},
      {"ResetPerformanceData", K::kResetPerformanceData, {}},
      {"StartService", K::kStartService, {}},
      // Whole texts count letter case and every character.
      {"getcurrenttime", K::kNone, {}},
      {"DISPOSE", K::kNone, {}},
      {"StartService ", K::kNone, {}},
      {"GetCurrentTime,1", K::kNone, {}},
      // Field commands: the name without regard to case, the count checked.
      {"SetApplicationPermission,App,5", K::kSetApplicationPermission, {"App", "5"}},
      {"setapplicationpermission,App,x", K::kSetApplicationPermission, {"App", "x"}},
      {"SetApplicationPermission,App", K::kNone, {}},
      {"SetApplicationPermission,App,5,6", K::kNone, {}},
      {"ReloadTrigger,p", K::kNone, {}},
      {"ReloadTrigger,p,A,B", K::kReloadTrigger, {"p", "A", "B"}},
      {"getitemvalues,a/b/c", K::kGetItemValues, {"a/b/c"}},
      {"GetItemValues,,x", K::kGetItemValues, {"", "x"}},
      {"GetItemValues", K::kNone, {}},
      {"UpdateController,p", K::kNone, {}},
      {"UPDATECONTROLLER,p,A", K::kUpdateController, {"p", "A"}},
      {"ReconnectController,p", K::kNone, {}},
      {"ReconnectController,p,A,", K::kReconnectController, {"p", "A", ""}},
      // Fields are not trimmed.
      {" GetItemValues,a/b/c", K::kNone, {}},
      {"", K::kNone, {}},
      {"Unknown,1,2", K::kNone, {}},
  };
  // Each case checks both the kind and the split arguments. A refused text must yield kNone with
  // no arguments at all.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const EngineCommand parsed = ParseEngineCommand(c.text);
    EXPECT_EQ(parsed.kind, c.kind);
    EXPECT_EQ(parsed.arguments, c.arguments);
  }
}

// --- Commands on a running engine --------------------------------------------------------

TEST_F(CommandsTest, EveryCommandAnswersAsItsTableSays) {
  StartProject(CommandProject(Plant()));
  // A project file that does not exist. ReloadTrigger on it fails the same way as an unknown
  // controller.
  const std::string missing = (dir_ / "missing.xml").string();
  // Each row gives the caller, the text with %P for the running project's path, the expected
  // HRESULT, the expected answer type, and the log lines in their order. `level` is checked only
  // on the first line.
  const struct {
    std::string application;
    std::string text;
    HRESULT result;
    VARTYPE variant;
    std::vector<std::string> lines;  // in this order, with the first's level
    uint32_t level = 0;
  } rows[] = {
      {std::string(kInternal), "GetCurrentTime", S_OK, VT_UI4, {}},
      {"_q7plm3@k_@zr4v1w@x8y", "GetCurrentTime", S_OK, VT_UI4, {}},
      // Refusals: case of a whole text, wrong application, empty text.
      {std::string(kInternal), "getcurrenttime", E_FAIL, VT_EMPTY, {}},
      {"Reporter", "GetCurrentTime", E_FAIL, VT_EMPTY, {}},
      {"", "GetCurrentTime", E_FAIL, VT_EMPTY, {}},
      {std::string(kInternal), "", E_FAIL, VT_EMPTY, {}},
      {std::string(kInternal), "Unknown", E_FAIL, VT_EMPTY, {}},
      {std::string(kInternal), "StartService", S_OK, VT_EMPTY, {}},
      {std::string(kInternal), "ResetPerformanceData", S_OK, VT_EMPTY, {}},
      {std::string(kInternal), "SetApplicationPermission,App,5", S_OK, VT_EMPTY, {}},
      {std::string(kInternal), "setapplicationpermission,App,5", S_OK, VT_EMPTY, {}},
      {std::string(kInternal), "SetApplicationPermission,App", E_FAIL, VT_EMPTY, {}},
      {std::string(kInternal), "SetApplicationPermission,App,5,6", E_FAIL, VT_EMPTY, {}},
      {std::string(kInternal), "GetItemValues", E_FAIL, VT_EMPTY, {}},
      {std::string(kInternal), "getitemvalues,Press/Strokes/Name", S_OK, VT_ARRAY | VT_VARIANT,
       {}},
      {std::string(kInternal), "ReloadTrigger,%P", E_FAIL, VT_EMPTY, {}},
      {std::string(kInternal), "ReloadTrigger,%P,Nowhere", E_FAIL, VT_EMPTY,
       {"TavrixEngine : Reload controller is not found.\n"}, 3},
      {std::string(kInternal), "ReloadTrigger," + missing + ",Press", E_FAIL, VT_EMPTY,
       {"TavrixEngine : Reload controller is not found.\n"}, 3},
      {std::string(kInternal), "RELOADTRIGGER,%P,Nowhere,press", S_OK, VT_EMPTY,
       {"TavrixController[Press] : _Reload start."}},
      {std::string(kInternal), "UpdateController,%P", E_FAIL, VT_EMPTY, {}},
      {std::string(kInternal), "UpdateController,%P,Press", S_OK, VT_EMPTY,
       {"TavrixEngineMan : UpdateControllers start.\n", "TavrixController[Press] : _DoUpdate end.",
        "TavrixEngineMan : UpdateControllers end.\n", "fake : trigger.StartAutoRewrite Press Oven"}},
      // A name the file does not hold: the reader's result, and the name told.
      {std::string(kInternal), "UpdateController,%P,Nowhere", S_OK, VT_EMPTY,
       {"TavrixEngineMan : Controller [Nowhere] is not updated.\n"}, 2},
      {std::string(kInternal), "ReconnectController,%P", E_FAIL, VT_EMPTY, {}},
      {std::string(kInternal), "ReconnectController,%P,Press", S_OK, VT_EMPTY,
       {"TavrixEngineMan : ReconnectControllers start.\n",
        "TavrixController[Press] : _DoReload start.", "TavrixController[Press] : _DoReload end.",
        "fake : trigger.StartAutoRewrite Press Oven",
        "TavrixEngineMan : ReconnectControllers end.\n"}},
  };
  // The rows run in sequence on one engine, so later rows see the effects of earlier ones. An
  // example is the permission of "App" read after the loop.
  for (const auto& row : rows) {
    const std::string text = WithPath(row.text, path_);
    SCOPED_TRACE(row.application + " | " + text);
    log_.Clear();
    // Starting from an I4 means a command that left `out` untouched fails the type check, even
    // when VT_EMPTY is expected.
    Variant out = Variant::I4(99);  // every answer replaces it
    EXPECT_EQ(engine_->Execute(row.application, text, &out), row.result);
    EXPECT_EQ(out.vt(), row.variant) << DebugString(out);
    // The log is cleared before each row, so only this command's lines are matched.
    ExpectInOrder(row.lines);
    if (!row.lines.empty()) {
      EXPECT_EQ(LineOf(row.lines.front()).level, row.level);
    }
  }
  // Both SetApplicationPermission rows set "App" to 5. Reading it as "app" shows that the lookup
  // ignores case.
  EXPECT_EQ(engine_->permissions().Mask("app"), 5u);
  // The reconnected controller samples again.
  Ref<CTavrixController> press = engine_->FindController("Press");
  ASSERT_TRUE(press);
  EXPECT_TRUE(WaitFor([&] { return press->State() == tvCtrlThreadActive; }));
}

// Without the Version element no command does anything.
TEST_F(CommandsTest, AnUnversionedProjectRefusesEveryCommand) {
  // The same plant as the other tests, written without the Version element.
  StartProject(CommandProject(Plant(), false));
  ASSERT_FALSE(IsVersionedProject());
  for (const char* text :
       {"GetCurrentTime", "Dispose", "ResetPerformanceData", "StartService",
        "SetApplicationPermission,App,5", "GetItemValues,Press/Strokes/Name",
        "ReloadTrigger,%P,Press", "UpdateController,%P,Press", "ReconnectController,%P,Press"}) {
    SCOPED_TRACE(text);
    Variant out = Variant::I4(99);
    // Every command, including the ones that never fail on a versioned project, returns E_FAIL and
    // leaves the answer empty.
    EXPECT_EQ(engine_->Execute(kInternal, WithPath(text, path_), &out), E_FAIL);
    EXPECT_TRUE(out.IsEmpty());
  }
  // Nothing took effect. Dispose did not deactivate, no permission was stored, the counter was not
  // reset, and no reload, update or deactivation ran.
  EXPECT_FALSE(engine_->deactivated());
  EXPECT_EQ(engine_->permissions().Mask("App"), 0u);
  EXPECT_EQ(engine_->FindController("Press")->PerformanceSetCounter(), 0u);
  for (const char* line : {"_Reload start.", "_DoUpdate start.", "_DoReload start.",
                           "_Deactivate : Start."}) {
    EXPECT_FALSE(log_.Contains(line)) << line;
  }
}

// The commands without an answer of their own do what they name.
TEST_F(CommandsTest, CommandsWithoutAnAnswerHaveTheirEffect) {
  StartProject(CommandProject(Plant()));
  const Ref<CTavrixController> press = engine_->FindController("Press");
  const Ref<CTavrixController> oven = engine_->FindController("Oven");
  ASSERT_TRUE(press && oven);

  // The tick count is read just before and just after the call. The answered tick must fall
  // between them, measured as spans from `before`.
  const uint32_t before = SystemClock().TickCount();
  Variant now;
  ASSERT_EQ(Run("GetCurrentTime", &now), S_OK);
  const uint32_t after = SystemClock().TickCount();
  ASSERT_EQ(now.vt(), VT_UI4);
  EXPECT_LE(ElapsedMs(before, now.ui4()), ElapsedMs(before, after));

  // ResetPerformanceData raises the reset counter of every controller from 0 to 1, Oven included
  // even though it shares no mask with anything.
  EXPECT_EQ(press->PerformanceSetCounter(), 0u);
  ASSERT_EQ(Run("ResetPerformanceData"), S_OK);
  EXPECT_EQ(press->PerformanceSetCounter(), 1u);
  EXPECT_EQ(oven->PerformanceSetCounter(), 1u);
}

// "StartService" lets an activation go on that waits for the settings.
TEST_F(CommandsTest, StartServiceSignalsTheSettingsEvent) {
  // The project is marked versioned before the engine is built, because commands are refused
  // without it. No project is started here.
  MarkVersionedProject();
  auto engine = std::make_unique<CTavrixEngineMan>(RecordingServices(calls_, answers_));
  EXPECT_FALSE(engine->settingsReceived());
  Variant out;
  EXPECT_EQ(engine->Execute(kInternal, "StartService", &out), S_OK);
  EXPECT_TRUE(engine->settingsReceived());
}

// "Dispose" deactivates once; the terminate after it does not deactivate
// again, and a reconnection after it takes the settings without activating
// a controller that nothing would stop.
TEST_F(CommandsTest, DisposeDeactivatesOnceAndNothingActivatesAfterIt) {
  StartProject(CommandProject(Plant()));
  // The first Dispose deactivates both controllers and marks the engine deactivated.
  ASSERT_EQ(Run("Dispose"), S_OK);
  EXPECT_TRUE(engine_->deactivated());
  for (const char* name : {"TavrixController[Press] : _Deactivate : End.",
                           "TavrixController[Oven] : _Deactivate : End."}) {
    EXPECT_TRUE(log_.Contains(name)) << name;
  }
  // A second Dispose still answers S_OK, but the deactivation group start appears only once in the
  // log.
  ASSERT_EQ(Run("Dispose"), S_OK);
  EXPECT_EQ(CountOf("Start Deactivate Controller group"), 1);

  log_.Clear();
  // After Dispose, a reconnection only takes the edited settings (_DoUpdate). It neither reloads
  // nor opens the controller, so Press stays inactive.
  EXPECT_EQ(Run(WithPath("ReconnectController,%P,Press", path_)), S_OK);
  EXPECT_TRUE(log_.Contains("TavrixController[Press] : _DoUpdate end."));
  EXPECT_FALSE(log_.Contains("_DoReload start."));
  EXPECT_FALSE(log_.Contains("OpenController"));
  EXPECT_NE(engine_->FindController("Press")->State(), tvCtrlThreadActive);

  // Terminate after Dispose completes without a second deactivation and without starting sampling.
  MustReturn("Terminate", [this] { engine_->Terminate(); });
  EXPECT_TRUE(log_.Contains("TavrixEngineMan : Terminate complete.\n"));
  EXPECT_FALSE(log_.Contains("Start Deactivate Controller group"));
  EXPECT_FALSE(log_.Contains("Sampling Started"));
}

// --- Application permissions ----------------------------------------------------------

TEST_F(CommandsTest, PermissionsNeedASharedBitWithTheControllerAndTheItem) {
  StartProject(CommandProject(Plant()));
  // Reporter gets mask 1 and Wide gets -1. Garbled gets 3 first and is then replaced by mask 0,
  // because "x1" is not a number.
  for (const char* text : {"SetApplicationPermission,Reporter,1",
                           "SetApplicationPermission,Garbled,3",
                           // Not a number: the entry is replaced by mask 0.
                           "SetApplicationPermission,Garbled,x1",
                           "SetApplicationPermission,Wide,-1"}) {
    ASSERT_EQ(Run(text), S_OK) << text;
  }
  EXPECT_EQ(engine_->permissions().Mask("GARBLED"), 0u);
  // -1 is stored as all 32 bits, so Wide shares a bit with any nonzero mask, such as Oven 4 and
  // Heat 4.
  EXPECT_EQ(engine_->permissions().Mask("Wide"), 0xFFFFFFFFu);

  // An application is allowed only when its mask shares a bit with the controller and, when an
  // item is named, with the item too. An empty item tests the controller alone.
  const struct {
    std::string application;
    const char* controller;
    const char* item;
    bool allowed;
  } cases[] = {
      {"Reporter", "Press", "", true},
      {"Reporter", "Press", "Strokes", true},
      {"reporter", "PRESS", "strokes", true},     // names without regard to case
      {"Reporter", "Press", "Level", false},      // the item shares no bit
      {"Reporter", "Oven", "", false},            // the controller shares no bit
      {"Reporter", "Oven", "Heat", false},
      {"Reporter", "Nowhere", "", false},         // no such controller
      {"Reporter", "Press", "Missing", false},    // no such item
      {"Stranger", "Press", "", false},           // never given a mask
      {"Garbled", "Press", "", false},
      {"Wide", "Oven", "Heat", true},
      {"_q7plm3@k_@zr4v1w@x8y", "Nowhere", "Missing", true},  // the internal one
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.application + " " + c.controller + "\\" + c.item);
    EXPECT_EQ(engine_->IsPermitted(c.application, c.controller, c.item), c.allowed);
  }
}

// --- GetItemValues -------------------------------------------------------------------------

TEST_F(CommandsTest, GetItemValuesAnswersEachRequestOnItsOwn) {
  StartProject(CommandProject(Plant()));
  const Ref<CTavrixController> press = engine_->FindController("Press");
  ASSERT_TRUE(press);
  const Ref<CTavrixItem> level = engine_->FindEngineItem("Press", "Level");
  ASSERT_TRUE(level);
  // Waiting for Press to be active and for Level to read 42 makes the first answer deterministic.
  ASSERT_TRUE(WaitFor([&] {
    return press->State() == tvCtrlThreadActive && level->value().Identical(Variant::I4(42));
  }));
  // t1 gets a text so that answer 4 can be told apart from the sampled integers.
  ASSERT_EQ(press->temporaryItems().SetValue("t1", Variant::Text("seven")), S_OK);

  Variant answers;
  // Eleven requests, each answered on its own. A bad request gives its own E_INVALIDARG and does
  // not fail the whole command, which still returns S_OK.
  ASSERT_EQ(Run("GetItemValues,Press/Level/Value,Press//State,Press/Level/NoSuch,Press//NoSuch,"
                "Press/*t1/ignored,Press/*t9/Value,Press/Level,Press/Level/Value/x,"
                "Nowhere//State,Press/Missing/Value,press/level/name",
                &answers),
            S_OK);
  ASSERT_EQ(answers.vt(), VT_ARRAY | VT_VARIANT);
  // The answer array is zero-based, so answer i belongs to request i.
  EXPECT_EQ(answers.array().lbound(0), 0);
  ASSERT_EQ(answers.array().size(), 11u);
  ExpectAnswer(answers, 0, true, Variant::I4(42), S_OK);
  ExpectAnswer(answers, 1, true, Variant::I4(tvCtrlThreadActive), S_OK);
  ExpectAnswer(answers, 2, false, Variant(), E_INVALIDARG);  // no item property of that name
  ExpectAnswer(answers, 3, false, Variant(), E_INVALIDARG);  // no controller property either
  // For a temporary item (*t1) the third field is ignored: "ignored" still reads t1's value.
  ExpectAnswer(answers, 4, true, Variant::Text("seven"), S_OK);
  ExpectAnswer(answers, 5, false, Variant(), E_INVALIDARG);  // no such temporary item
  ExpectAnswer(answers, 6, false, Variant(), E_INVALIDARG);  // two fields
  ExpectAnswer(answers, 7, false, Variant(), E_INVALIDARG);  // four fields
  ExpectAnswer(answers, 8, false, Variant(), E_INVALIDARG);
  ExpectAnswer(answers, 9, false, Variant(), E_INVALIDARG);
  // Names ignore case here too. "press/level/name" answers with the item's own name, "Level".
  ExpectAnswer(answers, 10, true, Variant::Text("Level"), S_OK);

  // Another application is answered after its permission test.
  ASSERT_EQ(Run("SetApplicationPermission,Reporter,1"), S_OK);
  const std::vector<std::string> requests = {"Press/Strokes/Name", "Press/Level/Name",
                                                   "Oven//Name"};
  // For another application a refused request is answered like a bad one, with E_INVALIDARG.
  // Reporter reads Strokes (mask 1) but neither Level nor Oven (mask 4).
  ASSERT_EQ(engine_->GetItemValues("Reporter", requests, &answers), S_OK);
  ExpectAnswer(answers, 0, true, Variant::Text("Strokes"), S_OK);
  ExpectAnswer(answers, 1, false, Variant(), E_INVALIDARG);
  ExpectAnswer(answers, 2, false, Variant(), E_INVALIDARG);
}

// --- Update and reconnection while recording ----------------------------------------------

struct HistoryRow {
  std::string item;
  std::string value;
};

// Returns the rows in insertion order. It returns an empty list when the file cannot be opened or
// the query fails. NULL columns become empty strings.
std::vector<HistoryRow> HistoryRows(const std::string& database) {
  std::vector<HistoryRow> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* statement = nullptr;
    // If preparing fails, `statement` stays null, the loop below does not run, and finalizing a
    // null statement does nothing.
    sqlite3_prepare_v2(db, "SELECT item_name, item_value FROM TavrixHistory ORDER BY rowid", -1,
                       &statement, nullptr);
    while (statement && sqlite3_step(statement) == SQLITE_ROW) {
      auto text = [statement](int column) {
        const unsigned char* t = sqlite3_column_text(statement, column);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
      };
      rows.push_back({text(0), text(1)});
    }
    sqlite3_finalize(statement);
  }
  // Closed even when the open failed, since SQLite may still hand back a handle that must be
  // released.
  sqlite3_close(db);
  return rows;
}

// The controller keeps recording a counter while the edited project is
// applied to it, first as an update (the sampling thread goes on), then as a
// reconnection (deactivated and activated again): every counter value is in
// the table exactly once and in order, and the new sampling rate and the
// changed item setting are in effect.
TEST_F(CommandsTest, UpdateAndReconnectWhileRecordingLoseNoHistoryRow) {
  const std::string database = (dir_ / "history.db").string();
  {
    // The history table is created from the schema file before the engine starts, so the engine
    // writes into an existing TavrixHistory table.
    std::ifstream schema(TAVRIX_HISTORY_SCHEMA);
    std::stringstream text;
    text << schema.rdbuf();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    const int rc = sqlite3_exec(db, text.str().c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
  }
  // Strokes starts with rate 20 and description "before". The edit later changes both, so each
  // change can be seen after the update.
  CmdController press{.name = "Press",
                      .zeltName = UniqueZeltName("Press"),
                      .rate = 20,
                      .items = {{"Strokes", "counter", 7,
                                 "<m_strDescription>before</m_strDescription>\n"}}};

  EngineServices services = RecordingServices(calls_, answers_);
  services.history.reset();  // the engine's own: the process's history manager
  engine_ = std::make_unique<CTavrixEngineMan>(std::move(services));
  EngineSettings settings;
  settings.dataPath = WriteProject(CommandProject({press}, true, database));
  engine_->SetSettings(settings);
  ASSERT_EQ(engine_->Initialize(), S_OK);
  // The 20 ms interval in this line shows that the first project's rate is in effect.
  ASSERT_TRUE(WaitForLine("TavrixController[Press] : Sampling Started. Sampling interval 20ms"));

  const Ref<CTavrixItem> strokes = engine_->FindEngineItem("Press", "Strokes");
  ASSERT_TRUE(strokes);
  // -1 until Strokes holds an I4, so `reaches` keeps waiting before the first sample.
  auto count = [&strokes] {
    const Variant v = strokes->value();
    return v.vt() == VT_I4 ? v.i4() : -1;
  };
  auto reaches = [&](int32_t value) { return WaitFor([&] { return count() >= value; }); };
  // At least five samples are recorded before the edit, so the update happens while rows are being
  // written.
  ASSERT_TRUE(reaches(5));

  press.rate = 50;
  press.items[0].extra = "<m_strDescription>after</m_strDescription>\n";
  // The edited project goes to a second file. Its zeltName is unchanged, so it names the same
  // simulated controller.
  const std::string edited = WriteProject(CommandProject({press}, true, database), "edited.xml");

  ASSERT_EQ(Run("UpdateController," + edited + ",Press"), S_OK);
  // The update applies the new rate and description at once, without a new sampling start.
  EXPECT_EQ(engine_->FindController("Press")->samplingRate(), 50);
  Variant answers;
  ASSERT_EQ(Run("GetItemValues,Press/Strokes/Description", &answers), S_OK);
  ExpectAnswer(answers, 0, true, Variant::Text("after"), S_OK);
  // The counter must advance five more after the update, which shows that sampling went on through
  // it.
  const int32_t atUpdate = count();
  ASSERT_TRUE(reaches(atUpdate + 5));

  log_.Clear();
  ASSERT_EQ(Run("ReconnectController," + edited + ",Press"), S_OK);
  // The reconnection restarts sampling, and this line shows the 50 ms interval.
  ASSERT_TRUE(WaitForLine("TavrixController[Press] : Sampling Started. Sampling interval 50ms"));
  const int32_t atReconnect = count();
  ASSERT_TRUE(reaches(atReconnect + 5));
  // Both commands found the controller they named.
  EXPECT_FALSE(log_.Contains("is not updated."));
  // Terminate comes before the table is read, so the rows checked are the ones the engine wrote
  // while it ran.
  MustReturn("Terminate", [this] { engine_->Terminate(); });

  std::vector<std::string> values;
  std::string story;
  int starts = 0;
  // `story` collects every row so that a failure message shows the whole table. Only Strokes rows
  // are collected as values.
  for (const HistoryRow& row : HistoryRows(database)) {
    story += row.item + "|" + row.value + "\n";
    if (row.item == "Strokes") values.push_back(row.value);
    starts += row.item == "$$START$$" ? 1 : 0;
  }
  // The update kept the sampling thread; the reconnection started a new one.
  EXPECT_EQ(starts, 2) << story;
  // The counter reached atReconnect + 5 during the run, so at least that many Strokes rows must be
  // in the table.
  ASSERT_GE(values.size(), static_cast<size_t>(atReconnect + 5)) << story;
  for (size_t i = 0; i < values.size(); ++i) {
    // Row i must be exactly "3," followed by i. A lost or repeated sample shifts every later row
    // and fails here.
    ASSERT_EQ(values[i], "3," + std::to_string(i)) << story;
  }
}

}  // namespace
}  // namespace tavrix::engine_test
