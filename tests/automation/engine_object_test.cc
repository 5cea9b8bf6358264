// The engine object clients create: its controllers, its hold on the engine
// manager, and the members that act on every controller.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/automation_install.h"
#include "automation/engine_object.h"
#include "controller/controller_parts.h"
#include "engine/engine_fixture.h"
#include "platform/safearray.h"

namespace tavrix {
namespace {

using engine_test::EngineTest;
using engine_test::Project;
using engine_test::ProjectXml;

// Checks the condition before each 2 ms sleep, so a condition that already holds returns true at
// once; it returns false only after 30 seconds pass without the condition ever holding.
template <typename F>
bool WaitUntil(F condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The engine_ manager and StartOn come from EngineTest; each test here starts a project on that
// manager before making engine objects on it.
class EngineObjectTest : public EngineTest {
 protected:
  // The manager is captured by reference, so Terminate runs on the caller's object inside
  // engine_test::MustReturn under the label "Terminate".
  static void MustReturnTerminate(CTavrixEngineMan& manager) {
    engine_test::MustReturn("Terminate", [&manager] { manager.Terminate(); });
  }

  // Three simulated controllers, "Mid" the workspace's default.
  void StartThree() {
    Project p;
    p.controllers = {{.name = "Zeta"}, {.name = "alpha"}, {.name = "Mid"}};
    std::string xml = ProjectXml(p);
    const std::string end = "</clsTavrixWorkspace>";
    // The default-controller element goes just before the workspace's closing tag, so ProjectXml's
    // output must contain that tag; find would otherwise give npos and insert would throw.
    xml.insert(xml.find(end), "<m_strDefCtrlName>Mid</m_strDefCtrlName>\n");
    // ASSERT_EQ in a void helper returns only from StartThree, so the calling test goes on even if
    // the start failed.
    ASSERT_EQ(StartOn(WriteProject(xml)), S_OK);
  }

  // Each call makes a new engine object bound to the fixture's manager; the lock test relies on
  // every object being separate.
  Ref<CTavrixEngine> MakeObject() { return MakeRef<CTavrixEngine>(*engine_); }

  // Returns empty text when the object is not an ITavrixController; get_Name's result is ignored,
  // so a failing get leaves the name empty too. The queried interface is released before
  // returning.
  static std::string NameOf(const Ref<IDispatch>& controller) {
    ITavrixController* typed = nullptr;
    std::string name;
    if (SUCCEEDED(controller->QueryInterface(IID_ITavrixController,
                                             reinterpret_cast<void**>(&typed)))) {
      (void)typed->get_Name(&name);
      typed->Release();
    }
    return name;
  }
};

// Index keys count in project order (Zeta 0, alpha 1, Mid 2), not in sorted order. Text keys match
// case-insensitively, a by-reference key is followed to its text, and empty text picks the
// default. Index 3 is past the last of three, and an R8 key is refused even at 1.0.
TEST_F(EngineObjectTest, ControllerSelectsByIndexNameOrDefault) {
  StartThree();
  Ref<CTavrixEngine> engine = MakeObject();
  Variant byRef = Variant::Text("ZETA");
  struct Case {
    Variant key;
    HRESULT result;
    const char* name;
  };
  const Case cases[] = {
      {Variant::I4(1), S_OK, "alpha"},
      {Variant::I2(0), S_OK, "Zeta"},
      {Variant::Text("MID"), S_OK, "Mid"},
      {Variant::ByRef(&byRef), S_OK, "Zeta"},
      {Variant::Text(""), S_OK, "Mid"},
      {Variant::I4(3), E_INVALIDARG, ""},
      {Variant::Text("Nowhere"), E_INVALIDARG, ""},
      {Variant::R8(1.0), E_INVALIDARG, ""},
  };
  for (const Case& c : cases) {
    Ref<IDispatch> controller;
    // The expected name is streamed so a failing case can be told apart; refused cases stream
    // empty text.
    EXPECT_EQ(engine->Controller(c.key, &controller), c.result) << c.name;
    if (c.result == S_OK) {
      EXPECT_EQ(NameOf(controller), c.name);
    }
  }
  int32_t count = 0;
  EXPECT_EQ(engine->get_Count(&count), S_OK);
  EXPECT_EQ(count, 3);

  // Names sorted as the platform compares texts (code point order).
  Variant names;
  ASSERT_EQ(engine->get_ControllerNames(&names), S_OK);
  ASSERT_TRUE(names.IsArray());
  std::vector<std::string> got;
  // Each element's text is read in array order, so the comparison checks the order as well as the
  // names.
  for (size_t i = 0; i < names.array().size(); ++i) got.push_back(names.array().At(i).text());
  EXPECT_EQ(got, (std::vector<std::string>{"Mid", "Zeta", "alpha"}));
}

// Each engine object adds one lock on the manager and gives it back when destroyed. The count is
// taken after StartThree, so only locks taken inside the block are measured.
TEST_F(EngineObjectTest, EveryObjectHoldsTheManagerUntilItGoes) {
  StartThree();
  const int32_t before = engine_->lockCount();
  {
    Ref<CTavrixEngine> first = MakeObject();
    Ref<CTavrixEngine> second = MakeObject();
    EXPECT_EQ(engine_->lockCount(), before + 2);
  }
  // Leaving the block destroys both objects, which must return exactly the two locks they took.
  EXPECT_EQ(engine_->lockCount(), before);
}

TEST_F(EngineObjectTest, StartAndStopReportWhetherAnyControllerWasAlreadySo) {
  StartThree();
  // Each sampling thread has started and, the project not starting
  // sampling, reported itself stopped.
  for (const auto& c : engine_->Controllers()) {
    // Waiting until every controller reports itself stopped keeps a late state change from racing
    // with the Start calls below.
    ASSERT_TRUE(WaitUntil([&] { return c->State() == tvCtrlThreadDeactive; }));
  }
  Ref<CTavrixEngine> engine = MakeObject();
  Ref<IDispatch> zeta;
  ASSERT_EQ(engine->Controller(Variant::Text("Zeta"), &zeta), S_OK);
  // The project does not start sampling: start one controller first.
  Variant unused;
  // Dispatch id 1 on a controller is Start in the type library, so only Zeta runs before the
  // engine-wide Start.
  ASSERT_EQ(zeta->Invoke(1, DISPATCH_METHOD, {}, &unused), S_OK);

  // Start reports S_FALSE when any controller was already running, yet it still starts the others,
  // as the loop below checks.
  EXPECT_EQ(engine->Start(), S_FALSE);  // Zeta ran already; the others start
  for (const auto& c : engine_->Controllers()) EXPECT_EQ(c->State(), tvCtrlThreadActive);
  // Every controller now runs, so a second Start reports S_FALSE again.
  EXPECT_EQ(engine->Start(), S_FALSE);
  EXPECT_EQ(engine->Stop(), S_OK);      // all three stop
  // Every controller is already stopped, so a second Stop reports S_FALSE.
  EXPECT_EQ(engine->Stop(), S_FALSE);
}

// StartThree's manager has no history object: the property is refused with E_ACCESSDENIED, the
// output stays null and the refusal is logged.
TEST_F(EngineObjectTest, WithoutAHistoryObjectTheHistoryIsRefused) {
  StartThree();
  Ref<CTavrixEngine> engine = MakeObject();
  Ref<IDispatch> history;
  EXPECT_EQ(engine->get_TavrixHistory(&history), E_ACCESSDENIED);
  EXPECT_FALSE(history);
  EXPECT_GE(IndexOf("CTavrixEngineMan::GetTavrixHistory : ITavrixHistory is NULL."), 0);
  // The project carries no version: every engine command is refused.
  Variant out;
  EXPECT_EQ(engine->Execute("GetCurrentTime", &out), E_FAIL);
}

// A manager built here with the default services, after InstallAutomation, has a history object.
// The history object and the client's lock are counted separately from each other.
TEST_F(EngineObjectTest, TheManagersOwnObjectCountsNoReferenceAndClientsGetTheHistory) {
  InstallAutomation();
  Project p;
  p.controllers = {{.name = "Only"}};
  {
    // The default services, with the automation objects installed.
    CTavrixEngineMan manager{EngineServices{}};
    EngineSettings settings;
    settings.dataPath = WriteProject(ProjectXml(p));
    manager.SetSettings(settings);
    ASSERT_EQ(manager.Initialize(), S_OK);
    // The manager's own object takes no lock, so the count stays 0 after Initialize.
    EXPECT_EQ(manager.lockCount(), 0);

    Ref<CTavrixEngine> client = MakeRef<CTavrixEngine>(manager);
    EXPECT_EQ(manager.lockCount(), 1);
    Ref<IDispatch> history;
    ASSERT_EQ(client->get_TavrixHistory(&history), S_OK);
    Variant enabled;
    DISPID id = 0;
    // Enable is looked up by name and read as a property get; only its type, VT_BOOL, is checked.
    ASSERT_EQ(history->GetIDsOfNames("Enable", &id), S_OK);
    ASSERT_EQ(history->Invoke(id, DISPATCH_PROPERTYGET, {}, &enabled), S_OK);
    EXPECT_EQ(enabled.vt(), VT_BOOL);
    // Dropping the only client returns its one lock.
    client.reset();
    EXPECT_EQ(manager.lockCount(), 0);
    MustReturnTerminate(manager);
    // Releasing its own object at terminate gives back nothing twice.
    EXPECT_EQ(manager.lockCount(), 0);
  }
  // After the manager is destroyed, the process-wide ControllerParts callbacks and
  // EngineServiceMakers are reset to empty, so state from this test does not reach later ones.
  ControllerParts& parts = ControllerParts::Instance();
  parts.stateChanged = nullptr;
  parts.itemChanged = nullptr;
  parts.messageReceived = nullptr;
  EngineServiceMakers::Instance() = {};
}

}  // namespace
}  // namespace tavrix
