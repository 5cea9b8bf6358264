/*
 * Builds the two per-item diagnostics: dump lines and a byte estimate. The Dump* helpers turn each
 * member into its text form, and DumpLine joins the controller, the group, the member name and
 * that value into one line. Members formats every setting in a fixed order. MemoryEstimate adds
 * fixed byte constants, UTF-16 text sizes and value sizes. Its lock order is the block lock first
 * and alone, then the calculation lock (when the item has calculations), then the value lock, then
 * the small lock inside it.
 */
#include "item/item_report.h"

#include <charconv>
#include <system_error>

#include "item/item.h"
#include "item/item_block.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace tavrix {

namespace {

// The fixed part of an item's estimate.
constexpr uint64_t kItemBaseBytes = 952;
constexpr uint64_t kLinkItemBytes = 4;
constexpr uint64_t kCalcSettingBytes = 32;
constexpr uint64_t kBuiltCalcBytes = 20;
constexpr uint64_t kTextOverheadBytes = 6;
constexpr uint64_t kValueBytes = 16;
constexpr uint64_t kTextValueOverheadBytes = 22;
constexpr uint64_t kTextElementOverheadBytes = 10;
// An object element of an array: one interface pointer.
constexpr uint64_t kObjectElementBytes = sizeof(void*);

// Each UTF-16 code unit counts two bytes: "abc" has 3 units and gives 6.
uint64_t Utf16Bytes(std::string_view text) { return uint64_t{Utf16Length(text)} * 2; }

// The estimate is 16 plus a share per element. A text array {"ab", ""} gives 16 + (4 + 10) + (0 +
// 10) = 40: an empty text element still adds its 10 bytes, unlike TextMemorySize. Variant elements
// recurse through VariantMemorySize.
uint64_t ArrayMemorySize(const SafeArray& array) {
  uint64_t size = kValueBytes;
  switch (array.elementType()) {
    case VT_BSTR:
      for (const std::string& text : array.texts()) {
        size += Utf16Bytes(text) + kTextElementOverheadBytes;
      }
      return size;
    case VT_VARIANT:
      for (const Variant& element : array.variants()) size += VariantMemorySize(element);
      return size;
    case VT_DISPATCH:
    case VT_UNKNOWN:
      // Object elements count only the pointer, never the object it points to.
      return size + array.size() * kObjectElementBytes;
    default:
      return size + array.size() * array.elementSize();
  }
}

}  // namespace

// Each inner quote is doubled: say "hi" becomes "say ""hi""". The reserve covers the two outer
// quotes; doubled quotes grow the string past it.
std::string DumpText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (const char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string DumpBool(bool value) { return value ? "True" : "False"; }

std::string DumpNumber(int64_t value) { return std::to_string(value); }

// std::to_chars in fixed format without a precision writes the shortest digits that read back to
// the same float (0.1f gives 0.1). std::to_string is used only if that conversion reports an
// error.
std::string DumpFloat(float value) {
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
  if (error != std::errc()) return std::to_string(value);
  return std::string(buffer, end);
}

// The entries are joined first and then quoted once, so the whole list is one field: {"A", "B"}
// gives "A,B" and an empty list gives "".
std::string DumpTextList(const std::vector<std::string>& texts) {
  std::string joined;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) joined.push_back(',');
    joined.append(texts[i]);
  }
  return DumpText(joined);
}

// The member name and value are appended as they are, because the value is already in its dump
// form. An empty group leaves its column blank, as in "Ctrl1",,name,value.
std::string DumpLine(std::string_view controller, std::string_view group,
                     const DumpMember& member) {
  std::string line = DumpText(controller);
  line.push_back(',');
  if (!group.empty()) line.append(DumpText(group));
  line.push_back(',');
  line.append(member.name);
  line.push_back(',');
  line.append(member.value);
  line.push_back('\n');
  return line;
}

// For example, "abc" gives 6 + 6 = 12.
uint64_t TextMemorySize(std::string_view text) {
  return text.empty() ? 0 : Utf16Bytes(text) + kTextOverheadBytes;
}

