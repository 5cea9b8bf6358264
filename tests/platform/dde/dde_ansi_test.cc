#include "platform/dde/dde_ansi.h"

#include <gtest/gtest.h>

#include <string>

namespace tavrix {
namespace {

TEST(DdeAnsiTest, ConvertsBothWaysWithQuestionMarksForMissingCharacters) {
  struct Case {
    const char* utf8;
    std::string ansi;
    const char* back;  // the UTF-8 text the ANSI form reads back as
  };
  const Case cases[] = {
      {"Plc1", "Plc1", "Plc1"},
      {"caf\xC3\xA9", "caf\xE9", "caf\xC3\xA9"},                         // é in Latin-1
      {"\xE2\x82\xAC 5", "\x80 5", "\xE2\x82\xAC 5"},                     // € at 0x80
      {"\xC5\x93\xE2\x84\xA2", "\x9C\x99", "\xC5\x93\xE2\x84\xA2"},       // œ ™
      {"\xE6\x97\xA5\xE6\x9C\xAC", "??", "??"},                          // CJK: not in the page
      {"\xF0\x9F\x98\x80x", "?x", "?x"},                                  // outside the BMP
      {"a\xFF" "b", "a?b", "a?b"},                                        // ill-formed UTF-8
      {"\xC2\x81", "\x81", "\xC2\x81"},                                   // unassigned byte <-> C1
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToWinAnsi(c.utf8), c.ansi);
    EXPECT_EQ(WinAnsiToUtf8(c.ansi), c.back);
  }
}

TEST(DdeAnsiTest, EveryByteRoundTrips) {
  for (int b = 1; b < 256; ++b) {
    const std::string ansi(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToWinAnsi(WinAnsiToUtf8(ansi)), ansi) << "byte " << b;
  }
}

}  // namespace
}  // namespace tavrix
