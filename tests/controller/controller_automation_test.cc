// What a controller shows to clients: SettingData by name and number, scan
// times, description, item names, Snapshot and the controller property
// names. Start and Stop are in controller_sampling_test.cc.
#include "controller/controller_automation.h"

#include <mutex>
#include <vector>

#include "config/replace_strings.h"
#include "controller/client_items.h"
#include "controller/controller_fixture.h"
#include "controller/controller_properties.h"
#include "platform/safearray.h"

namespace tavrix::controller_test {
namespace {

std::vector<std::string> Texts(const Variant& array) {
  std::vector<std::string> out;
  // Anything other than a variant array gives an empty list, so a wrong type fails the comparison
  // instead of reading it as an array.
  if (array.vt() != (VT_ARRAY | VT_VARIANT)) return out;
  for (size_t i = 0; i < array.array().size(); ++i) out.push_back(array.array().At(i).text());
  return out;
}

// Each field is set to a value unlike its default, so every SettingData slot shows that it reads
// its own field.
ControllerRecord Configured(const std::string& name) {
  ControllerRecord r = SimRecord(name);
  r.m_strCtrlName = name + "_zelt";
  r.m_strMachine = "M";
  r.m_strParam = "a=%CLIENTITEMS_SECRET%";
  r.m_lPriority = 5;
  r.m_lTimeStamp = 2;
  r.m_bUseHistory = true;
  r.m_bWDT = true;
  r.m_lWDTCount = 4;
  r.m_lWDTAction = 1;
  r.m_bWDTDS = false;
  r.m_lWDTTime = 900;
  r.m_bAutoReconn = true;
  r.m_lRecCount = 3;
  r.m_lRecInterval = 5;
  r.m_strScript = "Sub Main\nEnd Sub";
  r.m_bNotSafeMode = true;
  r.m_strDescription = "Line one";
  return r;
}

using ControllerAutomationTest = ControllerTest;

TEST_F(ControllerAutomationTest, SettingDataByNameAndNumber) {
  // Registers the placeholder used in Configured's m_strParam, with "pw" as its value and "*****"
  // as its display text.
  TavrixUtility::ReplaceStringMap::Instance().Add("CLIENTITEMS_SECRET", "pw", "*****", true);
  const std::string name = UniqueName("Settings");
  auto c = Make(Configured(name));
  struct Case {
    Variant key;
    HRESULT expected;
    Variant value;
  };
  // The same settings can be read by name, without case, or by number; numbers 10 to 20 are
  // checked here. R8 7.4 reads slot 7, the sampling rate, whereas the text "7" is not taken as a
  // number; 21, -1, unknown names, empty and Null are refused.
  const Case cases[] = {
      {Variant::Text("Controller Name"), S_OK, Variant::Text(name + "_zelt")},
      {Variant::Text("provider name"), S_OK, Variant::Text("ZeltProv.Sim")},
      {Variant::Text("MACHINE"), S_OK, Variant::Text("M")},
      {Variant::Text("Option"), S_OK, Variant::Text("a=*****")},  // display mode
      {Variant::Text("Use History"), S_OK, Variant::Bool(true)},
      {Variant::Text("Write to Cache"), S_OK, Variant::Bool(false)},
      {Variant::Text("Time Stamp"), S_OK, Variant::I4(2)},
      {Variant::Text("Sampling Rate"), S_OK, Variant::I4(20)},
      {Variant::Text("Distribute Equally"), S_OK, Variant::Bool(false)},
      {Variant::Text("Startup"), S_OK, Variant::Bool(true)},
      {Variant::Text("priority"), S_OK, Variant::I4(2)},  // index 5: the platform's 2
      {Variant::I4(10), S_OK, Variant::I4(2)},
      {Variant::I2(11), S_OK, Variant::Bool(true)},
      {Variant::I4(12), S_OK, Variant::I4(4)},
      {Variant::I4(13), S_OK, Variant::I4(1)},
      {Variant::I4(14), S_OK, Variant::Bool(true)},
      {Variant::I4(15), S_OK, Variant::I4(3)},
      {Variant::I4(16), S_OK, Variant::I4(5)},
      {Variant::I4(17), S_OK, Variant::I4(0)},
      {Variant::I4(18), S_OK, Variant::Bool(false)},
      {Variant::I4(19), S_OK, Variant::Text("Sub Main\nEnd Sub")},
      {Variant::I4(20), S_OK, Variant::Bool(true)},
      {Variant::R8(7.4), S_OK, Variant::I4(20)},
      {Variant::I4(21), E_INVALIDARG, Variant()},
      {Variant::I4(-1), E_INVALIDARG, Variant()},
      {Variant::Text("Nope"), E_INVALIDARG, Variant()},
      {Variant::Text("7"), E_INVALIDARG, Variant()},
      {Variant(), E_INVALIDARG, Variant()},
      {Variant::Null(), E_INVALIDARG, Variant()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(DebugString(k.key));
    Variant out;
    EXPECT_EQ(ControllerSettingData(*c, k.key, &out), k.expected);
    if (k.expected == S_OK) {
      // Identical compares types as well as values, so an I4 1 would not pass for Bool true.
      EXPECT_TRUE(out.Identical(k.value)) << DebugString(out);
    }
  }
  // A versioned project reports the sampling watchdog instead.
  host_.versioned = true;
  Variant out;
  // For a versioned project, slots 11 and 12 give false and 900, the values of m_bWDTDS and
  // m_lWDTTime, instead of true and 4.
  EXPECT_EQ(ControllerSettingData(*c, Variant::I4(11), &out), S_OK);
  EXPECT_TRUE(out.Identical(Variant::Bool(false)));
  EXPECT_EQ(ControllerSettingData(*c, Variant::I4(12), &out), S_OK);
  EXPECT_TRUE(out.Identical(Variant::I4(900)));
}

TEST_F(ControllerAutomationTest, ScanTimesDescriptionAndItemNames) {
  host_.versioned = true;
  ControllerRecord r = SimRecord(UniqueName("Scan"));
  r.m_strDescription = "Configured";
  auto c = Make(r);
  int32_t ms = 0;
  // Only 0 to 2 select a scan time.
  EXPECT_EQ(ControllerScanTime(*c, 3, &ms), E_INVALIDARG);
  EXPECT_EQ(ControllerScanTime(*c, -1, &ms), E_INVALIDARG);
  for (int32_t which = 0; which < 3; ++which) {
    EXPECT_EQ(ControllerScanTime(*c, which, &ms), S_OK);
    EXPECT_EQ(ms, -1);  // no cycle yet
  }
  std::string text;
  EXPECT_EQ(ControllerDescription(*c, &text), S_OK);  // versioned: the configured one
  EXPECT_EQ(text, "Configured");
  host_.versioned = false;  // before any thread of the controller runs
  EXPECT_EQ(ControllerDescription(*c, &text), E_ACCESSDENIED);  // asks the connection

  ASSERT_EQ(c->AddItemRecord(SimItem("B", "counter")), S_OK);
  ASSERT_EQ(c->AddItemRecord(SimItem("A", "counter")), S_OK);
  ASSERT_EQ(c->_Activate(), S_OK);
  // Waiting for a completed cycle ensures minimum and maximum hold measured times rather than
  // their starting values.
  ASSERT_TRUE(WaitFor([&] { return c->scanTimes().completed; }));
  int32_t minimum = -1, maximum = -1;
  EXPECT_EQ(ControllerScanTime(*c, 1, &minimum), S_OK);
  EXPECT_EQ(ControllerScanTime(*c, 2, &maximum), S_OK);
  EXPECT_GE(minimum, 0);
  EXPECT_LE(minimum, maximum);
  EXPECT_EQ(ControllerDescription(*c, &text), S_OK);
  std::string device;
  ASSERT_EQ(c->zeltController()->get_Description(&device), S_OK);
  // Unversioned, the description is the device controller's own.
  EXPECT_EQ(text, device);

  ASSERT_EQ(AddClientItem(*c, Variant::Array([] {
              Ref<SafeArray> a = SafeArray::Create1D(VT_VARIANT, 2);
              (void)a->Put(0, Variant::Text("C"));
              (void)a->Put(1, Variant::Bool(false));
              return a;
            }())),
            S_OK);
  Variant names;
  ASSERT_EQ(ControllerItemNames(*c, &names), S_OK);
  EXPECT_EQ(names.array().lbound(0), 0);
  // Names are listed in the order the items were added, not sorted, with the client item last,
  // starting at lower bound 0.
  EXPECT_EQ(Texts(names), (std::vector<std::string>{"B", "A", "C"}));
}

// A history whose transaction calls are recorded with the rows between them.
class SnapshotTest : public ControllerTest {
 protected:
  // Each transaction call is noted; begin and commit return whatever result the test sets.
  class FakeHistory final : public ISnapshotHistory {
   public:
    explicit FakeHistory(SnapshotTest& test) : test_(test) {}
    HRESULT BeginTrans() override { return test_.Note("begin", begin); }
    HRESULT CommitTrans() override { return test_.Note("commit", commit); }
    HRESULT RollbackTrans() override { return test_.Note("rollback", S_OK); }
    HRESULT begin = S_OK;
    HRESULT commit = S_OK;

   private:
    SnapshotTest& test_;
  };

  SnapshotTest() {
    auto& parts = ControllerParts::Instance();
    // History is always enabled and every row is noted by its item name, so calls_ interleaves
    // transaction calls with the rows written between them.
    parts.historyEnabled = [](CTavrixController&) { return true; };
    parts.addHistory = [this](const std::string&, const std::string& item, const Variant&, double,
                              uint32_t) { return Note(item, S_OK); };
  }
  ~SnapshotTest() override {
    StopControllers();
    // The shared ControllerParts is reset so that later tests do not see these hooks.
    ControllerParts::Instance() = ControllerParts{};
  }

  HRESULT Note(const std::string& what, HRESULT result) {
    std::lock_guard lock(mutex_);
    calls_.push_back(what);
    return result;
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    // Returns the calls so far and empties the list.
    return std::exchange(calls_, {});
  }

  std::mutex mutex_;  // guards calls_
  std::vector<std::string> calls_;
};

TEST_F(SnapshotTest, RowsInOneTransactionCommittedOnlyWhenAllSucceed) {
  struct Case {
    const char* what;
    HRESULT begin, commit;
    bool secondHistory;
    HRESULT expected;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"all recorded",
       S_OK,
       S_OK,
       true,
       S_OK,
       {"begin", "$$BEGIN$$", "A", "B", "$$END$$", "commit"}},
      // An item with history off fails its row, so the snapshot rolls back.
      {"history off",
       S_OK,
       S_OK,
       false,
       E_FAIL,
       {"begin", "$$BEGIN$$", "A", "$$END$$", "rollback"}},
      {"begin fails", E_ACCESSDENIED, S_OK, true, E_ACCESSDENIED, {"begin"}},
      {"commit fails",
       S_OK,
       E_FAIL,
       true,
       E_FAIL,
       {"begin", "$$BEGIN$$", "A", "B", "$$END$$", "commit", "rollback"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ControllerRecord r = SimRecord(UniqueName("Snap"));
    r.m_bUseHistory = true;
    auto c = Make(r);
    ItemRecord a = SimItem("A", "counter");
    a.m_bUseHistory = true;
    ItemRecord b = SimItem("B", "counter");
    b.m_bUseHistory = k.secondHistory;
    ASSERT_EQ(c->AddItemRecord(a), S_OK);
    ASSERT_EQ(c->AddItemRecord(b), S_OK);
    FakeHistory history(*this);
    history.begin = k.begin;
    history.commit = k.commit;
    (void)Calls();
    log_.Clear();
    EXPECT_EQ(ControllerSnapshot(*c, history), k.expected);
    EXPECT_EQ(Calls(), k.calls);
    // A failed begin is only returned.
    const bool logged = FAILED(k.expected) && k.calls.size() > 1;
    EXPECT_EQ(Count("] : Failed in taking a snapshot."), logged ? 1u : 0u);
  }
}

TEST_F(ControllerAutomationTest, PropertyNamesReadTheAutomationProperties) {
  struct Name {
    const char* name;
    int32_t number;
  };
  // ScanTimes0 to 2 map to 5 to 7 and SettingData0 to 20 map to 9 to 29; the bare names,
  // ScanTimes3, SettingData21 and the leading zero in SettingData05 are rejected.
  const Name names[] = {
      {"Index", 0},
      {"name", 1},
      {"DESCRIPTION", 2},
      {"State", 3},
      {"count", 4},
      {"ScanTimes0", 5},
      {"scantimes2", 7},
      {"ScanTimes3", -1},
      {"ScanTimes", -1},
      {"Tag", 8},
      {"settingdata0", 9},
      {"SettingData20", 29},
      {"SettingData21", -1},
      {"SettingData05", -1},
      {"TriggerInitState", 30},
      {"triggererroractions", 31},
      {"ExternalFunctionsStatus", 32},
      {"", -1},
      {"Nope", -1},
  };
  for (const Name& n : names) EXPECT_EQ(ControllerPropertyNumber(n.name), n.number) << n.name;

  auto c = Make(SimRecord(UniqueName("Props")));
  ASSERT_EQ(c->AddItemRecord(SimItem("A", "counter")), S_OK);
  ASSERT_EQ(c->SetTag(Variant::Text("tagged")), S_OK);
  struct Read {
    int32_t number;
    HRESULT expected;
    Variant value;
  };
  // 16 is SettingData7, the sampling rate; 32 reads as an empty variant and 33 is past the last
  // property.
  const Read reads[] = {
      {1, S_OK, Variant::Text(c->name())},
      {4, S_OK, Variant::I4(1)},
      {6, S_OK, Variant::I4(2147483647)},  // ScanTimes1: the minimum before any cycle
      {8, S_OK, Variant::Text("tagged")},
      {16, S_OK, Variant::I4(20)},  // SettingData7
      {30, S_OK, Variant::I4(0)},
      {32, S_OK, Variant()},
      {33, E_INVALIDARG, Variant()},
      {-1, E_INVALIDARG, Variant()},
  };
  for (const Read& r : reads) {
    Variant out;
    EXPECT_EQ(ReadControllerProperty(*c, r.number, &out), r.expected) << r.number;
    if (r.expected == S_OK) {
      EXPECT_TRUE(out.Identical(r.value)) << r.number << DebugString(out);
    }
  }
  Variant errors;
  // Property 31 is an empty variant array when there are no entries, not an empty variant.
  ASSERT_EQ(ReadControllerProperty(*c, 31, &errors), S_OK);
  EXPECT_EQ(errors.vt(), VT_ARRAY | VT_VARIANT);
  EXPECT_EQ(errors.array().size(), 0u);
}

}  // namespace
}  // namespace tavrix::controller_test
