/*
 * Round-trips Variants through ValueToJson, JSON text and ValueFromJson, requiring Identical
 * results for every variant type, for generated values and for arrays. Plain values map to JSON
 * scalars and 0-based arrays to JSON arrays. Anything else travels as an object tagged with "$vt"
 * and a "text" member. Objects only cross through caller-supplied ObjectEncoder and ObjectDecoder
 * callbacks that swap them for numeric "$object" handles. Decoding errors must return a specific
 * HRESULT, name the fault in the reason text, and leave the output Variant untouched.
 */
#include "remote/wire/value_json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kivdata/typed_text.h"
#include "kivdata/value_gen.h"
#include "platform/dispatch.h"
#include "platform/safearray.h"
#include "remote/wire/utf8_json.h"

namespace tavrix::remote {
namespace {

using nlohmann::json;
using testing::MakeArray;
using testing::MakeArray1D;

// Encodes, writes the JSON text, parses it back and decodes.
Variant ThroughJsonText(const Variant& v, const ObjectEncoder& enc = {},
                        const ObjectDecoder& dec = {}) {
  json j;
  const HRESULT hr = ValueToJson(v, &j, enc);
  EXPECT_EQ(hr, S_OK) << DebugString(v);
  // The VT_ERROR sentinel makes a decode that reports S_OK without writing its output fail the
  // caller's Identical check.
  Variant back = Variant::Error(-12345);
  std::string why;
  // Parsing j.dump() rather than decoding j directly ensures the value survives the textual form,
  // where doubles and escapes could otherwise change.
  EXPECT_EQ(ValueFromJson(json::parse(j.dump()), &back, &why, dec), S_OK) << j.dump() << ": " << why;
  return back;
}

// Builds a Decimal from its 64-bit low part, scale and sign, so Dec(150, 2, false) is 1.50 and
// Dec(0, 0, true) is a negative zero that must keep its sign.
Decimal Dec(uint64_t lo, uint8_t scale, bool negative) {
  Decimal d;
  d.lo64 = lo;
  d.scale = scale;
  d.negative = negative;
  return d;
}

TEST(ValueJson, EveryTypeRoundTripsExactly) {
  const double inf = std::numeric_limits<double>::infinity();
  // The list holds boundary integers, signed zero, the smallest subnormal, infinities and a NaN
  // with a payload, all of which need the tagged form to be exact. It also includes texts with
  // JSON-special characters and an embedded NUL, and arrays with non-zero lower bounds.
  const Variant values[] = {
      Variant::Empty(), Variant::Null(), Variant::Bool(true), Variant::Bool(false),
      Variant::BoolRaw(1), Variant::I1(-128), Variant::UI1(255), Variant::I2(-32768),
      Variant::UI2(65535), Variant::I4(std::numeric_limits<int32_t>::min()),
      Variant::I4(std::numeric_limits<int32_t>::max()), Variant::I4(0),
      Variant::UI4(4294967295u), Variant::I8(std::numeric_limits<int64_t>::min()),
      Variant::UI8(std::numeric_limits<uint64_t>::max()), Variant::Int(-7), Variant::UInt(7),
      Variant::R4(0.1f), Variant::R4(-std::numeric_limits<float>::infinity()),
      Variant::R8(0.1), Variant::R8(-0.0), Variant::R8(3.0), Variant::R8(1e300),
      Variant::R8(-5e-324), Variant::R8(2147483648.0), Variant::R8(inf), Variant::R8(-inf),
      Variant::R8(std::numeric_limits<double>::quiet_NaN()),
      Variant::R8(std::bit_cast<double>(uint64_t{0xFFF0000000000123u})),  // a NaN payload
      Variant::Cy(Currency{std::numeric_limits<int64_t>::min()}), Variant::Date(46365.5),
      Variant::Date(-0.5), Variant::Date(1e300), Variant::Text(""),
      Variant::Text("8,a \"quoted\", {braced} text\n\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"),
      Variant::Text(std::string("nul\0inside", 10)), Variant::Error(static_cast<int32_t>(0x80020004u)),
      Variant::Dec(Dec(150, 2, false)), Variant::Dec(Dec(0, 0, true)),
      // arrays: a 2x2 with bounds, texts, empty, variants holding an array
      MakeArray(VT_I4, {{1, 2}, {-1, 2}}, {Variant::I4(11), Variant::I4(21), Variant::I4(12),
                                            Variant::I4(22)}),
      MakeArray1D(VT_BSTR, {Variant::Text("a, b"), Variant::Text(""), Variant::Text("{x}")}),
      MakeArray(VT_R8, {{5, 0}}, {}),
      MakeArray1D(VT_VARIANT, {Variant::Empty(), Variant::Null(), Variant::I4(1),
                               Variant::Text("t"),
                               MakeArray1D(VT_UI1, {Variant::UI1(1), Variant::UI1(2)})}),
  };
  for (const Variant& v : values) {
    const Variant back = ThroughJsonText(v);
    EXPECT_TRUE(back.Identical(v)) << DebugString(v) << " came back as " << DebugString(back);
  }
}

TEST(ValueJson, GeneratedValuesRoundTripExactly) {
  // A fixed seed keeps the 3000 generated values the same on every run, so a failure can be
  // reproduced.
  testing::ValueGen gen(20261212);
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    const Variant v = gen.Any();
    std::string typed;
    ASSERT_EQ(FormatTypedText(v, &typed), S_OK) << DebugString(v);
    json j;
    ASSERT_EQ(ValueToJson(v, &j), S_OK) << DebugString(v);
    const std::string text = j.dump();  // never throws: texts are made valid UTF-8
    // Values whose typed text holds invalid UTF-8 cannot come back Identical, because their stray
    // bytes are replaced.
    if (!IsValidUtf8(typed)) continue;  // stray bytes become U+FFFD (tested below)
    Variant back;
    std::string why;
    ASSERT_EQ(ValueFromJson(json::parse(text), &back, &why), S_OK) << text << ": " << why;
    EXPECT_TRUE(back.Identical(v)) << DebugString(v) << " came back as " << DebugString(back);
    ++checked;
  }
  // Requiring more than 1000 checked values stops the UTF-8 skip from quietly emptying the test.
  EXPECT_GT(checked, 1000);
}

TEST(ValueJson, PlainTypesUseJsonScalars) {
  struct Case {
    Variant v;
    const char* json;
  };
  // Only canonical scalars become bare JSON. A BoolRaw(1) is not the canonical true, an I2 is not
  // the default integer type, and NaN or infinity has no JSON number, so each is tagged, as in
  // {"$vt":2,"text":"7"}.
  const Case cases[] = {
      {Variant::Empty(), R"({"$vt":0})"},
      {Variant::Null(), "null"},
      {Variant::Bool(true), "true"},
      {Variant::Bool(false), "false"},
      {Variant::BoolRaw(1), R"({"$vt":11,"text":"1"})"},
      {Variant::I4(-42), "-42"},
      {Variant::R8(2.5), "2.5"},
      {Variant::R8(std::numeric_limits<double>::quiet_NaN()), R"({"$vt":5,"text":"NaN"})"},
      {Variant::R8(-std::numeric_limits<double>::infinity()),
       R"({"$vt":5,"text":"-Infinity"})"},
      {Variant::Text("hi"), R"("hi")"},
      {Variant::I2(7), R"({"$vt":2,"text":"7"})"},
      {Variant::Text("a\xFF"), "\"a\xEF\xBF\xBD\""},  // JSON carries no stray bytes
  };
  for (const Case& c : cases) {
    json j;
    ASSERT_EQ(ValueToJson(c.v, &j), S_OK);
    EXPECT_EQ(j.dump(), c.json);
  }
  // A reference is followed once.
  Variant target = Variant::I2(9);
  json j;
  ASSERT_EQ(ValueToJson(Variant::ByRef(&target), &j), S_OK);
  // The reference is written as the I2 it points to, not as a by-reference type.
  EXPECT_EQ(j.dump(), R"({"$vt":2,"text":"9"})");
}

TEST(ValueJson, JsonNumbersStringsAndArraysDecode) {
  struct Case {
    const char* json;
    Variant expected;
  };
  // Integers inside the int32 range decode to I4, while 2147483648, -2147483649, or any number
  // with a point or exponent such as "1.0" decodes to R8. Bare JSON arrays become 1-D VT_VARIANT
  // arrays, nested ones included.
  const Case cases[] = {
      {"2147483647", Variant::I4(2147483647)},
      {"-2147483648", Variant::I4(std::numeric_limits<int32_t>::min())},
      {"2147483648", Variant::R8(2147483648.0)},
      {"-2147483649", Variant::R8(-2147483649.0)},
      {"18446744073709551615", Variant::R8(18446744073709551615.0)},
      {"1.0", Variant::R8(1.0)},
      {"1e2", Variant::R8(100.0)},
      {R"("x")", Variant::Text("x")},
      {"true", Variant::Bool(true)},
      {"null", Variant::Null()},
      {R"({"$vt":0})", Variant::Empty()},
      {R"({"$vt":1})", Variant::Null()},
      {R"({"$vt":3,"text":" 5 "})", Variant::I4(5)},
      {"[]", MakeArray1D(VT_VARIANT, {})},
      {R"([1,"a",null,[true,{"$vt":0}],2.5])",
       MakeArray1D(VT_VARIANT, {Variant::I4(1), Variant::Text("a"), Variant::Null(),
                                MakeArray1D(VT_VARIANT, {Variant::Bool(true), Variant::Empty()}),
                                Variant::R8(2.5)})},
  };
  for (const Case& c : cases) {
    Variant v;
    std::string why;
    ASSERT_EQ(ValueFromJson(json::parse(c.json), &v, &why), S_OK) << c.json << ": " << why;
    EXPECT_TRUE(v.Identical(c.expected)) << c.json << " gave " << DebugString(v);
  }
}

TEST(ValueJson, BadValuesNameTheFault) {
  std::string deep;
  // One bracket past kMaxJsonValueDepth on each side puts the innermost 1 just beyond the allowed
  // depth.
  for (int i = 0; i <= kMaxJsonValueDepth; ++i) deep += "[";
  deep += "1";
  for (int i = 0; i <= kMaxJsonValueDepth; ++i) deep += "]";
  struct Case {
    std::string json;
    HRESULT hr;
    const char* says;
  };
  // Reasons for faults inside arrays are prefixed with the element index at each level, so the
  // "$vt" at [1][1] reports "element 1: element 1:".
  const Case cases[] = {
      {R"({"$vt":"3","text":"1"})", E_INVALIDARG, "\"$vt\" must be a variant type number"},
      {R"({"$vt":-1,"text":"1"})", E_INVALIDARG, "\"$vt\" must be a variant type number"},
      {R"({"$vt":3})", E_INVALIDARG, "\"text\" is missing"},
      {R"({"$vt":3,"text":5})", E_INVALIDARG, "\"text\" must be a string"},
      {R"({"$vt":3,"text":"abc"})", DISP_E_TYPEMISMATCH, "\"abc\" is not a value of VT_I4"},
      {R"({"$vt":2,"text":"70000"})", DISP_E_OVERFLOW, "out of the range of VT_I2"},
      {R"({"$vt":99,"text":"1"})", E_INVALIDARG, "type 99"},
      {R"({"$vt":8195,"text":"[0..1],1"})", E_INVALIDARG, "VT_ARRAY|VT_I4"},
      {R"({"$vt":9,"text":""})", E_INVALIDARG, "objects travel as"},
      {R"({"$vt":3,"text":"1","unit":"s"})", E_INVALIDARG, "unknown member \"unit\""},
      {R"({"value":1})", E_INVALIDARG, "without \"$vt\" or \"$object\""},
      {"{}", E_INVALIDARG, "an empty object"},
      {R"([1,[2,{"$vt":"x"}]])", E_INVALIDARG, "element 1: element 1: \"$vt\""},
      {deep, E_INVALIDARG, "nested deeper than 16"},
      {R"({"$object":"a"})", E_INVALIDARG, "must be an object handle"},
      {R"({"$object":3})", E_INVALIDARG, "not accepted here"},
      {R"({"$object":3,"kind":1})", E_INVALIDARG, "unknown member \"kind\""},
  };
  for (const Case& c : cases) {
    Variant v = Variant::I4(77);
    std::string why;
    EXPECT_EQ(ValueFromJson(json::parse(c.json), &v, &why), c.hr) << c.json;
    EXPECT_NE(why.find(c.says), std::string::npos) << c.json << " said: " << why;
    // A failed decode must not overwrite the Variant that was passed in, checked here against the
    // starting I4(77).
    EXPECT_TRUE(v.Identical(Variant::I4(77))) << "the output is left alone on failure";
  }
}

// A dispatch object with no members: stands in for a server object.
class Thing final : public DispatchObject<Thing, IDispatch> {
 public:
  // An empty member table gives a dispatch object with no callable members.
  static const DispatchTable<Thing>& DispatchMembers() {
    static const DispatchTable<Thing> table("Thing", {});
    return table;
  }
};

TEST(ValueJson, ObjectsGoThroughTheCallersHandles) {
  std::vector<Ref<IDispatch>> handles;  // handle h is handles[h - 1]
  // The encoder keeps a reference to each object it sends, so the handle stays valid when the
  // decoder looks it up later.
  const ObjectEncoder enc = [&](IDispatch* o, json* out) {
    handles.emplace_back(o);
    *out = json{{"$object", handles.size()}, {"interface", "IDispatch"}};
    return S_OK;
  };
  // Handles outside 1..size are refused with E_HANDLE, which ValueFromJson must return unchanged
  // and name in its reason.
  const ObjectDecoder dec = [&](int64_t h, Ref<IDispatch>* out) -> HRESULT {
    if (h < 1 || h > static_cast<int64_t>(handles.size())) return E_HANDLE;
    *out = handles[h - 1];
    return S_OK;
  };
  Ref<IDispatch> thing(MakeRef<Thing>());

  // One object, Nothing, and a variant array holding objects (sent as a JSON array).
  const Variant values[] = {
      Variant::Dispatch(thing), Variant::Dispatch(nullptr),
      MakeArray1D(VT_VARIANT, {Variant::Dispatch(thing), Variant::I2(3),
                               MakeArray1D(VT_VARIANT, {Variant::Dispatch(thing)})})};
  for (const Variant& v : values) {
    EXPECT_TRUE(ThroughJsonText(v, enc, dec).Identical(v)) << DebugString(v);
  }

  json j;
  // Without an encoder, an object has no JSON form and encoding fails instead of dropping it.
  EXPECT_EQ(ValueToJson(Variant::Dispatch(thing), &j), TVX_E_UNSUPPORTED_TYPE)
      << "no encoder: objects cannot be sent";
  // This array has a lower bound of 1. Because only 0-based arrays become bare JSON arrays and a
  // variant array of objects has no tagged form, encoding fails.
  EXPECT_EQ(ValueToJson(MakeArray(VT_VARIANT, {{1, 1}}, {Variant::Dispatch(thing)}), &j, enc),
            TVX_E_UNSUPPORTED_TYPE)
      << "only arrays from 0 have a JSON array form";
  Variant v;
  std::string why;
  EXPECT_EQ(ValueFromJson(json::parse(R"({"$object":99})"), &v, &why, dec), E_HANDLE);
  EXPECT_NE(why.find("handle 99"), std::string::npos) << why;
}

}  // namespace
}  // namespace tavrix::remote
