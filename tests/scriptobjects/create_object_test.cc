// CreateObject: classes by ProgID from the class registry, the error for a
// class nobody registered, and a host's own "CreateObject" object (what a host
// running scripts safe adds) hiding the function.
#include <gtest/gtest.h>

#include "platform/class_registry.h"
#include "platform/dispatch.h"
#include "vbscript/script_fixture.h"

namespace tavrix::vbs::testing {
namespace {

TEST(CreateObjectTest, ByProgId) {
  static const Case kCases[] = {
      {"a registered class, any letter case",
       "Set d = CreateObject(\"scripting.DICTIONARY\")\nWScript.Echo TypeName(d), IsObject(d)\n",
       "Dictionary True\n"},
      {"each call makes a new object",
       "Set a = CreateObject(\"Scripting.Dictionary\")\n"
       "Set b = CreateObject(\"Scripting.Dictionary\")\n"
       "a.Add 1, 1\nWScript.Echo a.Count, b.Count, a Is b\n",
       "1 0 False\n"},
      {"an empty server name is this process",
       "Set d = CreateObject(\"Scripting.Dictionary\", \"\")\nWScript.Echo d.Count\n", "0\n"},
      {"an unknown class", "x = 1\nSet o = CreateObject(\"No.Such.Class\")\n", "", 429, 2},
      {"another server", "Set o = CreateObject(\"Scripting.Dictionary\", \"plant7\")\n", "", 429,
       1},
      {"the error as scripts see it",
       "On Error Resume Next\nSet o = CreateObject(\"No.Such.Class\")\n"
       "WScript.Echo Err.Number, Err.Description, IsEmpty(o)\n",
       "429 ActiveX component can't create object True\n"},
      {"no ProgID", "Set o = CreateObject()\n", "", 450, 1},
  };
  RunTable(kCases);
}

TEST(CreateObjectTest, FactoryFailureIsCannotCreate) {
  ClassRegistry::Instance().Register("Test.Failing",
                                     [](Ref<IDispatch>*) { return E_OUTOFMEMORY; });
  const Outcome o = RunScript("Set o = CreateObject(\"Test.Failing\")\n");
  ClassRegistry::Instance().Unregister("Test.Failing");
  EXPECT_EQ(o.error, 429) << Describe(o);
}

// What a host running scripts safe adds under the name "CreateObject": an
// object with no members at all.
class NoMembers final : public DispatchObject<NoMembers, IDispatch> {
 public:
  static const DispatchTable<NoMembers>& DispatchMembers() {
    static const DispatchTable<NoMembers> table("NoMembers", {});
    return table;
  }
};

TEST(CreateObjectTest, HostObjectOfTheSameNameWins) {
  static const Case kCases[] = {
      {"a call reaches the host's object, which creates nothing",
       "Set d = CreateObject(\"Scripting.Dictionary\")\n", "", 438, 1},
      {"inside a procedure too",
       "Sub Make\n  Set d = CreateObject(\"Scripting.Dictionary\")\nEnd Sub\nMake\n", "", 438, 2},
      {"a call statement too", "x = 1\nCreateObject \"Scripting.Dictionary\"\n", "", 438, 2},
      {"the name is the host's object",
       "WScript.Echo TypeName(CreateObject), IsObject(CreateObject)\n", "Object True\n"},
  };
  RunTable(kCases, "CreateObject", MakeRef<NoMembers>());
}

}  // namespace
}  // namespace tavrix::vbs::testing
