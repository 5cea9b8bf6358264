// What an item shows to clients: SettingData, the tag, Snapshot, the time
// stamp of reference items, State, Description, Element, LinkItemNames, and
// the item property names that read the same values.
#include "item/item_automation.h"

#include "config/replace_strings.h"
#include "item/item_fixture.h"
#include "item/item_properties.h"
#include "platform/date.h"

namespace tavrix::item_test {
namespace {

using ItemAutomationTest = ItemTest;

// Builds a zero-based, one-dimensional VT_I4 array holding the values in order, and checks each
// Put.
Variant Ints(std::initializer_list<int32_t> values) {
  Ref<SafeArray> a = SafeArray::Create1D(VT_I4, static_cast<uint32_t>(values.size()));
  size_t i = 0;
  for (int32_t v : values) EXPECT_EQ(a->Put(i++, Variant::I4(v)), S_OK);
  return Variant::Array(std::move(a));
}

TEST_F(ItemAutomationTest, SettingDataByNameAndNumber) {
  // Registers a replacement whose display form is *****, so SettingData returns the option texts
  // with ***** in place of %ITEMAUTO_SECRET%.
  TavrixUtility::ReplaceStringMap::Instance().Add("ITEMAUTO_SECRET", "pw", "*****", true);
  ItemRecord r = VarItem("Level", "counter");
  r.m_strOption = "opt=%ITEMAUTO_SECRET%";
  r.m_lSystemType = 1;  // a task: the object settings are kept
  r.m_strSysObjName = "Task1";
  r.m_strSysObjOption = "o=%ITEMAUTO_SECRET%";
  r.m_fDeadBandMin = 1.5f;
  // A mask wider than 32 bits shows that SettingData returns it as an I8 without cutting it short.
  r.m_lMask = 0x100000000LL;
  r.m_lCalcIndex2 = 4;
  r.m_str3rdItem = "Other";
  Ref<CTavrixItem> item = Make(r, false);
  struct Case {
    Variant key;
    HRESULT expected;
    Variant value;
  };
  // Keys are either setting names or numbers from 0 to 35, and a real such as 8.2 is also accepted
  // as a number. The text "8" is not taken as a number. 36, -1, unknown names and an empty variant
  // give E_INVALIDARG.
  const Case cases[] = {
      {Variant::Text("Variable Name"), S_OK, Variant::Text("counter")},
      {Variant::Text("option"), S_OK, Variant::Text("opt=*****")},  // display mode
      {Variant::Text("CLASS"), S_OK, Variant::I4(1)},
      {Variant::Text("Object Name"), S_OK, Variant::Text("Task1")},
      {Variant::Text("Initial Data Type"), S_OK, Variant::I2(VT_I2)},
      {Variant::Text("history"), S_OK, Variant::Bool(true)},
      {Variant::Text("OnChange Event"), S_OK, Variant::Bool(true)},
      {Variant::Text("Force to Change"), S_OK, Variant::I4(0)},
      {Variant::I4(12), S_OK, Variant::R4(1.5f)},
      {Variant::I4(20), S_OK, Variant::I8(0x100000000LL)},
      {Variant::I4(25), S_OK, Variant::I2(VT_VARIANT)},
      {Variant::I4(33), S_OK, Variant::I4(4)},
      {Variant::I4(34), S_OK, Variant::Text("Other")},
      {Variant::I4(35), S_OK, Variant::Text("o=*****")},
      {Variant::Text("object option"), S_OK, Variant::Text("o=*****")},
      {Variant::R8(8.2), S_OK, Variant::Bool(true)},
      {Variant::I4(36), E_INVALIDARG, Variant()},
      {Variant::I4(-1), E_INVALIDARG, Variant()},
      {Variant::Text("8"), E_INVALIDARG, Variant()},
      {Variant::Text("Nope"), E_INVALIDARG, Variant()},
      {Variant(), E_INVALIDARG, Variant()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugString(c.key));
    Variant out;
    // Only the successful cases compare the output value.
    EXPECT_EQ(ItemSettingData(*item, c.key, &out), c.expected);
    if (c.expected == S_OK) {
      EXPECT_TRUE(out.Identical(c.value)) << DebugString(out);
    }
  }
}

// The fixed names map to 0, 4, 12 and 13, and SettingDataN maps to 14 + N for N from 0 to 34, so
// SettingData12 is 26 and SettingData34 is 48. The name matches in any letter case, and a number
// outside that range, a leading zero or a missing number gives -1.
TEST_F(ItemAutomationTest, PropertyNamesReadTheAutomationProperties) {
  struct Name {
    const char* name;
    int32_t number;
  };
  const Name names[] = {
      {"Index", 0},          {"linkitem", 4},       {"Tag", 12},           {"ID", 13},
      {"SettingData0", 14},  {"settingdata12", 26}, {"SETTINGDATA12", 26}, {"SettingData34", 48},
      {"SettingData35", -1}, {"SettingData05", -1}, {"SettingData", -1},   {"Nope", -1},
  };
  for (const Name& n : names) EXPECT_EQ(ItemPropertyNumber(n.name), n.number) << n.name;

  ItemRecord r = VarItem("Level", "counter");
  r.m_fDeadBandMin = 2.5f;
  Ref<CTavrixItem> item = Make(r, false);
  ASSERT_EQ(item->SetTag(Variant::Text("tagged")), S_OK);
  Variant out;
  // Property 26 is SettingData12, which reads the same deadband minimum that SettingData key 12
  // returns.
  EXPECT_EQ(ReadItemProperty(*item, 26, &out), S_OK);
  EXPECT_TRUE(out.Identical(Variant::R4(2.5f)));
  EXPECT_EQ(ReadItemProperty(*item, 12, &out), S_OK);
  EXPECT_TRUE(out.Identical(Variant::Text("tagged")));
  // 49 is one past 48, the number of SettingData34, the last property.
  EXPECT_EQ(ReadItemProperty(*item, 49, &out), E_INVALIDARG);
}

// Text, arrays and empty values are kept as the tag. An error value or a by-reference value is
// refused with TVX_E_UNSUPPORTED_TYPE, leaves the previous tag in place, and logs one line at
// level 3.
TEST_F(ItemAutomationTest, TagKeepsSupportedValuesOnly) {
  Ref<CTavrixItem> item = Make(VarItem("Level", "counter"), false);
  Variant target = Variant::I4(1);
  struct Case {
    Variant value;
    HRESULT expected;
  };
  const Case cases[] = {
      {Variant::Text("note"), S_OK},
      {Ints({1, 2}), S_OK},
      {Variant(), S_OK},
      {Variant::Error(5), TVX_E_UNSUPPORTED_TYPE},
      {Variant::ByRef(&target), TVX_E_UNSUPPORTED_TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DebugString(c.value));
    // Resetting the tag to 42 before each case gives a known value to compare a refused tag
    // against.
    ASSERT_EQ(item->SetTag(Variant::I4(42)), S_OK);
    // Clearing the log means LevelOf can find only a line this case writes.
    log.Clear();
    EXPECT_EQ(item->SetTag(c.value), c.expected);
    EXPECT_TRUE(item->tag().Identical(c.expected == S_OK ? c.value : Variant::I4(42)));
    if (c.expected != S_OK) {
      const std::string line = std::string("TavrixItem[")
                                   .append(owner.name)
                                   .append(
                                       "\\Level] : You have tried to put a "
                                       "value of an unsupported type ")
                                   .append("in a Tag.\n");
      EXPECT_EQ(LevelOf(line), 3);
    }
  }
}

// With history on, ItemSnapshot writes one history row holding the item's cached value and date;
// with history off it returns E_FAIL and writes no row.
TEST_F(ItemAutomationTest, SnapshotRecordsTheCacheWhenHistoryIsOn) {
  Ref<CTavrixItem> on = Make(VarItem("On", "counter"));
  ItemRecord offRecord = VarItem("Off", "counter");
  offRecord.m_bUseHistory = false;
  Ref<CTavrixItem> off = Make(offRecord);
  ASSERT_EQ(Read(*on), S_OK);
  // Drops the reports from the read, so History holds only the snapshot row.
  owner.ClearReports();
  EXPECT_EQ(ItemSnapshot(*on), S_OK);
  EXPECT_EQ(ItemSnapshot(*off), E_FAIL);
  const auto rows = owner.History();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].item, "On");
  EXPECT_TRUE(rows[0].value.Identical(on->value()));
  EXPECT_EQ(rows[0].date, on->dateTime());
}

