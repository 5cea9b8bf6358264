#include "remote/wire/json_depth.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrix::remote {
namespace {

TEST(JsonNesting, CountsBracketsOutsideStringsOnly) {
  struct Case {
    std::string text;
    size_t depth;
  };
  const Case cases[] = {
      {"", 0},
      {"42", 0},
      {"[]", 1},
      {R"({"a":[1,{"b":[]}]})", 4},
      {R"(["[[[", "\"[[", "\\"])", 1},  // brackets, escaped quotes and backslashes in strings
      {R"("unterminated [[[)", 0},
      {std::string(1000, '['), 1000},  // unclosed still counts
      {"]]]][", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JsonNesting(c.text), c.depth) << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace tavrix::remote
