// The controller's command channel: every "$TVX_...$" keyword, the
// performance data arrays, the dumps, and the commands passed on to Zelt.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "controller/backup_folder.h"
#include "controller/controller_commands.h"
#include "controller/controller_dump.h"
#include "controller/controller_fixture.h"
#include "controller/controller_performance_output.h"
#include "item/item_report.h"
#include "platform/safearray.h"
#include "zelt/provider.h"

namespace tavrix::controller_test {
namespace {

namespace fs = std::filesystem;

// The elements of a one-dimensional array value.
std::vector<Variant> Elements(const Variant& value) {
  // A value that is not an array gives an empty vector rather than failing, so callers can take
  // `.size()` or iterate without checking the type first; each element is fetched by position with
  // `At`.
  std::vector<Variant> out;
  if (!value.IsArray()) return out;
  const SafeArray& a = value.array();
  for (size_t i = 0; i < a.size(); ++i) out.push_back(a.At(i));
  return out;
}

// Builds a one-dimensional VT_BSTR array in the order of `texts`; a failed `Put` is reported
// through EXPECT_EQ, but the array is still returned so the test goes on.
Variant TextArray(std::initializer_list<const char*> texts) {
  Ref<SafeArray> a = SafeArray::Create1D(VT_BSTR, static_cast<uint32_t>(texts.size()));
  size_t i = 0;
  for (const char* t : texts) EXPECT_EQ(a->Put(i++, Variant::Text(t)), S_OK);
  return Variant::Array(std::move(a));
}

// The number of completed records of a cycle records output.
int CompletedRecords(const Variant& records) {
  // A record counts as complete when its word at `PerformanceSet::kCompleteWord` is exactly 1;
  // `at` throws if a record is shorter than that index.
  int complete = 0;
  for (const Variant& record : Elements(records)) {
    complete += Elements(record).at(PerformanceSet::kCompleteWord).ui4() == 1;
  }
  return complete;
}

// Each test gets fresh ControllerParts hooks, a private temporary directory, and a backup folder
// under it, set through IOTAPPTEMP.
class CommandsTest : public ControllerTest {
 protected:
  CommandsTest() {
    ResetControllerTestModeForTesting();
    ControllerParts::Instance() = ControllerParts{};
    // The process id plus `UniqueName` keeps concurrent test runs from sharing or removing each
    // other's directory.
    dir_ = fs::temp_directory_path() / UniqueName("tvx_commands_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // IOTAPPTEMP is set before the backup-folder reset so the folder is worked out again from this
    // test's directory.
    setenv("IOTAPPTEMP", (dir_ / "backup").c_str(), 1);
    ResetBackupFolderForTesting();
  }
  ~CommandsTest() override {
    // Controllers are stopped before the hooks are cleared, because hooks capture test locals by
    // reference and a running sampling thread could still call them.
    StopControllers();
    ControllerParts::Instance() = ControllerParts{};
    unsetenv("IOTAPPTEMP");
    ResetBackupFolderForTesting();
    ResetControllerTestModeForTesting();
    std::error_code ignored;
    // The `error_code` overload keeps a failed cleanup from throwing out of the destructor.
    fs::remove_all(dir_, ignored);
  }

  // Execute(command, parameter); a null `command` is the null command.
  static HRESULT Exec(CTavrixController& c, const char* command, const Variant& parameter = {},
                      Variant* out = nullptr) {
    Variant ignored;
    std::optional<std::string> text;
    // `text` keeps the string alive for the whole call; a null `command` passes a null pointer,
    // which the channel treats differently from an empty text.
    if (command != nullptr) text = command;
    // Callers that don't want the output still hand the channel a valid Variant to write into.
    return ExecuteControllerCommand(c, text ? &*text : nullptr, parameter, out ? out : &ignored);
  }
  static Variant Output(CTavrixController& c, const char* command, const Variant& parameter = {}) {
    Variant out;
    // The command is streamed into the failure message so a failing call names its keyword.
    EXPECT_EQ(Exec(c, command, parameter, &out), S_OK) << command;
    return out;
  }

  fs::path dir_;
};

// Every keyword on a controller that has not been activated, in order: the
// refusals, the answers without data, then the answers once data exist.
TEST_F(CommandsTest, EveryKeywordAnswersAsItsRowSays) {
  // One controller that is never activated answers every row, so each answer shows the state left
  // by the rows before it.
  auto c = Make(SimRecord(UniqueName("Keys")));
  ASSERT_EQ(c->AddItemRecord(SimItem("Count", "counter")), S_OK);
  // These checks also demand VT_BOOL, so a number that happens to be nonzero would not pass as
  // true.
  auto isTrue = [](const Variant& v) { EXPECT_TRUE(v.vt() == VT_BOOL && v.isTrue()); };
  auto isFalse = [](const Variant& v) { EXPECT_TRUE(v.vt() == VT_BOOL && !v.isTrue()); };
  auto hundredRecords = [](const Variant& v) { EXPECT_EQ(Elements(v).size(), 100u); };
  auto none = [](const Variant& v) { EXPECT_TRUE(v.IsEmpty()); };
  // `check` runs on the output whatever the result, so refused rows also show that they leave the
  // output empty.
  struct Row {
    const char* command;
    Variant parameter;
    HRESULT result;
    std::function<void(const Variant&)> check;
  } rows[] = {
      {"$tvx_reset_scantime$", {}, S_OK, none},
      {"$TVX_SCRIPT_ERROR$", {}, E_FAIL, none},
      {"$TVX_SCRIPT_ENABLED$", Variant::Text("maybe"), DISP_E_TYPEMISMATCH, none},
      {"$TVX_BACKUP_ENABLED$", {}, S_OK, isTrue},
      {"$TVX_INIT_BACKUP_COUNT$", Variant::I4(5), E_INVALIDARG, none},
      {"$TVX_RESET_BACKUP_COUNT$", Variant::Text("ins1"), E_INVALIDARG, none},
      {"$TVX_GET_PERFORMANCE_DATA$", {}, E_ACCESSDENIED, none},
      {"$TVX_GET_TRIGGER_PERFORMANCE_DATA$", {}, E_ACCESSDENIED, none},
      {"$TVX_GET_ASYNC_PERFORMANCE_DATA$", {}, S_OK,
       [](const Variant& v) {
         // Even with no records, the asynchronous answer is a typed VT_VARIANT array rather than
         // an empty Variant.
         EXPECT_EQ(v.vt(), VT_ARRAY | VT_VARIANT);
         EXPECT_TRUE(Elements(v).empty());
       }},
      {"$TVX_GET_ITEM_PERFORMANCE_DATA$", Variant::Text("Nope"), E_INVALIDARG, none},
      {"$TVX_GET_ITEM_PERFORMANCE_DATA$", Variant::Text("Count"), E_ACCESSDENIED, none},
      {"$TVX_GET_ALL_PERFORMANCE_DATA$", {}, S_OK,
       [](const Variant& v) {  // only the asynchronous entry exists
         ASSERT_EQ(Elements(v).size(), 1u);
         // Kind 4 is the asynchronous entry, as the kind order 1 to 4 checked in the cycle-records
         // test shows.
         EXPECT_EQ(Elements(Elements(v)[0])[0].ui4(), 4u);
       }},
      {"$TVX_PERFORMANCE_COLLECT_COMPLETED$", {}, E_INVALIDARG, none},
      {"$TVX_GET_MAX_PERFORMANCE_COUNT$", {}, E_INVALIDARG, none},
      {"$TVX_GET_CURRENT_PERFORMANCE_INDEX$", {}, E_INVALIDARG, none},
      {"$TVX_GET_PERFORMANCE_SET_INDEX$", {}, S_OK,
       [](const Variant& v) { EXPECT_TRUE(v.Identical(Variant::UI4(0))); }},
      {"$TVX_RESET_ITEM_PERFORMANCE_DATA$", Variant::Text("Nope"), E_INVALIDARG, none},
      {"$TVX_RESET_ITEM_PERFORMANCE_DATA$", Variant::Text("count"), S_OK, none},
      {"$TVX_GET_ITEM_PERFORMANCE_DATA$", Variant::Text("Count"), S_OK, hundredRecords},
      {"$TVX_GET_ITEM_VALUE_ARRAY$", Variant::Text("Count"), E_INVALIDARG, none},
      {"$TVX_RECONNECT$", Variant::I4(-1), E_INVALIDARG, none},
      {"$TVX_RECONNECT$", Variant::Text("soon"), DISP_E_TYPEMISMATCH, none},
      {"$TVX_DUMP_MEMBER$", Variant::Text((dir_ / "early.csv").string()), E_NOTIMPL, none},
      {"$TVX_ENTER_TEST_MODE$", Variant::Text("gm?w#rtq8~"), E_NOTIMPL, none},
      {"$TVX_ENTER_TEST_MODE$", Variant::I4(1), E_NOTIMPL, none},
      {"$TVX_DUMP_MEMBER$", Variant::Text((dir_ / "early.csv").string()), E_NOTIMPL, none},
      {"$TVX_APPLY_OPTION$", Variant::I4(1), E_INVALIDARG, none},
      {"$TVX_DUMP_MEMORY$", {}, S_OK, none},
      {"$TVX_RESET_PERFORMANCE_DATA$", {}, S_OK, none},
      {"$TVX_PERFORMANCE_COLLECT_COMPLETED$", {}, S_OK, isFalse},
      {"$TVX_GET_MAX_PERFORMANCE_COUNT$", {}, S_OK,
       [](const Variant& v) { EXPECT_TRUE(v.Identical(Variant::UI4(100))); }},
      {"$TVX_GET_CURRENT_PERFORMANCE_INDEX$", {}, S_OK,
       [](const Variant& v) { EXPECT_TRUE(v.Identical(Variant::I4(-1))); }},
      {"$TVX_GET_PERFORMANCE_SET_INDEX$", {}, S_OK,
       [](const Variant& v) { EXPECT_TRUE(v.Identical(Variant::UI4(1))); }},
      {"$TVX_GET_PERFORMANCE_DATA$", {}, S_OK, hundredRecords},
      {"$TVX_GET_TRIGGER_PERFORMANCE_DATA$", {}, S_OK, hundredRecords},
      // Without a connection nothing reaches Zelt.
      {nullptr, {}, E_FAIL, none},
      {"ONLINE", {}, E_FAIL, none},
  };
  // Order matters. The rows before the performance reset get E_INVALIDARG or E_ACCESSDENIED with
  // set index 0. After the reset, the same keywords answer, and the set index reads 1. The item
  // reset given "count" makes the data of "Count" readable, so item names match without regard to
  // case.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command ? row.command : "(null command)");
    Variant out;
    EXPECT_EQ(Exec(*c, row.command, row.parameter, &out), row.result);
    row.check(out);
  }
  // The two refused test-mode entries leave test mode off, which is why both member dumps answer
  // E_NOTIMPL.
  EXPECT_FALSE(ControllerTestMode());
  const std::string name = c->name();
  // The log keeps the keyword as it was given, here in lower case, and prints the HRESULT in hex
  // with no prefix, so S_OK appears as 0.
  EXPECT_EQ(Count("TavrixController[" + name + "] : Execute In[$tvx_reset_scantime$].\n"), 1u);
  EXPECT_EQ(Count("TavrixController[" + name + "] : Execute Out[$tvx_reset_scantime$], hr[0].\n"),
            1u);
  // Exactly one logged access denial: the first performance-data request was refused and the
  // second one, after the reset, was answered.
  EXPECT_EQ(Count("TavrixController[" + name + "] : Execute Out[$TVX_GET_PERFORMANCE_DATA$], "
                  "hr[80070005].\n"),
            1u);
  // A null command is logged with empty brackets.
  EXPECT_EQ(Count("TavrixController[" + name + "] : Execute In[].\n"), 1u);
}

// After a reset the scan-time statistics are back at their starting values: last and maximum 0,
// minimum 2147483647, and not completed.
TEST_F(CommandsTest, ScanTimeResetStartsTheStatisticsAgain) {
  auto c = Make(SimRecord(UniqueName("ScanTime")));
  ASSERT_EQ(c->AddItemRecord(SimItem("Count", "counter")), S_OK);
  ASSERT_EQ(c->_Activate(), S_OK);
  // Waiting for a completed scan means the reset has real values to clear.
  ASSERT_TRUE(WaitFor([&] { return c->scanTimes().completed; }));
  // Deactivating first keeps a cycle from recording a new time between the reset and the read
  // below.
  c->_Deactivate();  // no cycle records a time any more
  ASSERT_EQ(Exec(*c, "$TVX_RESET_SCANTIME$"), S_OK);
  const ScanTimes t = c->scanTimes();
  EXPECT_EQ(t.last, 0u);
  EXPECT_EQ(t.maximum, 0u);
  EXPECT_EQ(t.minimum, 2147483647u);
  EXPECT_FALSE(t.completed);
}

TEST_F(CommandsTest, OneTimeScanReadsEveryItemUntilTheFirstFailure) {
  ControllerRecord r = SimRecord(UniqueName("OneTime"));
  // With startup off, only the one-time scans below read the items, so their values count those
  // scans alone.
  r.m_bStartup = false;  // the sampling thread reads nothing
  auto c = Make(r);
  ASSERT_EQ(c->AddItemRecord(SimItem("A", "counter")), S_OK);
  ASSERT_EQ(c->AddItemRecord(SimItem("B", "counter:10")), S_OK);
  ASSERT_EQ(c->_Activate(), S_OK);
  ASSERT_EQ(Exec(*c, "$TVX_SCAN_ONETIME$"), S_OK);
  // After two scans A holds 1 and B holds 11, so each scan read each item once.
  ASSERT_EQ(Exec(*c, "$TVX_SCAN_ONETIME$"), S_OK);
  EXPECT_TRUE(c->FindItem("A")->value().Identical(Variant::I4(1)));
  EXPECT_TRUE(c->FindItem("B")->value().Identical(Variant::I4(11)));
  DeviceCommand(*c, "OFFLINE");
  // Once the simulator is offline, the scan fails on A, the first item, and returns that failure.
  EXPECT_EQ(Exec(*c, "$TVX_SCAN_ONETIME$"), E_FAIL);
  EXPECT_EQ(c->FindItem("A")->lastReadResult(), E_FAIL);
  // B keeps the S_OK of its last good read, which shows the scan stopped at A instead of reading
  // every item.
  EXPECT_EQ(c->FindItem("B")->lastReadResult(), S_OK);  // not read after A failed
}

TEST_F(CommandsTest, TheCycleRecordsAfterAResetAndThreeCycles) {
  ControllerRecord r = SimRecord(UniqueName("Perf"));
  r.m_bStartup = false;
  auto c = Make(r);
  ASSERT_EQ(c->AddItemRecord(SimItem("Count", "counter")), S_OK);
  // Sampling stops at the start of the fourth cycle, which then completes no
  // record.
  std::atomic<int> cycles{0};
  // The hook runs at the start of each cycle; stopping the controller inside the fourth leaves
  // exactly three completed cycle records.
  ControllerParts::Instance().cycleStarted = [&](CTavrixController& controller) {
    if (++cycles == 4) (void)controller.Stop();
  };
  ASSERT_EQ(c->_Activate(), S_OK);
  // Performance data are refused until a reset has started a collection.
  EXPECT_EQ(Exec(*c, "$TVX_GET_PERFORMANCE_DATA$"), E_ACCESSDENIED);
  ASSERT_EQ(Exec(*c, "$TVX_RESET_PERFORMANCE_DATA$"), S_OK);
  // Start is called only after the reset, so the three counted cycles all fall inside the new
  // collection.
  ASSERT_EQ(c->Start(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return cycles.load() >= 4; }));

