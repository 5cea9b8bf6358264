// The controller and item objects clients get, and the events controllers
// fire to their sinks, on real controllers of the Zelt simulator.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "automation/automation_install.h"
#include "automation/controller_object.h"
#include "automation/tavrix_lib.h"
#include "controller/controller_fixture.h"
#include "platform/arith.h"
#include "platform/enumerator.h"

namespace tavrix {
namespace {

using controller_test::ControllerTest;
using controller_test::SimItem;
using controller_test::SimRecord;
using controller_test::UniqueName;
using controller_test::WaitFor;

// Records every event it gets; events arrive on the controller's threads.
class RecordingSink final : public DispatchObject<RecordingSink, ControllerEventsSink> {
 public:
  // The name is read through the typed item interface; a null item or a failed query records an
  // empty name. The lock covers only the push, so the calls into the item run without it.
  HRESULT OnChangeItem(Ref<IDispatch> item) override {
    std::string name;
    Variant value;
    ITavrixItem* typed = nullptr;
    if (item && SUCCEEDED(item->QueryInterface(IID_ITavrixItem, reinterpret_cast<void**>(&typed)))) {
      (void)typed->get_Name(&name);
      (void)typed->get_Value(&value);
      typed->Release();
    }
    // Events arrive on controller threads while the test thread reads the lists, so every change
    // to them is made under mutex_.
    std::lock_guard lock(mutex_);
    items_.push_back(name);
    return S_OK;
  }
  HRESULT OnChangeState(int32_t state) override {
    std::lock_guard lock(mutex_);
    states_.push_back(state);
    return S_OK;
  }
  // Messages are recorded as "number:description", the form the message check compares with
  // "42:Door open".
  HRESULT OnMessage(Ref<IDispatch> message) override {
    std::string text;
    int32_t number = 0;
    ITavrixMessage* typed = nullptr;
    if (message &&
        SUCCEEDED(message->QueryInterface(IID_ITavrixMessage, reinterpret_cast<void**>(&typed)))) {
      (void)typed->get_Description(&text);
      (void)typed->get_Number(&number);
      typed->Release();
    }
    std::lock_guard lock(mutex_);
    messages_.push_back(std::to_string(number) + ":" + text);
    return S_OK;
  }

  // Each accessor returns a copy made under the lock, so the test can inspect the list while
  // events keep appending to it.
  std::vector<int32_t> states() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  std::vector<std::string> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }
  std::vector<std::string> messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<int32_t> states_;
  std::vector<std::string> items_;
  std::vector<std::string> messages_;
};

class ControllerObjectTest : public ControllerTest {
 protected:
  ControllerObjectTest() { InstallAutomation(); }
  // The controllers are stopped first, and only then are the three process-wide ControllerParts
  // hooks cleared, so the next test starts without them.
  ~ControllerObjectTest() override {
    StopControllers();
    ControllerParts& parts = ControllerParts::Instance();
    parts.stateChanged = nullptr;
    parts.itemChanged = nullptr;
    parts.messageReceived = nullptr;
  }

  // An active simulator controller with three items; "Counter" announces
  // its changes.
  Ref<CTavrixController> MakeActive(bool eventBinding = false) {
    // The name comes from UniqueName, so this record does not reuse the name of another test's
    // controller.
    ControllerRecord record = SimRecord(UniqueName("auto"));
    record.m_bEventBinding = eventBinding;
    Ref<CTavrixController> c = Make(record);
    ItemRecord counter = SimItem("Counter", "counter");
    // Only Counter is flagged to announce its changes; the event test relies on this when it
    // expects every item event to name Counter.
    counter.m_bOnChangeEvent = true;
    EXPECT_EQ(c->AddItemRecord(counter), S_OK);
    EXPECT_EQ(c->AddItemRecord(SimItem("Level", "ramp:0:1000:1")), S_OK);
    EXPECT_EQ(c->AddItemRecord(SimItem("Flag", "flag")), S_OK);
    // Items are added before activation, in the index order the tests expect: Counter 0, Level 1,
    // Flag 2.
    EXPECT_EQ(c->_Activate(), S_OK);
    return c;
  }

  static Ref<IDispatch> ObjectOf(Ref<CTavrixController> c) {
    return TavrixControllerObject::Create(std::move(c));
  }