// Reference item R links to V, so its date and microsecond come from V's last read, converted by
// the owner's time stamp mode. UTC gives the source time as it is, local converts it with
// UtcToLocal, and device gives 0.
TEST_F(ItemAutomationTest, AReferenceItemTakesItsSourcesReadTime) {
  owner.timeStampMode = kStampUtc;
  Ref<CTavrixItem> source = Make(VarItem("V", "counter"));
  ItemRecord r = VarItem("R", "");
  r.m_bVariableEnabled = false;
  r.m_lType = kItemTypeReference;
  r.LinkItem = "V";
  Ref<CTavrixItem> reference = Make(r);
  ASSERT_EQ(reference->InitLinks(nullptr), S_OK);

  Variant date;
  int32_t micros = -1;
  EXPECT_EQ(ItemDateTime(*reference, &date), S_OK);
  EXPECT_TRUE(date.Identical(Variant::Date(0)));  // no read yet
  ASSERT_EQ(Read(*source), S_OK);
  ASSERT_EQ(Read(*source), S_OK);
  EXPECT_EQ(ItemDateTime(*reference, &date), S_OK);
  EXPECT_NE(date.date(), 0);
  EXPECT_EQ(date.date(), source->dateTime());  // UTC, whole seconds
  EXPECT_EQ(ItemMicrosecond(*reference, &micros), S_OK);
  EXPECT_EQ(micros, static_cast<int32_t>(source->microsecond()));

  owner.timeStampMode = kStampLocal;
  double local = 0;
  ASSERT_EQ(UtcToLocal(source->dateTime(), &local), S_OK);
  EXPECT_EQ(ItemDateTime(*reference, &date), S_OK);
  EXPECT_EQ(date.date(), local);
  owner.timeStampMode = kStampDevice;
  EXPECT_EQ(ItemDateTime(*reference, &date), S_OK);
  EXPECT_EQ(date.date(), 0);
  // Any other item gives its own cache.
  EXPECT_EQ(ItemDateTime(*source, &date), S_OK);
  EXPECT_EQ(date.date(), source->dateTime());
}