  const Variant records = Output(*c, "$TVX_GET_PERFORMANCE_DATA$");
  EXPECT_EQ(records.vt(), VT_ARRAY | VT_VARIANT);
  // The answer always has 100 records, the maximum performance count. Each record is a VT_UI4
  // array of 13 words, and only the first three are marked complete.
  ASSERT_EQ(Elements(records).size(), 100u);
  EXPECT_EQ(Elements(records)[0].vt(), VT_ARRAY | VT_UI4);
  EXPECT_EQ(Elements(Elements(records)[0]).size(), 13u);
  EXPECT_EQ(CompletedRecords(records), 3);
  EXPECT_EQ(Elements(Output(*c, "$TVX_GET_ITEM_PERFORMANCE_DATA$", Variant::Text("Count"))).size(),
            100u);
  // Three completed records of 100 do not finish the collection.
  EXPECT_EQ(Output(*c, "$TVX_PERFORMANCE_COLLECT_COMPLETED$").isTrue(), false);

  // Cycle, trigger, the item, asynchronous; the item entry names the item.
  std::vector<uint32_t> kinds;
  // Each entry has six fields: kind, controller index, controller name, item index, item name, and
  // records. Only the item entry, kind 3, fills fields 3 and 4.
  for (const Variant& entry : Elements(Output(*c, "$TVX_GET_ALL_PERFORMANCE_DATA$"))) {
    const std::vector<Variant> fields = Elements(entry);
    ASSERT_EQ(fields.size(), 6u);
    kinds.push_back(fields[0].ui4());
    EXPECT_TRUE(fields[1].Identical(Variant::I4(c->index())));
    EXPECT_EQ(fields[2].text(), c->name());
    if (fields[0].ui4() == 3) {
      EXPECT_TRUE(fields[3].Identical(Variant::I4(0)));
      EXPECT_EQ(fields[4].text(), "Count");
      EXPECT_EQ(Elements(fields[5]).size(), 100u);
    } else {
      EXPECT_TRUE(fields[3].IsEmpty());
      EXPECT_TRUE(fields[4].IsEmpty());
    }
  }
  // The entries come in a fixed order: cycle, trigger, item, then asynchronous.
  EXPECT_EQ(kinds, (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST_F(CommandsTest, CollectionCompletesAfterAHundredCyclesAndStopsThere) {
  ControllerRecord r = SimRecord(UniqueName("Full"));
  // A sampling rate of 1 lets the hundred cycles needed to finish the collection pass quickly.
  r.m_lSamplingRate = 1;
  auto c = Make(r);
  ASSERT_EQ(c->AddItemRecord(SimItem("Count", "counter")), S_OK);
  // Shared with the hook: the sampling thread may start a cycle after the
  // test body has ended and before the fixture stops it.
  auto cycles = std::make_shared<std::atomic<int>>(0);
  // The hook captures the shared_ptr by value, so a cycle started after the test body has ended
  // still increments a live counter.
  ControllerParts::Instance().cycleStarted = [cycles](CTavrixController&) { ++*cycles; };
  ASSERT_EQ(c->_Activate(), S_OK);
  ASSERT_EQ(Exec(*c, "$TVX_RESET_PERFORMANCE_DATA$"), S_OK);
  // The performance-data request only answers once a reset has been made, so the reset comes first
  // and the wait polls for completion.
  ASSERT_TRUE(
      WaitFor([&] { return Output(*c, "$TVX_PERFORMANCE_COLLECT_COMPLETED$").isTrue(); }));
  const Variant full = Output(*c, "$TVX_GET_PERFORMANCE_DATA$");
  EXPECT_EQ(CompletedRecords(full), 100);
  const int seen = cycles->load();
  // Five more cycles must pass before the data are compared again; identical data show that
  // collection stopped at 100 records.
  ASSERT_TRUE(WaitFor([&] { return cycles->load() >= seen + 5; }));
  EXPECT_TRUE(Output(*c, "$TVX_GET_PERFORMANCE_DATA$").Identical(full));
  // The current index rests at 100, one past the last record, where it was -1 right after a reset.
  EXPECT_TRUE(Output(*c, "$TVX_GET_CURRENT_PERFORMANCE_INDEX$").Identical(Variant::I4(100)));
  // A new reset starts a new collection.
  ASSERT_EQ(Exec(*c, "$TVX_RESET_PERFORMANCE_DATA$"), S_OK);
  // Each reset raises the set index by one: 1 after the first reset, 2 after this one.
  EXPECT_TRUE(Output(*c, "$TVX_GET_PERFORMANCE_SET_INDEX$").Identical(Variant::UI4(2)));
}

TEST_F(CommandsTest, PerformanceResetTellsThePluginOnce) {
  auto c = Make(SimRecord(UniqueName("Told")));
  int told = 0;
  // The hook reads the performance data of the same controller; this only works if the reset holds
  // no lock on it while the plugin is told.
  ControllerParts::Instance().performanceReset = [&](CTavrixController& controller) {
    EXPECT_EQ(&controller, c.get());
    // Nothing of the controller is held: the records are readable.
    PerformanceSet::Snapshot set;
    EXPECT_TRUE(controller.PerformanceData(&set));
    ++told;
  };
  ASSERT_EQ(Exec(*c, "$TVX_RESET_PERFORMANCE_DATA$"), S_OK);
  EXPECT_EQ(told, 1);
}

// The trigger records' two forms: five values per node entry, or seven when
// the parameter is a text version of 1.9 or later.
TEST_F(CommandsTest, TriggerRecordsTakeTheLongFormFromVersion19) {
  // Record 0 gets mode 2 and one node. Record 1 is left default with no nodes, which gives the
  // single-word form checked at the end of the loop.
  TriggerPerformance::Snapshot set;
  set.index = 0;
  set.records.resize(2);
  set.records[0].mode = 2;
  // In the output, the text "C\\act(1)" comes right after the id, ahead of 7, 100 and 105. The
  // last two fields, 3 and true, appear only in the long form, with true becoming UI4 1.
  set.records[0].nodes.push_back(TriggerMeasurement{"id1", 7, 100, 105, "C\\act(1)", 3, true});
  struct Row {
    Variant parameter;
    bool longForm;
  } rows[] = {
      {Variant::Text("1.9"), true},    {Variant::Text("1.9.0"), true},
      {Variant::Text("2"), true},      {Variant::Text("1.10"), true},
      {Variant::Text("1.8.99"), false}, {Variant::Text("nine"), false},
      {Variant::I4(19), false},        {Variant(), false},
  };
  // Versions are compared part by part as numbers: "1.10" counts as later than 1.9, "2" and
  // "1.9.0" qualify, and "1.8.99" does not. Non-numeric text, a number and an empty value all give
  // the short form.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.longForm);
    ASSERT_EQ(WantsLongTriggerForm(row.parameter), row.longForm);
    const std::vector<Variant> records = Elements(TriggerRecordsValue(set, row.longForm));
    ASSERT_EQ(records.size(), 2u);
    const std::vector<Variant> first = Elements(records[0]);
    // Each record is its mode followed by the node entry, so 1 + 5 = 6 words in the short form and
    // 1 + 7 = 8 in the long form.
    ASSERT_EQ(first.size(), row.longForm ? 8u : 6u);
    EXPECT_TRUE(first[0].Identical(Variant::I4(2)));
    EXPECT_EQ(first[1].text(), "id1");
    EXPECT_EQ(first[2].text(), "C\\act(1)");
    EXPECT_TRUE(first[3].Identical(Variant::UI4(7)));
    EXPECT_TRUE(first[4].Identical(Variant::UI4(100)));
    EXPECT_TRUE(first[5].Identical(Variant::UI4(105)));
    if (row.longForm) {
      EXPECT_TRUE(first[6].Identical(Variant::I4(3)));
      EXPECT_TRUE(first[7].Identical(Variant::UI4(1)));
    }
    EXPECT_EQ(Elements(records[1]).size(), 1u);  // an unused record: its mode only
  }
}

// A script factory whose objects count themselves and report a fixed error.
struct ScriptCounts {
  // `made` counts every factory call, whether it succeeds or not; setting `fail` makes the factory
  // return E_OUTOFMEMORY and hand back no object.
  std::atomic<int> made{0};
  std::atomic<bool> fail{false};
};

class FakeScript final : public IControllerScript {
 public:
  HRESULT Run() override { return S_OK; }
  // `$TVX_SCRIPT_ERROR$` returns this fixed text as long as a script object exists.
  HRESULT GetResult(Variant* out) override {
    *out = Variant::Text("line 3: oops");
    return S_OK;
  }
};

TEST_F(CommandsTest, ScriptEnabledMakesTheScriptAgainAndScriptErrorReportsIt) {
  ScriptCounts counts;
  // Every script object comes from this hook, so `made` shows exactly when the controller makes a
  // script again.
  ControllerParts::Instance().createScript = [&](CTavrixController&,
                                                 std::unique_ptr<IControllerScript>* out) {
    ++counts.made;
    if (counts.fail.load()) return E_OUTOFMEMORY;
    *out = std::make_unique<FakeScript>();
    return S_OK;
  };
  ControllerRecord r = SimRecord(UniqueName("Script"));
  r.m_bScript = true;
  r.m_strScript = "Sub Main\nEnd Sub";
  auto c = Make(r);
  ASSERT_EQ(c->AddItemRecord(SimItem("A", "counter")), S_OK);
  ASSERT_EQ(c->AddItemRecord(SimItem("B", "counter")), S_OK);
  ASSERT_EQ(c->_Activate(), S_OK);
  // Activating a controller with a script makes exactly one script object.
  EXPECT_EQ(counts.made.load(), 1);
  EXPECT_EQ(Output(*c, "$TVX_SCRIPT_ERROR$").text(), "line 3: oops");

  ASSERT_EQ(Exec(*c, "$TVX_SCRIPT_ENABLED$", Variant::Bool(false)), S_OK);
  EXPECT_FALSE(c->scriptEnabled());
  EXPECT_EQ(counts.made.load(), 1);  // switching off makes nothing
  // The text "True" is accepted as a boolean and turns the script back on, which makes a new
  // object.
  ASSERT_EQ(Exec(*c, "$TVX_SCRIPT_ENABLED$", Variant::Text("True")), S_OK);
  EXPECT_TRUE(c->scriptEnabled());
  EXPECT_EQ(counts.made.load(), 2);

  counts.fail = true;
  // The number 1 also counts as true. The factory's failure code is returned as is, and no script
  // remains after it.
  EXPECT_EQ(Exec(*c, "$TVX_SCRIPT_ENABLED$", Variant::I4(1)), E_OUTOFMEMORY);
  EXPECT_EQ(Exec(*c, "$TVX_SCRIPT_ERROR$"), E_FAIL);  // the failed script is gone
}

// A root that records the backup-count commands it is given.
class BackupRoot final : public ITriggerRoot {
 public:
  explicit BackupRoot(std::vector<std::string>* calls) : calls_(calls) {}
  HRESULT Initialize(CTavrixController&) override { return S_OK; }
  HRESULT UpdateCache(int32_t) override { return S_OK; }
  HRESULT Execute(int32_t, IZeltMessage*) override { return S_OK; }
  void ReleaseContents() override {}
  std::vector<std::string> TraceList() const override { return {}; }
  void CollectWatchedItems(CTavrixController&, std::vector<Ref<CTavrixItem>>*) override {}
  HRESULT RunBackupCount(BackupCountCommand command, std::string_view idPath) override {
    calls_->push_back(std::to_string(static_cast<int>(command)) + ":" + std::string(idPath));
    return idPath == "ins1" ? HRESULT(S_FALSE) : E_INVALIDARG;
  }
  void CollectAsyncPerformance(std::vector<AsyncPerformanceRecord>* records) override {
    // This tree record has a name and three numbers; the async output turns it into four fields.
    records->push_back(AsyncPerformanceRecord{"plugin", {1, 2, 3}});
  }

 private:
  std::vector<std::string>* calls_;
};

class BackupCommandsTest : public CommandsTest {
 protected:
  BackupCommandsTest() {
    // Every trigger root the controller makes writes into this fixture's `calls_`.
    ControllerParts::Instance().createTriggerRoot =
        [this](CTavrixController&, const TriggerExInfo&, std::unique_ptr<ITriggerRoot>* out) {
          *out = std::make_unique<BackupRoot>(&calls_);
          return S_OK;
        };
  }
  // The roots write into calls_: the controllers go first.
  ~BackupCommandsTest() override { StopControllers(); }
  std::vector<std::string> calls_;
};

TEST_F(BackupCommandsTest, BackupCountsGoToTheNamedActionWhileBackupsAreEnabled) {
  host_.versioned = true;  // under the cycle lock
  auto c = Make(SimRecord(UniqueName("Backup")));
  struct Row {
    const char* command;
    Variant parameter;
    HRESULT result;
    const char* call;  // what the root was given; null: nothing
  } rows[] = {
      {"$TVX_INIT_BACKUP_COUNT$", Variant::Text("ins1"), S_FALSE, "0:ins1"},
      {"$tvx_decrement_backup_count$", Variant::Text("ins1"), S_FALSE, "1:ins1"},
      {"$TVX_RESET_BACKUP_COUNT$", Variant::Text("other"), E_INVALIDARG, "2:other"},
      {"$TVX_RESET_BACKUP_COUNT$", Variant::I4(1), E_INVALIDARG, nullptr},
      {"$TVX_RESET_BACKUP_COUNT$", Variant::Text(""), E_INVALIDARG, nullptr},
  };
  // A non-text parameter and an empty text are refused before the root is reached; only non-empty
  // texts are passed on, with the keyword matched regardless of case.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    calls_.clear();
    EXPECT_EQ(Exec(*c, row.command, row.parameter), row.result);
    EXPECT_EQ(calls_, row.call ? std::vector<std::string>{row.call} : std::vector<std::string>{});
  }
  // The controller's own asynchronous records come first, then the tree's.
  const std::vector<Variant> async = Elements(Output(*c, "$TVX_GET_ASYNC_PERFORMANCE_DATA$"));
  ASSERT_EQ(async.size(), 1u);
  const std::vector<Variant> record = Elements(async[0]);
  ASSERT_EQ(record.size(), 4u);
  EXPECT_EQ(record[0].text(), "plugin");
  EXPECT_TRUE(record[3].Identical(Variant::UI4(3)));
}

TEST_F(BackupCommandsTest, WithoutBackupsTheKeywordIsAZeltCommand) {
  // A backup folder under a regular file cannot be made: backups are off.
  std::ofstream(dir_ / "file") << "x";
  setenv("IOTAPPTEMP", (dir_ / "file" / "sub").c_str(), 1);
  ResetBackupFolderForTesting();
  auto c = Make(SimRecord(UniqueName("NoBackup")));
  ASSERT_EQ(c->_Activate(), S_OK);
  EXPECT_TRUE(Output(*c, "$TVX_BACKUP_ENABLED$").Identical(Variant::Bool(false)));
  // The simulator knows no such command.
  EXPECT_EQ(Exec(*c, "$TVX_INIT_BACKUP_COUNT$", Variant::Text("ins1")), E_INVALIDARG);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(CommandsTest, ItemValueArrayReportsAnyFailedRead) {
  auto c = Make(SimRecord(UniqueName("Values")));
  ItemRecord direct = SimItem("First", "counter");
  // A direct-reading item is read from the device on each request instead of answering from its
  // cache.
  direct.m_bDirectReading = true;  // read by every client request
  ASSERT_EQ(c->AddItemRecord(direct), S_OK);
  ASSERT_EQ(c->AddItemRecord(SimItem("Last", "counter:5")), S_OK);
  ASSERT_EQ(c->_Activate(), S_OK);
  // Waiting until Last has a cached value lets it answer even after the device goes offline.
  ASSERT_TRUE(WaitFor([&] { return !c->FindItem("Last")->value().IsEmpty(); }));

  Variant out;
  // Names match without regard to case; an unknown name gives an empty element but does not fail
  // the request.
  ASSERT_EQ(Exec(*c, "$TVX_GET_ITEM_VALUE_ARRAY$", TextArray({"first", "Nope", "LAST"}), &out),
            S_OK);
  std::vector<Variant> values = Elements(out);
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0].vt(), VT_I4);
  EXPECT_TRUE(values[1].IsEmpty());
  EXPECT_EQ(values[2].vt(), VT_I4);