  // Late-bound call of `member` on `object`.
  static HRESULT Call(IDispatch* object, std::string_view member, uint16_t flags,
                      std::vector<Variant> args, Variant* result) {
    // A member name that does not resolve returns the lookup's failure without any Invoke.
    DISPID id = 0;
    const HRESULT hr = object->GetIDsOfNames(member, &id);
    if (FAILED(hr)) return hr;
    return object->Invoke(id, flags, args, result);
  }

  static Ref<IConnectionPoint> PointOf(IDispatch* object) {
    Ref<IConnectionPointContainer> container =
        QueryAs<IConnectionPointContainer>(object, IID_IConnectionPointContainer);
    Ref<IConnectionPoint> point;
    // EXPECT is used here because the helper returns a value; a null point goes back to the
    // caller, which asserts on it.
    EXPECT_TRUE(container);
    if (container) {
      EXPECT_EQ(container->FindConnectionPoint(IID__ITavrixControllerEvents, &point), S_OK);
    }
    return point;
  }
};

TEST_F(ControllerObjectTest, ItemFindsItemsByIndexAndNameAndRefusesOtherKeys) {
  Ref<CTavrixController> c = MakeActive();
  Ref<IDispatch> controller = ObjectOf(c);
  struct Case {
    Variant key;
    HRESULT result;
    const char* name;  // of the item found
  };
  Variant byRefTarget = Variant::Text("flag");
  // Integer keys of either width are zero-based indexes, so I4 1 gives Level and I2 2 gives Flag.
  // Text keys match names without regard to case, and a by-reference key is followed to its text.
  // An index out of range, an unknown name and a real-valued key each give E_INVALIDARG.
  const Case cases[] = {
      {Variant::I4(1), S_OK, "Level"},
      {Variant::I2(2), S_OK, "Flag"},
      {Variant::Text("COUNTER"), S_OK, "Counter"},
      {Variant::ByRef(&byRefTarget), S_OK, "Flag"},
      {Variant::I4(7), E_INVALIDARG, ""},
      {Variant::Text("Nothing"), E_INVALIDARG, ""},
      {Variant::R8(1.0), E_INVALIDARG, ""},
      // The project has no temporary items (it is not of version 1.4).
      {Variant::Text("*temp"), E_NOTIMPL, ""},
  };
  for (const Case& k : cases) {
    Variant item;
    const HRESULT hr = Call(controller.get(), "Item", DISPATCH_METHOD, {k.key}, &item);
    // The expected name is printed on failure to identify the case; lookups that do not return
    // S_OK skip the name check.
    EXPECT_EQ(hr, k.result) << k.name;
    if (hr != S_OK) continue;
    Variant name;
    ASSERT_EQ(Call(item.dispatch(), "Name", DISPATCH_PROPERTYGET, {}, &name), S_OK);
    EXPECT_EQ(name.text(), k.name);
  }
}

TEST_F(ControllerObjectTest, EnumeratesItemsInIndexOrderAndAnswersItsProperties) {
  Ref<CTavrixController> c = MakeActive();
  Ref<IDispatch> controller = ObjectOf(c);
  Variant enumerator;
  ASSERT_EQ(Call(controller.get(), "_NewEnum", DISPATCH_PROPERTYGET, {}, &enumerator), S_OK);
  Ref<IEnumVARIANT> walk = QueryAs<IEnumVARIANT>(enumerator.unknown(), IID_IEnumVARIANT);
  ASSERT_TRUE(walk);
  std::vector<std::string> names;
  Variant next;
  // Elements are taken one at a time until Next stops returning S_OK; the names must come out in
  // index order.
  while (walk->Next(1, &next, nullptr) == S_OK) {
    Variant name;
    ASSERT_EQ(Call(next.dispatch(), "Name", DISPATCH_PROPERTYGET, {}, &name), S_OK);
    names.push_back(name.text());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Counter", "Level", "Flag"}));

  Variant count, name, index;
  EXPECT_EQ(Call(controller.get(), "Count", DISPATCH_PROPERTYGET, {}, &count), S_OK);
  EXPECT_EQ(count.i4(), 3);
  EXPECT_EQ(Call(controller.get(), "Name", DISPATCH_PROPERTYGET, {}, &name), S_OK);
  EXPECT_EQ(name.text(), c->name());
  EXPECT_EQ(Call(controller.get(), "Index", DISPATCH_PROPERTYGET, {}, &index), S_OK);
  EXPECT_EQ(index.i4(), 0);
  Variant unused;
  // This controller refuses the SettingData put with E_FAIL.
  EXPECT_EQ(Call(controller.get(), "SettingData", DISPATCH_PROPERTYPUT,
                 {Variant::Text("Machine"), Variant::Text("x")}, &unused),
            E_FAIL);

  Ref<IConnectionPointContainer> container =
      QueryAs<IConnectionPointContainer>(controller.get(), IID_IConnectionPointContainer);
  Ref<IConnectionPoint> none;
  // An IID other than the controller events interface has no connection point and gives
  // CONNECT_E_NOCONNECTION.
  EXPECT_EQ(container->FindConnectionPoint(IID_ITavrixItem, &none), CONNECT_E_NOCONNECTION);
}

TEST_F(ControllerObjectTest, ItemValueWrittenAndReadByDispatchReachesTheItem) {
  Ref<CTavrixController> c = MakeActive();
  Ref<IDispatch> controller = ObjectOf(c);
  Variant item, value;
  ASSERT_EQ(Call(controller.get(), "Item", DISPATCH_METHOD, {Variant::Text("Flag")}, &item),
            S_OK);
  Variant none;
  // The value is written through the dispatch item object; the read below polls because the new
  // value shows up only after a later cycle.
  ASSERT_EQ(Call(item.dispatch(), "Value", DISPATCH_PROPERTYPUT, {Variant::R8(12.5)}, &none), S_OK);
  // The next cycle reads it back into the cache both reach.
  EXPECT_TRUE(WaitFor([&] {
    return Call(item.dispatch(), "Value", DISPATCH_PROPERTYGET, {}, &value) == S_OK &&
           VarCmp(value, Variant::R8(12.5)) == VARCMP_EQ;
  }));
  Variant direct;
  // The C++ item must report the same value the dispatch object reached, since both read one
  // cache.
  ASSERT_EQ(c->FindItem("Flag")->get_Value(&direct), S_OK);
  EXPECT_EQ(VarCmp(direct, value), VARCMP_EQ);
}

TEST_F(ControllerObjectTest, SinksOnAnyObjectOfTheControllerGetStateItemAndMessageEvents) {
  Ref<CTavrixController> c = MakeActive(/*eventBinding=*/true);
  Ref<RecordingSink> sink = MakeRef<RecordingSink>();
  // Advised through one object, fired for the controller whatever object
  // the client holds.
  Ref<IConnectionPoint> point = PointOf(ObjectOf(c).get());
  ASSERT_TRUE(point);
  uint32_t cookie = 0;
  // The cookie from Advise is what Unadvise takes at the end of the test.
  ASSERT_EQ(point->Advise(static_cast<IDispatch*>(sink.get()), &cookie), S_OK);

  // Stopping and then restarting must give a deactive event followed by an active one, in that
  // order.
  ASSERT_EQ(c->Stop(), S_OK);
  ASSERT_EQ(c->Start(), S_OK);
  ASSERT_TRUE(WaitFor([&] { return sink->states().size() >= 2; }));
  EXPECT_EQ(sink->states()[0], tvCtrlThreadDeactive);
  EXPECT_EQ(sink->states()[1], tvCtrlThreadActive);
  // Count checks how many log lines contain the firing message, which shows the event went through
  // the connection point.
  EXPECT_GE(Count("CTavrixCP::Fire_OnChangeState[2] : 0."), 1u);

  // Only the item that announces its changes is fired.
  ASSERT_TRUE(WaitFor([&] { return sink->items().size() >= 2; }));
  // Level and Flag do not announce changes, so every recorded item event must name Counter.
  for (const std::string& name : sink->items()) EXPECT_EQ(name, "Counter");
  EXPECT_GE(Count("ICTavrixCP::Fire_OnChangeItem[Counter] : 0."), 1u);

  // The command is handed to the simulated device, and the sink records the resulting message as
  // "42:Door open".
  controller_test::DeviceCommand(*c, "MESSAGE,42,Door open");
  ASSERT_TRUE(WaitFor([&] { return !sink->messages().empty(); }));
  EXPECT_EQ(sink->messages().front(), "42:Door open");
  EXPECT_GE(Count("CTavrixCP::Fire_OnMessage : 0."), 1u);

  // After Unadvise the sink gets nothing more: the further Stop must not lengthen its state list.
  ASSERT_EQ(point->Unadvise(cookie), S_OK);
  const size_t states = sink->states().size();
  ASSERT_EQ(c->Stop(), S_OK);
  EXPECT_EQ(sink->states().size(), states);
}

}  // namespace
}  // namespace tavrix
