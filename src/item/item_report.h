// The two diagnostic reports a controller builds from its items: the member
// dump (one line per setting, written by the controller's "$TVX_DUMP_MEMBER$"
// command) and the memory estimate (summed by "$TVX_DUMP_MEMORY$").
//
// A dump line is four comma-separated columns: the controller's Zelt name,
// a group (the item name for item members, empty for the controller's own),
// the member name and its value:
//
//   "Ctrl1","Temp",m_lAttribute,0
//   "Ctrl1","Temp",m_bstrVarName,"say ""hi"""
//
// Texts are written between double quotes with every inner quote doubled, so
// no text (a name, an option, a script) can end its field early or make a
// line of its own; booleans are True or False, numbers and variant types
// decimal, floats in the shortest decimal form that reads back exactly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/variant.h"

namespace tavrix {

class CTavrixItem;

// One member of a dump: its name and its value as the line writes it.
struct DumpMember {
  std::string name;
  std::string value;
};

// The value forms of a dump.
std::string DumpText(std::string_view text);  // "..." with inner quotes doubled
std::string DumpBool(bool value);              // True / False
std::string DumpNumber(int64_t value);
std::string DumpFloat(float value);
// A list of texts as one text, the entries separated by ",".
std::string DumpTextList(const std::vector<std::string>& texts);

// One whole line (with its line feed): ctrl, group, member, value. The
// controller and a non-empty group are written as texts.
std::string DumpLine(std::string_view controller, std::string_view group, const DumpMember& member);

// The byte counts the memory estimate adds up: a text is its UTF-16 byte
// length plus 6 (0 for an empty text); a value 16, a text value 22 plus its
// bytes, an array 16 plus its elements (a text element its bytes plus 10, a
// variant element its own value size, any other element its size).
uint64_t TextMemorySize(std::string_view text);
uint64_t VariantMemorySize(const Variant& value);

// Reports of one item. They read the item's settings, so the caller keeps
// ApplySettings out (the controller holds its items lock).
class ItemReport {
 public:
  // The item's members in dump order, from m_bstrItemName to
  // m_bUseFileObjDelimiter.
  static std::vector<DumpMember> Members(const CTavrixItem& item);

  // The item's estimated memory in bytes, taken under its calculation lock
  // and value lock: 952, plus each link item's text size plus 4, the block
  // buffer, the value sizes of the previous value, the value written to the
  // cache, the value and the tag, the text sizes of the item name,
  // description, object option, third and second item, initial data,
  // controller name, object name, option and variable name, and 32 per
  // calculation setting and 20 per built calculation.
  static uint64_t MemoryEstimate(const CTavrixItem& item);
};

}  // namespace tavrix