  // Offline, the direct read of First fails while Last answers from its
  // cache: the whole answer is a partial failure, though the last name read.
  DeviceCommand(*c, "OFFLINE");
  // A VT_VARIANT array of texts is accepted as well as the VT_BSTR array used above.
  Ref<SafeArray> names = SafeArray::Create1D(VT_VARIANT, 2);
  ASSERT_EQ(names->Put(size_t{0}, Variant::Text("First")), S_OK);
  ASSERT_EQ(names->Put(size_t{1}, Variant::Text("Last")), S_OK);
  out = Variant();
  // S_FALSE reports that some reads failed: First's element is empty, while Last still returns its
  // cached VT_I4.
  EXPECT_EQ(Exec(*c, "$TVX_GET_ITEM_VALUE_ARRAY$", Variant::Array(names), &out), S_FALSE);
  values = Elements(out);
  ASSERT_EQ(values.size(), 2u);
  EXPECT_TRUE(values[0].IsEmpty());
  EXPECT_EQ(values[1].vt(), VT_I4);
}

TEST_F(CommandsTest, ReconnectWaitsTheGivenSecondsAndANegativeWaitChangesNothing) {
  auto c = Make(SimRecord(UniqueName("Reconnect")));
  ASSERT_EQ(c->_Activate(), S_OK);
  // A negative wait is refused before anything happens: the controller is not deactivated and
  // stays active.
  EXPECT_EQ(Exec(*c, "$TVX_RECONNECT$", Variant::I4(-1)), E_INVALIDARG);
  EXPECT_EQ(Count("_Deactivate : Start."), 0u);
  EXPECT_EQ(c->State(), tvCtrlThreadActive);

  // The wait may also be given as text; "0" reconnects at once, deactivating exactly once and then
  // coming back active.
  ASSERT_EQ(Exec(*c, "$TVX_RECONNECT$", Variant::Text("0")), S_OK);
  EXPECT_TRUE(WaitFor([&] { return Count("_Deactivate : Start.") == 1; }));
  EXPECT_TRUE(WaitFor([&] { return c->State() == tvCtrlThreadActive && !c->reconnecting(); }));
}

TEST_F(CommandsTest, ApplyOptionReopensWithTheNewOption) {
  auto c = Make(SimRecord(UniqueName("Option"), "seed=1"));
  ASSERT_EQ(c->_Activate(), S_OK);
  // The new option replaces the parameter text in the settings and is logged once.
  ASSERT_EQ(Exec(*c, "$TVX_APPLY_OPTION$", Variant::Text("seed=7")), S_OK);
  EXPECT_EQ(c->settings()->m_bstrParam, "seed=7");
  EXPECT_EQ(Count("TavrixController[" + c->name() + "] : APPLY_OPTION : seed=7\n"), 1u);
  // The reconnection opens with it, which takes the changed flag.
  EXPECT_TRUE(WaitFor([&] { return Count("_Deactivate : Start.") == 1 && !c->optionChanged(); }));
  EXPECT_TRUE(WaitFor([&] { return c->State() == tvCtrlThreadActive && !c->reconnecting(); }));
}

// --- Member dump ------------------------------------------------------------

std::vector<std::string> ReadLines(const fs::path& path) {
  // Line breaks are dropped, and a file that cannot be opened gives no lines.
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DumpTest : public CommandsTest {
 protected:
  // The parameter's quotes, and a description holding a quote, a line feed and text shaped like a
  // member line, test how the dump quotes its fields. The test-mode text must be accepted, since
  // without test mode the dump answers E_NOTIMPL.
  Ref<CTavrixController> TestModeController() {
    zeltName_ = UniqueName("Dump");
    auto c = Make(SimRecord(zeltName_, "say \"hi\""));
    ItemRecord item = SimItem("Temp", "counter");
    item.m_strDescription = "a\"b\n\"X\",,m_bEnabled,True";
    EXPECT_EQ(c->AddItemRecord(item), S_OK);
    EXPECT_EQ(Exec(*c, "$TVX_ENTER_TEST_MODE$", Variant::Text("Gm?w#rTq8~")), S_OK);
    EXPECT_TRUE(ControllerTestMode());
    return c;
  }
  std::string zeltName_;
};

TEST_F(DumpTest, TheDumpHoldsEveryMemberWithTextsQuoted) {
  auto c = TestModeController();
  const fs::path path = dir_ / "dump.csv";
  ASSERT_EQ(Exec(*c, "$TVX_DUMP_MEMBER$", Variant::Text(path.string())), S_OK);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  const std::string q = "\"" + zeltName_ + "\"";
  const std::string dump = text.str();
  // The dump has to begin with the controller-name line followed directly by m_bEnabled.
  EXPECT_EQ(dump.rfind(q + ",,m_bstrCtrlName," + q + "\n" + q + ",,m_bEnabled,True\n", 0), 0u);
  // Quotes inside a text are doubled, and the whole text is put in quotes.
  EXPECT_NE(dump.find(q + ",,m_bstrParam,\"say \"\"hi\"\"\"\n"), std::string::npos);
  // The controller's members end with m_lDeactivatePriority, and the item's members follow with no
  // line between them.
  EXPECT_NE(dump.find(q + ",,m_lDeactivatePriority,0\n" + q + ",\"Temp\",m_bstrItemName,\"Temp\"\n"),
            std::string::npos);
  // The description's quotes are doubled: it cannot end its field, so the
  // line break inside it starts no member line of its own.
  EXPECT_NE(dump.find(q + ",\"Temp\",m_bstrDescription,\"a\"\"b\n\"\"X\"\",,m_bEnabled,True\"\n"),
            std::string::npos);
  const size_t lines = static_cast<size_t>(std::count(dump.begin(), dump.end(), '\n'));
  // 40 controller lines plus 64 item lines, plus 1 for the line feed inside the description, make
  // 105.
  EXPECT_EQ(lines, 40u + 64u + 1u);  // the description holds one line feed
  const std::string last = ",\"Temp\",m_bUseFileObjDelimiter,False\n";
  ASSERT_GE(dump.size(), last.size());
  EXPECT_EQ(dump.substr(dump.size() - last.size()), last);

  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The dump file is created readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DumpTest, ALinkOrAnotherKindOfFileIsRefusedAndARegularFileReplaced) {
  auto c = TestModeController();
  const fs::path target = dir_ / "precious";
  std::ofstream(target) << "keep";
  const fs::path link = dir_ / "link.csv";
  fs::create_symlink(target, link);
  // A link is refused without being followed: the link stays in place and its target keeps its
  // content.
  EXPECT_EQ(Exec(*c, "$TVX_DUMP_MEMBER$", Variant::Text(link.string())), E_ACCESSDENIED);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadLines(target), std::vector<std::string>{"keep"});
  // A link to nowhere is refused too (it would otherwise make its target).
  const fs::path dangling = dir_ / "dangling.csv";
  fs::create_symlink(dir_ / "made_by_link", dangling);
  EXPECT_EQ(Exec(*c, "$TVX_DUMP_MEMBER$", Variant::Text(dangling.string())), E_ACCESSDENIED);
  EXPECT_FALSE(fs::exists(dir_ / "made_by_link"));

  // A directory path is refused like a link, and a non-text parameter is an invalid argument.
  EXPECT_EQ(Exec(*c, "$TVX_DUMP_MEMBER$", Variant::Text(dir_.string())), E_ACCESSDENIED);
  EXPECT_EQ(Exec(*c, "$TVX_DUMP_MEMBER$", Variant::I4(1)), E_INVALIDARG);

  const fs::path old = dir_ / "old.csv";
  std::ofstream(old) << "stale line\n";
  // A regular file is overwritten from the start: its first line is now the dump's first line, not
  // the old content.
  ASSERT_EQ(Exec(*c, "$TVX_DUMP_MEMBER$", Variant::Text(old.string())), S_OK);
  const std::vector<std::string> lines = ReadLines(old);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "\"" + zeltName_ + "\",,m_bstrCtrlName,\"" + zeltName_ + "\"");
}

