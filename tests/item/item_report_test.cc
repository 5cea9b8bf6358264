// The item's two reports: its member dump lines and its memory estimate.
#include <gtest/gtest.h>

#include "item/item_report.h"
#include "item_fixture.h"

namespace tavrix::item_test {
namespace {

// Builds a zero-based VT_BSTR array from the texts and checks each Put.
Variant TextArray(std::vector<std::string> texts) {
  Ref<SafeArray> a = SafeArray::Create1D(VT_BSTR, static_cast<uint32_t>(texts.size()));
  for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(a->Put(i, Variant::Text(texts[i])), S_OK);
  return Variant::Array(std::move(a));
}

// Texts are quoted, with inner quotes doubled and newlines kept. Booleans dump as True or False,
// and floats print without an exponent, so 1e10 gives 10000000000. A list is joined with commas
// inside one quoted text. DumpLine quotes a non-empty controller or item name, leaves an empty one
// bare, and ends the line with the member name, its value and a newline.
TEST(DumpValueTest, FormsOfTheValues) {
  struct Row {
    std::string got;
    std::string want;
  } rows[] = {
      {DumpText("plain"), "\"plain\""},
      {DumpText(""), "\"\""},
      {DumpText("say \"hi\"\nnext"), "\"say \"\"hi\"\"\nnext\""},
      {DumpBool(true), "True"},
      {DumpBool(false), "False"},
      {DumpNumber(-7), "-7"},
      {DumpNumber(int64_t{1} << 40), "1099511627776"},
      {DumpFloat(0.1f), "0.1"},
      {DumpFloat(-2.5f), "-2.5"},
      {DumpFloat(1e10f), "10000000000"},
      {DumpFloat(0), "0"},
      {DumpTextList({"C\\a", "C\\b"}), "\"C\\a,C\\b\""},
      {DumpTextList({}), "\"\""},
      {DumpLine("Ctl", "", {"m_lType", "0"}), "\"Ctl\",,m_lType,0\n"},
      {DumpLine("C\"tl", "It,em", {"m_bEnabled", "True"}), "\"C\"\"tl\",\"It,em\",m_bEnabled,True\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want);
}

// A text counts two bytes for each UTF-16 unit plus 6, so "ab", two CJK characters and one
// surrogate pair each give 4 + 6, and an empty text gives 0. A variant counts 16, and a text value
// counts 22 plus its bytes. An array adds its elements to 16: texts cost their bytes plus 10,
// variants their own size, and fixed-size elements their width, so three doubles cost 24.
TEST(MemorySizeTest, TextsAndValuesCountTheirUtf16Bytes) {
  Ref<SafeArray> variants = SafeArray::Create1D(VT_VARIANT, 2);
  ASSERT_EQ(variants->Put(size_t{0}, Variant::Text("ab")), S_OK);
  ASSERT_EQ(variants->Put(size_t{1}, Variant::I4(1)), S_OK);
  Ref<SafeArray> bytes = SafeArray::Create1D(VT_UI1, 5);
  Ref<SafeArray> doubles = SafeArray::Create1D(VT_R8, 3);
  struct Row {
    const char* what;
    uint64_t got;
    uint64_t want;
  } rows[] = {
      {"no text", TextMemorySize(""), 0},
      {"two letters", TextMemorySize("ab"), 4 + 6},
      {"two CJK characters", TextMemorySize("\xE6\x97\xA5\xE6\x9C\xAC"), 4 + 6},
      {"one character outside the BMP", TextMemorySize("\xF0\x9F\x98\x80"), 4 + 6},
      {"empty value", VariantMemorySize(Variant()), 16},
      {"number", VariantMemorySize(Variant::R8(1)), 16},
      {"text value", VariantMemorySize(Variant::Text("h\xC3\xA9llo")), 22 + 10},
      {"array of texts", VariantMemorySize(TextArray({"ab", "c"})), 16 + (4 + 10) + (2 + 10)},
      {"array of variants", VariantMemorySize(Variant::Array(variants)), 16 + (22 + 4) + 16},
      {"array of bytes", VariantMemorySize(Variant::Array(bytes)), 16 + 5},
      {"array of doubles", VariantMemorySize(Variant::Array(doubles)), 16 + 24},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.want) << row.what;
}

// A calculation that leaves the value as it is.
class Unchanged final : public IItemCalculation {
 public:
  // Returning S_OK without touching the value lets calculations be built and counted without
  // changing what the item reads.
  HRESULT Calculate(Variant*) override { return S_OK; }
};

class ItemReportTest : public ItemTest {
 protected:
  // Resets the global factory, so a setup hook installed by one case does not reach later cases.
  ~ItemReportTest() override { ItemCalcFactory::Instance() = ItemCalcFactory{}; }
};

// Members gives every member in a fixed dump order with its value already in dump form, so the
// list must match the names below one for one.
TEST_F(ItemReportTest, MembersInDumpOrderWithTheirValues) {
  ItemRecord r = VarItem("Temp", "t\"x");
  r.m_strDescription = "line one\nline two";
  r.LinkItem = "A, B";
  r.m_fDeadBandMin = 0.25f;
  r.m_lMask = int64_t{1} << 33;
  r.m_bNotRecJudgeItem = true;
  Ref<CTavrixItem> item = Make(r, false);
  const std::vector<DumpMember> members = ItemReport::Members(*item);
  const std::vector<std::string> order = {
      "m_bstrItemName", "m_bEnabled", "m_lType", "m_bAliasItem", "m_bVariableEnabled",
      "m_bstrVarName", "m_bstrOption", "m_lVarClass", "m_bstrSysObjName", "m_bstrCtrlName",
      "m_bstrDescription", "m_bDescription", "m_lAttribute", "m_vecLinkItems", "m_bInitialize",
      "m_bstrInitData", "m_vtInitDataType", "m_lForceChange", "m_bUseEmpty", "m_bUseHistory",
      "m_bOnChangeEvent", "m_bDeadBand", "m_fDeadBandMin", "m_fDeadBandMax", "m_bMinMax",
      "m_fMin", "m_fMax", "m_bChatEnabled", "m_lChatMax", "m_bMaskEnabled", "m_lMask", "m_bBCD",
      "m_lCalcIndex", "m_bstr2ndItem", "m_lCalcIndex2", "m_bstr3rdItem", "m_bChangeType",
      "m_bChangeTypeW", "m_vtRequest", "m_vtRequestW", "m_bCompArrays", "m_bExtrLink",
      "m_lLinkProp", "m_bDeactivate", "m_bstrSysObjOption", "m_bSubItem", "m_lSubItemBlockSize",
      "m_strSubItemParentName", "m_lSubItemOffset", "m_lSubItemDataType", "m_lSubItemElemCount",
      "m_lSubItemUnitSize", "m_lSubItemByteOrder", "m_lSubItemBlockUpdate", "m_bDirectReading",
      "m_lDirectReadingSuppressedTime", "m_bSubItemBit", "m_lSubItemBitPosition",
      "m_lParentItemDataType", "m_lParentItemUnitSize", "m_lParentItemElemCount",
      "m_bNotRecJudgeItem", "m_strFileObjDelimiterForDump", "m_bUseFileObjDelimiter"};
  ASSERT_EQ(members.size(), order.size());
  std::map<std::string, std::string> values;
  for (size_t i = 0; i < members.size(); ++i) {
    EXPECT_EQ(members[i].name, order[i]);
    values[members[i].name] = members[i].value;
  }
  const std::string ctrl = owner.name;
  EXPECT_EQ(values["m_bstrItemName"], "\"Temp\"");
  EXPECT_EQ(values["m_bEnabled"], "True");
  EXPECT_EQ(values["m_bstrVarName"], "\"t\"\"x\"");
  EXPECT_EQ(values["m_bstrDescription"], "\"line one\nline two\"");
  // Each name in "A, B" is stored with the controller in front and dumped as one quoted list.
  EXPECT_EQ(values["m_vecLinkItems"], "\"" + ctrl + "\\A," + ctrl + "\\B\"");
  EXPECT_EQ(values["m_vtRequest"], "12");  // the variant type, as its number
  EXPECT_EQ(values["m_fDeadBandMin"], "0.25");
  // 1 << 33 is 8589934592, kept at its full 64-bit width.
  EXPECT_EQ(values["m_lMask"], "8589934592");
  EXPECT_EQ(values["m_bNotRecJudgeItem"], "True");
  EXPECT_EQ(values["m_strFileObjDelimiterForDump"], "\"\"");
}

// The factory hook makes each of the two calculation settings build an Unchanged calculation. The
// estimate starts at 952 and adds the link name's text plus 4, and four variants (previous, value,
// cache, tag), where the value holds "hello" at 22 + 10. It then adds the item, controller and
// variable names at two bytes a character plus 6, the 2nd and 3rd item texts, and 32 for each
// setting and 20 for each built calculation.
TEST_F(ItemReportTest, MemoryEstimateAddsTheTextsValuesLinksAndCalculations) {
  ItemCalcFactory::Instance().setup = [](CTavrixItem&, const ItemCalcSetting&,
                                         std::unique_ptr<IItemCalculation>* out) {
    *out = std::make_unique<Unchanged>();
    return S_OK;
  };
  ItemRecord r = VarItem("Temp", "txt");
  r.LinkItem = "X";
  r.m_calculationList = {{"1", "2"}, {"3", "4"}};
  Put("txt", Variant::Text("hello"));
  Ref<CTavrixItem> item = Make(r);
  ASSERT_EQ(Read(*item), S_OK);
  const std::string ctrl = owner.name;  // ASCII: two bytes a character
  const uint64_t ctrlText = 2 * ctrl.size() + 6;
  const uint64_t linkText = 2 * (ctrl.size() + 2) + 6;  // "<ctrl>\X"
  const uint64_t want = 952 + (linkText + 4)                 // the link item
                        + 16 + (22 + 10) + 16 + 16           // previous, value, cache, tag
                        + (8 + 6) + ctrlText + (6 + 6)       // item, controller, variable name
                        + (2 + 6) + (2 + 6)                  // the 2nd and 3rd item: "2", "4"
                        + 2 * 32 + 2 * 20;                   // settings and built calculations
  EXPECT_EQ(ItemReport::MemoryEstimate(*item), want);
}

TEST_F(ItemReportTest, MemoryEstimateOfAHolderCountsItsBlock) {
  ItemRecord r = VarItem("Blk", "bytes:8");
  r.m_lSubItemBlockSize = 8;
  Ref<CTavrixItem> holder = Make(r);
  ASSERT_EQ(Read(*holder), S_OK);
  // The 8-byte block is added to the base, and the value counts 16 + 8 like an array of 8 bytes;
  // Blk costs 6 + 6 and bytes:8 costs 14 + 6.
  const uint64_t want = 952 + 8                      // the block
                        + 16 + (16 + 8) + 16 + 16    // previous, value (8 bytes), cache, tag
                        + (6 + 6) + (2 * owner.name.size() + 6) + (14 + 6);
  EXPECT_EQ(ItemReport::MemoryEstimate(*holder), want);
}

}  // namespace
}  // namespace tavrix::item_test
