// Items that clients add and remove: the rules of the data array, the
// smallest free index, the name check, removal of client-added items only,
// and adding and removing while the controller samples.
#include "controller/client_items.h"

#include <atomic>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "controller/controller_automation.h"
#include "controller/controller_fixture.h"
#include "platform/safearray.h"

namespace tavrix::controller_test {
namespace {

// A data array of `size` elements (at least one past the highest given),
// the given ones set, the others empty.
Variant Data(const std::map<int, Variant>& elements, int size = 0) {
  // size grows to one past the highest given index, so Data({{4, x}}) has 5 elements and Data({{0,
  // x}}, 42) has 42.
  for (const auto& [index, value] : elements) size = std::max(size, index + 1);
  Ref<SafeArray> array = SafeArray::Create1D(VT_VARIANT, static_cast<uint32_t>(size));
  // Elements not put remain empty variants.
  for (const auto& [index, value] : elements) EXPECT_EQ(array->Put(index, value), S_OK);
  return Variant::Array(std::move(array));
}

// An item without a variable: it needs no connection.
Variant Plain(std::string_view name) {
  // Element 0 is the name and element 1 false means the item has no variable.
  return Data({{0, Variant::Text(name)}, {1, Variant::Bool(false)}});
}

// Element 1 true and element 2 "counter" give the item a variable, so adding it needs a
// connection; `more` sets other elements, but elements 0 to 2 are always overwritten.
Variant Counter(std::string_view name, std::map<int, Variant> more = {}) {
  more[0] = Variant::Text(name);
  more[1] = Variant::Bool(true);
  more[2] = Variant::Text("counter");
  return Data(more);
}

TEST(ClientItemRecordTest, ElementRules) {
  struct Case {
    const char* what;
    Variant data;
    HRESULT expected;
    std::function<void(const ItemRecord&)> check;
  };
  // Declared outside the array so the reference taken by Variant::ByRef stays valid throughout the
  // loop.
  Variant byRefTarget = Plain("Pump");
  const Case cases[] = {
      {"name and true: the variable name is missing",
       Data({{0, Variant::Text("Pump")}, {1, Variant::Bool(true)}}), E_INVALIDARG, nullptr},
      {"name and false: item defaults", Plain("Pump"), S_OK,
       [](const ItemRecord& r) {
         EXPECT_EQ(r.m_strItemName, "Pump");
         EXPECT_FALSE(r.m_bVariableEnabled);
         EXPECT_TRUE(r.m_bEnabled);
         EXPECT_TRUE(r.m_bUseHistory);
         EXPECT_TRUE(r.m_bOnChangeEvent);
         EXPECT_TRUE(r.m_bDescription);
         // Elements not given are empty, and an empty number is 0.
         EXPECT_EQ(r.m_lRequestType, 0);
         EXPECT_EQ(r.m_lInitDataType, 0);
         // The controller name comes from the argument passed to ClientItemRecord, not from the
         // data.
         EXPECT_EQ(r.m_strCtrlName, "Line");
       }},
      {"variable name trimmed",
       Data({{0, Variant::Text("Pump")}, {1, Variant::Bool(true)}, {2, Variant::Text(" c1 ")}}),
       S_OK, [](const ItemRecord& r) {
         EXPECT_TRUE(r.m_bVariableEnabled);
         EXPECT_EQ(r.m_strVarName, "c1");
       }},
      {"element 1 converted", Data({{0, Variant::Text("P")}, {1, Variant::I4(0)}}), S_OK,
       [](const ItemRecord& r) { EXPECT_FALSE(r.m_bVariableEnabled); }},
      {"name trimmed", Plain("  Pump  "), S_OK,
       [](const ItemRecord& r) { EXPECT_EQ(r.m_strItemName, "Pump"); }},
      {"name of spaces", Plain("   "), E_INVALIDARG, nullptr},
      {"name reads as a number", Plain("12.5"), E_INVALIDARG, nullptr},
      {"name of a number element", Data({{0, Variant::I4(7)}, {1, Variant::Bool(false)}}),
       E_INVALIDARG, nullptr},
      {"name with :", Plain("a:b"), E_INVALIDARG, nullptr},
      {"name with \\", Plain("a\\b"), E_INVALIDARG, nullptr},
      {"name with #", Plain("a#b"), E_INVALIDARG, nullptr},
      {"name with $", Plain("a$b"), E_INVALIDARG, nullptr},
      {"name with !", Plain("a!b"), E_INVALIDARG, nullptr},
      {"one element", Data({{0, Variant::Text("Pump")}}), E_INVALIDARG, nullptr},
      {"42 elements", Data({{0, Variant::Text("Pump")}}, 42), E_INVALIDARG, nullptr},
      {"41 elements", Data({{0, Variant::Text("Pump")}}, 41), S_OK, nullptr},
      {"no array", Variant::Text("Pump"), E_INVALIDARG, nullptr},
      {"array of I4", Variant::Array(SafeArray::Create1D(VT_I4, 3)), E_INVALIDARG, nullptr},
      {"reference followed", Variant::ByRef(&byRefTarget), S_OK, nullptr},
      {"class 5", Data({{0, Variant::Text("P")}, {4, Variant::I4(5)}}), E_INVALIDARG, nullptr},
      {"class that does not convert keeps 0",
       Data({{0, Variant::Text("P")}, {4, Variant::Text("x")}}), S_OK,
       [](const ItemRecord& r) { EXPECT_EQ(r.m_lSystemType, 0); }},
      {"attribute 3", Data({{0, Variant::Text("P")}, {7, Variant::I4(3)}}), E_INVALIDARG,
       nullptr},
      {"initial data type 29", Data({{0, Variant::Text("P")}, {11, Variant::I4(29)}}),
       E_INVALIDARG, nullptr},
      {"request type 15", Data({{0, Variant::Text("P")}, {30, Variant::I4(15)}}), E_INVALIDARG,
       nullptr},
      {"write request type 15", Data({{0, Variant::Text("P")}, {32, Variant::I4(15)}}),
       E_INVALIDARG, nullptr},
      {"empty number gives 0, unconvertible keeps the default",
       Data({{0, Variant::Text("P")}, {30, Variant()}, {32, Variant::Text("x")},
             {25, Variant::Text("4294967296")}, {17, Variant::R8(1.5)}}),
       S_OK,
       [](const ItemRecord& r) {
         // Element 30, empty, gives 0; element 32, "x", does not convert and keeps the default 12;
         // element 25, the text 4294967296 (2^32), converts to a mask wider than 32 bits; element
         // 17, 1.5, becomes the dead band minimum.
         EXPECT_EQ(r.m_lRequestType, 0);
         EXPECT_EQ(r.m_lRequestTypeW, 12);
         EXPECT_EQ(r.m_lMask, 4294967296LL);
         EXPECT_EQ(r.m_fDeadBandMin, 1.5f);
       }},
      {"description of another type", Data({{0, Variant::Text("P")}, {6, Variant::I4(1)}}),
       E_INVALIDARG, nullptr},
      {"texts: option keeps its spaces, others trimmed, option of another type ignored",
       Data({{0, Variant::Text("P")}, {3, Variant::Text(" a=1 ")}, {6, Variant::Text(" d ")},
             {8, Variant::Text("X, Y")}}),
       S_OK,
       [](const ItemRecord& r) {
         // Element 3, the option, keeps its spaces; element 6, the description, is trimmed;
         // element 8 lands in LinkItem unchanged.
         EXPECT_EQ(r.m_strOption, " a=1 ");
         EXPECT_EQ(r.m_strDescription, "d");
         EXPECT_EQ(r.LinkItem, "X, Y");
       }},
      {"booleans only as VT_BOOL, true only as VARIANT_TRUE",
       Data({{0, Variant::Text("P")}, {13, Variant::I4(0)}, {14, Variant::BoolRaw(1)},
             {9, Variant::Bool(true)}, {35, Variant::Text("True")}}),
       S_OK,
       [](const ItemRecord& r) {
         // Element 13 as an I4 leaves the default true; element 14 is VT_BOOL but holds 1 rather
         // than VARIANT_TRUE (-1), so it reads false; element 9 true sets m_bInitialize; element
         // 35 as text leaves m_bDeactivate false.
         EXPECT_TRUE(r.m_bUseHistory);  // an I4 leaves the default
         EXPECT_FALSE(r.m_bOnChangeEvent);
         EXPECT_TRUE(r.m_bInitialize);
         EXPECT_FALSE(r.m_bDeactivate);
       }},
      {"calculation pairs",
       Data({{0, Variant::Text("P")}, {27, Variant::I4(1)}, {28, Variant::Text("B")},
             {38, Variant::I4(2)}, {39, Variant::Text("C")}}),
       S_OK,
       [](const ItemRecord& r) {
         // Elements 27 and 28 form the first index-and-item pair, elements 38 and 39 the second.
         EXPECT_EQ(r.m_lCalcIndex, 1);
         EXPECT_EQ(r.m_str2ndItem, "B");
         EXPECT_EQ(r.m_lCalcIndex2, 2);
         EXPECT_EQ(r.m_str3rdItem, "C");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ItemRecord r;
    EXPECT_EQ(ClientItemRecord(c.data, "Line", 1033, &r), c.expected);
    // The check runs only on success, so a failed case never reads a half-filled record.
    if (c.check && c.expected == S_OK) c.check(r);
  }
}

class ClientItemsTest : public ControllerTest {
 protected:
  ClientItemsTest() {
    // Link lookups resolve a controller by name without case among the controllers this fixture
    // made, returning an empty reference when none matches.
    host_.engineItems = [this](std::string_view controller, std::string_view item) {
      for (const auto& c : made_) {
        if (EqualsNoCase(c->name(), controller)) return c->FindItem(item);
      }
      return Ref<CTavrixItem>();
    };
  }
  // Sampling threads are stopped before the fixture's members are destroyed.
  ~ClientItemsTest() override { StopControllers(); }
};

TEST_F(ClientItemsTest, AddTakesTheSmallestFreeIndexAndRemoveOnlyClientItems) {
  auto c = Make(SimRecord(UniqueName("Add")));
  // The project item takes index 0, so A gets 1 and B gets 2.
  ASSERT_EQ(c->AddItemRecord(SimItem("Project", "counter")), S_OK);
  ASSERT_EQ(AddClientItem(*c, Plain("A")), S_OK);
  ASSERT_EQ(AddClientItem(*c, Plain("B")), S_OK);
  EXPECT_EQ(c->FindItem("A")->index(), 1);
  EXPECT_TRUE(c->FindItem("A")->clientAdded());
  EXPECT_FALSE(c->FindItem("Project")->clientAdded());
  // Names are compared without case against client-added and project items alike.
  EXPECT_EQ(AddClientItem(*c, Plain("a")), E_INVALIDARG);  // taken in other case
  EXPECT_EQ(AddClientItem(*c, Plain("PROJECT")), E_INVALIDARG);  // by a project item
  EXPECT_EQ(c->itemCount(), 3u);

  // The project item cannot be removed by name; index 0 is that item; 1.0 is refused although
  // index 1 is A, since a real is not taken as an index; 7 and -1 name no item.
  EXPECT_EQ(RemoveClientItem(*c, Variant::Text("Project")), E_INVALIDARG);
  EXPECT_EQ(RemoveClientItem(*c, Variant::I4(0)), E_INVALIDARG);
  EXPECT_EQ(RemoveClientItem(*c, Variant::R8(1.0)), E_INVALIDARG);
  EXPECT_EQ(RemoveClientItem(*c, Variant::I4(7)), E_INVALIDARG);
  EXPECT_EQ(RemoveClientItem(*c, Variant::I4(-1)), E_INVALIDARG);
  Ref<CTavrixItem> a = c->FindItem("A");
  // Removal by name ignores case, just as adding does.
  EXPECT_EQ(RemoveClientItem(*c, Variant::Text("a")), S_OK);  // by name, other case
  EXPECT_FALSE(c->FindItem("A"));
  EXPECT_EQ(RemoveClientItem(*c, Variant::Text("A")), E_INVALIDARG);
  // Removal drops only the controller's reference; `a` keeps the object alive.
  EXPECT_EQ(a->name(), "A");  // the client's reference still holds it
  EXPECT_EQ(c->itemCount(), 2u);

  ASSERT_EQ(AddClientItem(*c, Plain("C")), S_OK);
  EXPECT_EQ(c->FindItem("C")->index(), 1);  // A's index again
  Variant two = Variant::I2(2);
  // An I2 behind a reference is followed and taken as index 2, which is B.
  EXPECT_EQ(RemoveClientItem(*c, Variant::ByRef(&two)), S_OK);
  EXPECT_FALSE(c->FindItem("B"));
  ASSERT_EQ(AddClientItem(*c, Plain("D")), S_OK);
  // Index 1 is held by C, so the smallest free index is now 2.
  EXPECT_EQ(c->FindItem("D")->index(), 2);
}

TEST_F(ClientItemsTest, AFailedAddLeavesNameAndIndexFree) {
  auto c = Make(SimRecord(UniqueName("Failed")));
  // Not connected yet: the variable cannot be made, so activation fails.
  EXPECT_EQ(AddClientItem(*c, Counter("Count")), E_INVALIDARG);
  EXPECT_EQ(c->itemCount(), 0u);
  ASSERT_EQ(c->_Activate(), S_OK);
  ASSERT_EQ(AddClientItem(*c, Counter("Count", {{27, Variant::I4(1)}, {28, Variant::Text("2")}})),
            S_OK);
  Ref<CTavrixItem> count = c->FindItem("Count");
  // Index 0, free again after the failed add, is the smallest.
  EXPECT_EQ(count->index(), 0);
  // The legacy pairs become the calculation settings, as a project item's do.
  ASSERT_EQ(count->settings().calcSettings.size(), 2u);
  EXPECT_EQ(count->settings().calcSettings[0].code, 1);
  // The first of the two entries holds the pair from elements 27 and 28: code 1, operand "2".
  EXPECT_EQ(count->settings().calcSettings[0].operand, "2");
  // The sampling thread reads it.
  EXPECT_TRUE(WaitFor([&] { return count->value().vt() == VT_I4 && count->value().i4() > 2; }));
}

TEST_F(ClientItemsTest, OfTwoClientsAddingOneNameExactlyOneSucceeds) {
  auto c = Make(SimRecord(UniqueName("Race")));
  ASSERT_EQ(c->AddItemRecord(SimItem("Tick", "counter")), S_OK);
  ASSERT_EQ(c->_Activate(), S_OK);
  // Twenty rounds raise the chance that the two adds really overlap.
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> ready{0};
    std::atomic<int> added{0};
    auto client = [&](std::string own) {
      ready.fetch_add(1);
      while (ready.load() < 2) std::this_thread::yield();
      if (AddClientItem(*c, Plain("Same")) == S_OK) added.fetch_add(1);
      // The thread's own name must succeed whichever thread won the race.
      EXPECT_EQ(AddClientItem(*c, Plain(own)), S_OK);
    };
    std::thread one(client, std::string("One").append(std::to_string(round)));
    std::thread two(client, std::string("Two").append(std::to_string(round)));
    one.join();
    two.join();
    ASSERT_EQ(added.load(), 1) << "round " << round;
    std::set<int32_t> indexes;
    for (const auto& item : c->Items()) indexes.insert(item->index());
    // A set the size of the item count shows that no two items share an index.
    EXPECT_EQ(indexes.size(), c->itemCount());
    // Removing "Same" frees the name for the next round's race.
    EXPECT_EQ(RemoveClientItem(*c, Variant::Text("Same")), S_OK);
  }
}

// A client-added source links into a client-added destination; both are
// removed while the cycle reads and a client reads them. Whatever still
// refers to a removed item holds it: nothing dangles (the sanitizer builds
// run this).
TEST_F(ClientItemsTest, RemovingLinkedItemsWhileSampling) {
  auto c = Make(SimRecord(UniqueName("Linked")));
  ASSERT_EQ(c->AddItemRecord(SimItem("Tick", "counter")), S_OK);
  ASSERT_EQ(c->_Activate(), S_OK);
  ASSERT_EQ(AddClientItem(*c, Plain("Dst")), S_OK);
  // Element 8 names Dst as Src's link item, so each cycle writes Src's value into Dst.
  ASSERT_EQ(AddClientItem(*c, Counter("Src", {{8, Variant::Text("Dst")}})), S_OK);
  Ref<CTavrixItem> dst = c->FindItem("Dst");
  // Dst is known to receive values through the link before anything is removed.
  ASSERT_TRUE(WaitFor([&] { return dst->value().vt() == VT_I4 && dst->value().i4() > 0; }));

  std::atomic<bool> stop{false};
  // Keeps looking items up, reading their values and listing names while the removals happen.
  std::thread reader([&] {
    while (!stop.load()) {
      for (const char* name : {"Src", "Dst"}) {
        if (Ref<CTavrixItem> item = c->FindItem(name)) {
          Variant v;
          (void)item->get_Value(&v);
        }
      }
      Variant names;
      (void)ControllerItemNames(*c, &names);
    }
  });
  Ref<CTavrixItem> tick = c->FindItem("Tick");
  auto cyclesPass = [&] {
    // Three more counts of Tick prove that sampling went on for several cycles after the removal.
    const int32_t start = tick->value().i4();
    return WaitFor([&] { return tick->value().i4() >= start + 3; });
  };
  EXPECT_EQ(RemoveClientItem(*c, Variant::Text("Dst")), S_OK);
  EXPECT_TRUE(cyclesPass());  // Src still writes into the removed Dst
  EXPECT_EQ(RemoveClientItem(*c, Variant::Text("Src")), S_OK);
  EXPECT_TRUE(cyclesPass());
  stop = true;
  reader.join();
  // Only the project item Tick is left.
  EXPECT_EQ(c->itemCount(), 1u);
}

}  // namespace
}  // namespace tavrix::controller_test