TEST_F(CommandsTest, MemoryReportNamesTheLargestItem) {
  // Temporary items must be enabled for `CreateTemporaryItems` and the store below to work.
  host_.triggerSettings.temporaryItems = true;
  ControllerRecord r = SimRecord(UniqueName("Memory"));
  auto c = Make(r);
  ASSERT_EQ(c->AddItemRecord(SimItem("Small", "counter")), S_OK);
  ItemRecord big = SimItem("Big", "counter");
  // The 200-character description makes Big's estimate the largest, so the report names it.
  big.m_strDescription = std::string(200, 'd');
  ASSERT_EQ(c->AddItemRecord(big), S_OK);
  ASSERT_EQ(c->CreateTemporaryItems(), S_OK);
  Ref<CTavrixTemporaryItem> temp;
  ASSERT_EQ(c->temporaryItems().GetTemporaryItem("t", true, &temp), S_OK);
  temp->StoreValue(Variant::Text("some text"));

  // The expected total adds the temporary item's estimate to the estimate of every item, the same
  // sums the report makes.
  uint64_t total = TemporaryItemMemoryEstimate(*temp);
  for (const Ref<CTavrixItem>& item : c->Items()) total += ItemReport::MemoryEstimate(*item);
  const uint64_t largest = ItemReport::MemoryEstimate(*c->FindItem("Big"));
  ASSERT_EQ(Exec(*c, "$TVX_DUMP_MEMORY$"), S_OK);
  EXPECT_EQ(Count("CTavrixController[" + c->name() + "] : MemoryUsage : Total " +
                  std::to_string(total) + "Bytes, MaxUseItem [Big], Size " +
                  std::to_string(largest) + "Bytes\n"),
            1u);
}

