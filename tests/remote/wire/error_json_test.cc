/*
 * Checks that ErrorJson turns an HRESULT and an optional message into a JSON object of exactly
 * four members: the signed code, the eight-digit hex text, a symbolic name that is empty for
 * unknown codes, and the message, which falls back to ResultDescription when empty.
 */
#include "remote/wire/error_json.h"

#include <gtest/gtest.h>

namespace tavrix::remote {
namespace {

TEST(ErrorJson, CarriesCodeHexNameAndMessage) {
  struct Case {
    HRESULT hr;
    std::string_view message;
    int32_t code;
    const char* hex;
    const char* name;
    std::string expectedMessage;
  };
  const Case cases[] = {
      {E_INVALIDARG, "", -2147024809, "0x80070057", "E_INVALIDARG", ResultDescription(E_INVALIDARG)},
      {E_INVALIDARG, "bad \"args\"", -2147024809, "0x80070057", "E_INVALIDARG", "bad \"args\""},
      {S_OK, "", 0, "0x00000000", "S_OK", ResultDescription(S_OK)},
      {HRESULT(0x80AB0001u), "", static_cast<int32_t>(0x80AB0001u), "0x80AB0001", "",
       ResultDescription(HRESULT(0x80AB0001u))},
      // A message with stray bytes still serialises.
      {E_FAIL, "bad \xFF byte", static_cast<int32_t>(0x80004005u), "0x80004005", "E_FAIL",
       "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hex);
    // Parsing the dumped text proves the output survives serialisation, including the 0xFF byte
    // that must return as the three-byte replacement sequence.
    const nlohmann::json j = nlohmann::json::parse(ErrorJson(c.hr, c.message).dump());
    EXPECT_EQ(j.size(), 4u);
    EXPECT_EQ(j["code"].get<int64_t>(), c.code);
    EXPECT_EQ(j["hresult"], c.hex);
    EXPECT_EQ(j["name"], c.name);
    EXPECT_EQ(j["message"], c.expectedMessage);
  }
}

}  // namespace
}  // namespace tavrix::remote
