// The objects scripts see by name, called from scripts: DBG, DAT, the
// member-less object behind CreateObject and Sleep in safe mode, a wrapper
// without an object, and the member tables they share.
#include <gtest/gtest.h>

#include <string>

#include "platform/convert.h"
#include "platform/log.h"
#include "platform/safearray.h"
#include "script/active_script.h"
#include "script/script_control.h"
#include "script/script_dispatch.h"
#include "script/script_objects.h"
#include "vbscript/script.h"

namespace tavrix {
namespace {

// Runs `text` with the named objects and gives the global r as text, or
// "error N" for the number of the error that stopped the script.
std::string RunScript(const std::string& text) {
  vbs::ScriptEngine engine;
  EXPECT_EQ(engine.AddNamedObject("DBG", ScriptDBGObject()), S_OK);
  EXPECT_EQ(engine.AddNamedObject("DAT", ScriptDATObject()), S_OK);
  EXPECT_EQ(engine.AddNamedObject("CreateObject", ScriptCreateObjectObject()), S_OK);
  EXPECT_EQ(engine.AddNamedObject("Sleep", ScriptCreateObjectObject()), S_OK);
  EXPECT_EQ(engine.AddNamedObject("MyCtrl", MakeRef<DispatchWrapper>(nullptr)), S_OK);
  HRESULT hr = engine.Parse(text);
  if (SUCCEEDED(hr)) hr = engine.RunModule();
  if (FAILED(hr)) return "error " + std::to_string(engine.lastError().number);
  Variant r;
  if (FAILED(engine.GetGlobal("r", &r))) return "no r";
  Variant textValue;
  if (FAILED(ChangeType(r, VT_BSTR, &textValue))) return "not text";
  return textValue.text();
}

TEST(ScriptObjectsTest, ScriptsCallTheObjectsByName) {
  struct Case {
    const char* script;
    const char* expected;
  };
  const Case cases[] = {
      // DAT: the typed text and back, conversions, one element of a 1-D array.
      {"r = DAT.BstrFromVariant(42)", "2,42"},
      {"v = DAT.VariantFromBstr(\"3,42\") : r = TypeName(v) & \":\" & v", "Long:42"},
      {"v = DAT.VariantFromBstr(DAT.BstrFromVariant(\"a,b\")) : r = v", "a,b"},
      {"v = DAT.ChangeType(\"12\", 2) : r = TypeName(v) & \":\" & v", "Integer:12"},
      {"v = DAT.ToVar(2.5) : r = TypeName(v)", "Double"},
      {"r = dat.getelement(Array(10, 20, 30), 2)", "30"},
      {"Dim a(1, 1) : r = DAT.GetElement(a, 0)", "error 5"},
      {"r = DAT.GetElement(Array(1), 5)", "error 9"},
      {"r = DAT.GetElement(Array(1))", "error 5"},
      {"r = DAT.ChangeType(\"x\", 3)", "error 13"},
      {"r = DAT.VariantFromBstr(\"3,\")", "error 13"},
      // DBG takes one or two arguments.
      {"DBG.WriteLog \"a\", 1, 2", "error 5"},
      {"DBG.WriteLog", "error 5"},
      // Names are found without regard to case; unknown ones fail.
      {"dbg.writelog \"x\", 0 : r = \"ok\"", "ok"},
      {"DAT.NoSuchMember 1", "error 438"},
      // Safe mode's member-less object, and a wrapper with nothing behind it.
      {"Set d = CreateObject(\"Scripting.Dictionary\")", "error 445"},
      {"Sleep 10", "error 445"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(RunScript(c.script), c.expected);
  }
}

TEST(ScriptObjectsTest, AWrapperWithoutAnObjectRefusesAccess) {
  Ref<IDispatch> wrapper = MakeRef<DispatchWrapper>(nullptr);
  DISPID id = 0;
  EXPECT_EQ(wrapper->GetIDsOfNames("Name", &id), E_ACCESSDENIED);
  EXPECT_EQ(wrapper->Invoke(0, DISPATCH_PROPERTYGET, {}, nullptr, nullptr, 0), E_ACCESSDENIED);
  // With one, both are passed through unchanged.
  Ref<IDispatch> dbg = MakeRef<DispatchWrapper>(ScriptDBGObject());
  ASSERT_EQ(dbg->GetIDsOfNames("writelog", &id), S_OK);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(dbg->GetIDsOfNames("Other", &id), E_NOTIMPL);
  EXPECT_EQ(dbg->Invoke(0, DISPATCH_PROPERTYGET, {}, nullptr, nullptr, 0), E_NOTIMPL);
}

TEST(ScriptObjectsTest, WriteLogWritesAtItsLevel) {
  CapturingLogSink log(1);
  EXPECT_EQ(RunScript("DBG.WriteLog \"quiet\", 0\nDBG.WriteLog \"loud\", 3\n"
                      "DBG.WriteLog 42\nr = 1"),
            "1");
  const auto lines = log.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "loud\n");
  EXPECT_EQ(lines[0].level, 3u);
  EXPECT_EQ(lines[1].text, "42\n");
  EXPECT_EQ(lines[1].level, 1u);
}

}  // namespace
}  // namespace tavrix

namespace tavrix {
namespace {

std::string ResultText(ITavrixScript& host) {
  Variant result;
  EXPECT_EQ(host.GetResult(&result), S_OK);
  std::string text;
  for (int32_t i = 0; i < 3; ++i) {
    Variant element;
    const int32_t at[1] = {i};
    EXPECT_EQ(result.array().Get(at, &element), S_OK);
    Variant asText;
    if (element.Deref().IsEmpty()) {
      text += "-";
    } else if (SUCCEEDED(ChangeType(element.Deref(), VT_BSTR, &asText))) {
      text += asText.text();
    }
    if (i < 2) text += "|";
  }
  return text;
}

TEST(ScriptHostsTest, OnlyTheUnversionedHostKeepsModuleVariablesBetweenRuns) {
  const std::string code = "Dim n\nSub Main\n  n = n + 1\n  DBG.WriteLog \"run \" & n, 3\nEnd Sub\n";
  CapturingLogSink log(1);
  CTavrixScript kept(nullptr, true);
  ASSERT_EQ(kept.Initialize(nullptr, nullptr, code, "", nullptr, false), S_OK);
  CTavrixActiveScript fresh(nullptr);
  ASSERT_EQ(fresh.Initialize(nullptr, nullptr, code, "act", nullptr, false), S_OK);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(kept.Run(), S_OK) << ResultText(kept);
    ASSERT_EQ(fresh.Run(), S_OK) << ResultText(fresh);
  }
  EXPECT_EQ(ResultText(kept), "-|-|-");
  std::vector<std::string> runs;
  for (const auto& line : log.Lines()) {
    if (line.text.rfind("run ", 0) == 0) runs.push_back(line.text);
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"run 1\n", "run 1\n", "run 2\n", "run 1\n"}));
}

}  // namespace
}  // namespace tavrix