// --- Commands passed on to Zelt ---------------------------------------------

// A provider whose commands answer with where they ran: the scope's steps
// ("<kind>:<name>/" each) and the command text.
class RecordingProvider final : public IZeltProvider {
 public:
  HRESULT Open(std::string_view, std::string_view, std::string_view, MessageHandler) override {
    return S_OK;
  }
  std::string Description() const override { return "recording"; }
  HRESULT AddClassObject(const ZeltScope&, std::string_view) override { return S_OK; }
  HRESULT AddVariable(const ZeltScope&, std::string_view, std::string_view,
                      std::unique_ptr<IZeltPoint>* out) override {
    *out = std::make_unique<Point>();
    return S_OK;
  }
  // The result names the scope's steps as "<kind>:<name>/", then "|" and the command text, or
  // "(null)" or "(other)" when it is not text, then "|" and the parameter when that is text.
  HRESULT Execute(const ZeltScope& scope, const Variant& command, const Variant& param,
                  Variant* result) override {
    std::string where;
    for (const ZeltScopeStep& step : scope) where += std::to_string(step.kind) + ":" + step.name + "/";
    const Variant& c = command.Deref();
    where += "|" + (c.IsText() ? c.text() : std::string(c.IsNull() ? "(null)" : "(other)"));
    if (param.Deref().IsText()) where += "|" + param.Deref().text();
    *result = Variant::Text(where);
    return S_OK;
  }