// Before Activate the item has no variable, so Read fails and the state is tvItemFailed. With
// owner.versioned false, State reports that state and Description is refused with E_ACCESSDENIED.
// With versioned true, State gives tvItemUndefined and Description gives the configured text.
// After Activate, the description comes from the device's variable.
TEST_F(ItemAutomationTest, StateAndDescriptionWithoutAVariable) {
  ItemRecord r = VarItem("Level", "counter");
  r.m_strDescription = "Configured";
  r.m_bDescription = false;
  Ref<CTavrixItem> item = Make(r, false);
  EXPECT_EQ(Read(*item), E_FAIL);  // no variable yet
  ASSERT_EQ(item->state(), tvItemFailed);
  int32_t state = -1;
  std::string text;
  EXPECT_EQ(ItemState(*item, &state), S_OK);
  EXPECT_EQ(state, tvItemFailed);
  EXPECT_EQ(ItemDescription(*item, &text), E_ACCESSDENIED);
  owner.versioned = true;
  EXPECT_EQ(ItemState(*item, &state), S_OK);
  EXPECT_EQ(state, tvItemUndefined);
  EXPECT_EQ(ItemDescription(*item, &text), S_OK);
  EXPECT_EQ(text, "Configured");
  // versioned is put back so the activated item is read in the default mode.
  owner.versioned = false;

  ASSERT_EQ(item->Activate(), S_OK);
  EXPECT_EQ(ItemDescription(*item, &text), S_OK);
  std::string device;
  ASSERT_EQ(Device("counter")->get_Description(&device), S_OK);
  EXPECT_EQ(text, device);
}

TEST_F(ItemAutomationTest, ElementAndLinkItemNames) {
  // The second argument of ItemElement is the index. A scalar value gives E_FAIL, and index 3 of a
  // three-element array gives DISP_E_BADINDEX.
  Ref<CTavrixItem> item = Make(VarItem("Cells", "cells"));
  Put("cells", Variant::I4(5));
  Variant out = Variant::I4(-1);
  EXPECT_EQ(ItemElement(*item, 0, 0, 0, &out), E_FAIL);  // no array
  // The array exists only in the device until Read copies it into the item for ItemElement to see.
  Put("cells", Ints({10, 20, 30}));
  ASSERT_EQ(Read(*item), S_OK);
  EXPECT_EQ(ItemElement(*item, 1, 0, 0, &out), S_OK);
  EXPECT_TRUE(out.Identical(Variant::I4(20)));
  EXPECT_EQ(ItemElement(*item, 3, 0, 0, &out), DISP_E_BADINDEX);

  Variant names = Variant::I4(7);
  // An item without LinkItem gives S_FALSE and leaves names as it was.
  EXPECT_EQ(ItemLinkItemNames(*item, &names), S_FALSE);
  EXPECT_TRUE(names.Identical(Variant::I4(7)));  // untouched
  ItemRecord r = VarItem("Linked", "counter");
  // A name without a backslash gets owner.name and a backslash put in front of it, while Other\B
  // keeps its own prefix; the space after the comma is dropped.
  r.LinkItem = "A, Other\\B";
  Ref<CTavrixItem> linked = Make(r, false);
  ASSERT_EQ(ItemLinkItemNames(*linked, &names), S_OK);
  ASSERT_EQ(names.vt(), VT_ARRAY | VT_VARIANT);
  ASSERT_EQ(names.array().size(), 2u);
  // The names come back as a zero-based array of VARIANT texts.
  EXPECT_EQ(names.array().lbound(0), 0);
  EXPECT_EQ(names.array().At(0).text(), owner.name + "\\A");
  EXPECT_EQ(names.array().At(1).text(), "Other\\B");
}

}  // namespace
}  // namespace tavrix::item_test