// Only an array held directly is measured element by element; an array by reference, like every
// other non-text value, counts 16.
uint64_t VariantMemorySize(const Variant& value) {
  if (value.IsText()) return kTextValueOverheadBytes + Utf16Bytes(value.text());
  if (value.IsArray() && !value.IsByRef()) return ArrayMemorySize(value.array());
  return kValueBytes;
}

// Each member is formatted by its field type through the four lambdas. The order of the list is
// the order of the dump lines.
std::vector<DumpMember> ItemReport::Members(const CTavrixItem& item) {
  const ItemSettings& s = item.settings_;
  auto text = [](std::string_view v) { return DumpText(v); };
  auto flag = [](bool v) { return DumpBool(v); };
  auto number = [](int64_t v) { return DumpNumber(v); };
  auto real = [](float v) { return DumpFloat(v); };
  return {
      {"m_bstrItemName", text(s.m_bstrItemName)},
      {"m_bEnabled", flag(s.m_bEnabled)},
      {"m_lType", number(s.m_lType)},
      {"m_bAliasItem", flag(s.m_bAliasItem)},
      {"m_bVariableEnabled", flag(s.m_bVariableEnabled)},
      {"m_bstrVarName", text(s.m_bstrVarName)},
      {"m_bstrOption", text(s.m_bstrOption)},
      {"m_lVarClass", number(s.m_lVarClass)},
      {"m_bstrSysObjName", text(s.m_bstrSysObjName)},
      {"m_bstrCtrlName", text(s.m_bstrCtrlName)},
      {"m_bstrDescription", text(s.m_bstrDescription)},
      {"m_bDescription", flag(s.m_bDescription)},
      {"m_lAttribute", number(s.m_lAttribute)},
      {"m_vecLinkItems", DumpTextList(s.m_vecLinkItems)},
      {"m_bInitialize", flag(s.m_bInitialize)},
      {"m_bstrInitData", text(s.m_bstrInitData)},
      {"m_vtInitDataType", number(s.m_vtInitDataType)},
      {"m_lForceChange", number(s.m_lForceChange)},
      {"m_bUseEmpty", flag(s.m_bUseEmpty)},
      {"m_bUseHistory", flag(s.m_bUseHistory)},
      {"m_bOnChangeEvent", flag(s.m_bOnChangeEvent)},
      {"m_bDeadBand", flag(s.m_bDeadBand)},
      {"m_fDeadBandMin", real(s.m_fDeadBandMin)},
      {"m_fDeadBandMax", real(s.m_fDeadBandMax)},
      {"m_bMinMax", flag(s.m_bMinMax)},
      {"m_fMin", real(s.m_fMin)},
      {"m_fMax", real(s.m_fMax)},
      {"m_bChatEnabled", flag(s.m_bChatEnabled)},
      {"m_lChatMax", number(s.m_lChatMax)},
      {"m_bMaskEnabled", flag(s.m_bMaskEnabled)},
      {"m_lMask", number(s.m_lMask)},
      {"m_bBCD", flag(s.m_bBCD)},
      {"m_lCalcIndex", number(s.m_lCalcIndex)},
      {"m_bstr2ndItem", text(s.m_bstr2ndItem)},
      {"m_lCalcIndex2", number(s.m_lCalcIndex2)},
      {"m_bstr3rdItem", text(s.m_bstr3rdItem)},
      {"m_bChangeType", flag(s.m_bChangeType)},
      {"m_bChangeTypeW", flag(s.m_bChangeTypeW)},
      {"m_vtRequest", number(s.m_vtRequest)},
      {"m_vtRequestW", number(s.m_vtRequestW)},
      {"m_bCompArrays", flag(s.m_bCompArrays)},
      {"m_bExtrLink", flag(s.m_bExtrLink)},
      {"m_lLinkProp", number(s.m_lLinkProp)},
      {"m_bDeactivate", flag(s.m_bDeactivate)},
      {"m_bstrSysObjOption", text(s.m_bstrSysObjOption)},
      {"m_bSubItem", flag(s.m_bSubItem)},
      {"m_lSubItemBlockSize", number(s.m_lSubItemBlockSize)},
      {"m_strSubItemParentName", text(s.m_strSubItemParentName)},
      {"m_lSubItemOffset", number(s.m_lSubItemOffset)},
      {"m_lSubItemDataType", number(s.m_lSubItemDataType)},
      {"m_lSubItemElemCount", number(s.m_lSubItemElemCount)},
      {"m_lSubItemUnitSize", number(s.m_lSubItemUnitSize)},
      {"m_lSubItemByteOrder", number(s.m_lSubItemByteOrder)},
      {"m_lSubItemBlockUpdate", number(s.m_lSubItemBlockUpdate)},
      {"m_bDirectReading", flag(s.m_bDirectReading)},
      {"m_lDirectReadingSuppressedTime", number(s.m_lDirectReadingSuppressedTime)},
      {"m_bSubItemBit", flag(s.m_bSubItemBit)},
      {"m_lSubItemBitPosition", number(s.m_lSubItemBitPosition)},
      {"m_lParentItemDataType", number(s.m_lParentItemDataType)},
      {"m_lParentItemUnitSize", number(s.m_lParentItemUnitSize)},
      {"m_lParentItemElemCount", number(s.m_lParentItemElemCount)},
      {"m_bNotRecJudgeItem", flag(s.m_bNotRecJudgeItem)},
      {"m_strFileObjDelimiterForDump", text(s.m_strFileObjDelimiterForDump)},
      {"m_bUseFileObjDelimiter", flag(s.m_bUseFileObjDelimiter)},
  };
}