 private:
  class Point final : public IZeltPoint {
   public:
    // Every read answers I4 1 with a zero timestamp, enough for the items to activate.
    HRESULT Read(Variant* value, int64_t* utcMicros) override {
      *value = Variant::I4(1);
      *utcMicros = 0;
      return S_OK;
    }
    HRESULT Write(const Variant&, int64_t* utcMicros) override {
      *utcMicros = 0;
      return S_OK;
    }
    std::string Description() const override { return "point"; }
  };
};

class ZeltCommandTest : public CommandsTest {
 protected:
  ZeltCommandTest() {
    // The provider is registered in each fixture, before `Recording` asks for it by name.
    RegisterZeltProvider("Test.Recording", [] { return std::make_unique<RecordingProvider>(); });
  }

  // `versioned` and `version12` set the host flags the controller reads when it is made and
  // activated, so a new controller is needed for each combination.
  Ref<CTavrixController> Recording(bool versioned, bool version12) {
    host_.versioned = versioned;
    host_.triggerSettings.thresholdReferences = version12;
    ControllerRecord r = SimRecord(UniqueName("Rec"));
    r.m_strProvider = "Test.Recording";
    r.m_bStartup = false;
    auto c = Make(r);
    auto item = [&](const char* name, int32_t kind, const char* object,
                    const char* delimiter = "") {
      ItemRecord i = SimItem(name, "x");
      i.m_lSystemType = kind;
      i.m_strSysObjName = object;
      i.m_strFileObjDelimiter = delimiter;
      // The delimiter is only used when one is given; in this fixture only Log has one.
      i.m_bUseFileObjDelimiter = *delimiter != '\0';
      EXPECT_EQ(c->AddItemRecord(i), S_OK);
    };
    // Through the provider, these classes give kinds 1 for task, 2 for robot, 3 for extension and
    // 4 for file; the controller item has no scope.
    item("Ctl", tvVarClassController, "");
    item("Job", tvVarClassTask, "Task1");
    item("Arm", tvVarClassRobot, "Robot1");
    item("Ext", tvVarClassExtension, "Ext1");
    item("Log", tvVarClassFile, "dir/log", "/");
    ItemRecord off = SimItem("NoVar", "x");
    // An item whose variable is disabled cannot be the target of an item command.
    off.m_bVariableEnabled = false;
    EXPECT_EQ(c->AddItemRecord(off), S_OK);
    EXPECT_EQ(c->_Activate(), S_OK);
    return c;
  }
};

// The text before the first backslash names the item, without regard to case. The rest, which may
// contain further backslashes, is the command. The controller item and an empty name run with no
// scope, and names that are unknown or have no variable are refused.
TEST_F(ZeltCommandTest, ItemCommandsRunOnTheItemsObjectFromVersion12) {
  auto c = Recording(true, true);
  struct Row {
    const char* command;
    HRESULT result;
    const char* where;
  } rows[] = {
      {"START", S_OK, "|START"},
      {"Job\\START", S_OK, "1:Task1/|START"},
      {"job\\Go\\On", S_OK, "1:Task1/|Go\\On"},  // split at the first backslash only
      {"Arm\\HOME", S_OK, "2:Robot1/|HOME"},
      {"Ext\\PING", S_OK, "3:Ext1/|PING"},
      {"Log\\OPEN", S_OK, "4:dir/4:log/|OPEN"},  // nested files in a versioned project
      {"Ctl\\RESET", S_OK, "|RESET"},
      {"\\RESET", S_OK, "|RESET"},
      {"Nope\\RESET", E_INVALIDARG, ""},
      {"NoVar\\RESET", E_INVALIDARG, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    Variant out;
    EXPECT_EQ(Exec(*c, row.command, Variant::Text("p"), &out), row.result);
    if (SUCCEEDED(row.result)) {
      EXPECT_EQ(out.text(), std::string(row.where) + "|p");
    }
  }
  Variant out;
  // A null command still reaches the provider, which sees a null Variant.
  ASSERT_EQ(Exec(*c, nullptr, Variant::Text("p"), &out), S_OK);
  EXPECT_EQ(out.text(), "|(null)|p");
}

TEST_F(ZeltCommandTest, OlderProjectsPassTheWholeTextToTheController) {
  // Without the version-1.2 flag, the whole text goes to the controller scope whether or not the
  // project is versioned.
  for (const bool versioned : {false, true}) {
    SCOPED_TRACE(versioned);
    auto c = Recording(versioned, false);
    Variant out;
    ASSERT_EQ(Exec(*c, "Job\\START", {}, &out), S_OK);
    EXPECT_EQ(out.text(), "|Job\\START");
  }
}

TEST_F(ZeltCommandTest, AnUnversionedProjectTakesAFileNameWhole) {
  auto c = Recording(false, true);
  Variant out;
  // The file was added whole, and is found whole.
  ASSERT_EQ(Exec(*c, "Log\\OPEN", {}, &out), S_OK);
  EXPECT_EQ(out.text(), "4:dir/log/|OPEN");
}

TEST_F(CommandsTest, TheSimulatorTakesCommandsThroughTheChannel) {
  auto c = Make(SimRecord(UniqueName("Sim")));
  ASSERT_EQ(c->AddItemRecord(SimItem("Count", "counter")), S_OK);
  ASSERT_EQ(c->_Activate(), S_OK);
  // Commands reach the simulator without regard to case, and the item states follow it offline and
  // back online.
  ASSERT_EQ(Exec(*c, "OFFLINE"), S_OK);
  EXPECT_TRUE(WaitFor([&] { return c->FindItem("Count")->state() == tvItemFailed; }));
  ASSERT_EQ(Exec(*c, "online"), S_OK);
  EXPECT_TRUE(WaitFor([&] { return c->FindItem("Count")->state() == tvItemSucceeded; }));
  // Once activated, the simulator accepts the null command, which an inactive controller answered
  // with E_FAIL.
  EXPECT_EQ(Exec(*c, nullptr), S_OK);
}

}  // namespace
}  // namespace tavrix::controller_test