// For an item with no link items, no block, all ten texts empty, no calculations and non-text,
// non-array values, the sum is 952 + 4 × 16 = 1016 (previous value, cached write, value and tag).
uint64_t ItemReport::MemoryEstimate(const CTavrixItem& item) {
  const ItemSettings& s = item.settings_;
  uint64_t size = kItemBaseBytes;
  for (const std::string& link : s.m_vecLinkItems) size += TextMemorySize(link) + kLinkItemBytes;
  // The block lock is held only while the buffer size is read.
  if (item.block_) {
    MutexLock lock(&item.block_->lock);
    size += item.block_->bytes.size();
  }
  for (std::string_view text :
       {std::string_view(s.m_bstrItemName), std::string_view(s.m_bstrDescription),
        std::string_view(s.m_bstrSysObjOption), std::string_view(s.m_bstr3rdItem),
        std::string_view(s.m_bstr2ndItem), std::string_view(s.m_bstrInitData),
        std::string_view(s.m_bstrCtrlName), std::string_view(s.m_bstrSysObjName),
        std::string_view(s.m_bstrOption), std::string_view(s.m_bstrVarName)}) {
    size += TextMemorySize(text);
  }
  size += kCalcSettingBytes * s.calcSettings.size();
  // The value lock is recursive, and the small lock is taken inside it for the cached write, so
  // all three values are read with no other item lock held in between.
  auto values = [&item] {
    SmallRecursiveMutexLock values(&item.valueLock_);
    uint64_t bytes = VariantMemorySize(item.prevValue_) + VariantMemorySize(item.value_);
    SmallMutexLock small(&item.smallLock_);
    return bytes + VariantMemorySize(item.cacheWritten_);
  };
  // With calculations present, values() runs while the calculation lock is still held, which keeps
  // the calculation-before-value order.
  if (item.calcs_) {
    // The calculation lock comes before the value lock (item.h).
    MutexLock calcs(&item.calcs_->lock);
    size += kBuiltCalcBytes * item.calcs_->list.size() + values();
  } else {
    size += values();
  }
  // The tag (an empty value until a client puts one).
  size += VariantMemorySize(item.tag());
  return size;
}

}  // namespace tavrix
