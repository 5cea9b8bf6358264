// The type library as clients see it: every member of every interface by
// name, dispatch id and kind, reached through GetIDsOfNames and Invoke on an
// object whose typed members record which one ran. A renumbered, renamed,
// re-kinded or mis-wired member fails here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "automation/tavrix_lib.h"
#include "platform/object.h"

namespace tavrix {
namespace {

// Every typed member records its own name.
#define TAVRIX_RECORD(signature, member) \
  HRESULT signature override {           \
    last = member;                       \
    return S_OK;                         \
  }

// last holds the name of the typed member that ran most recently and stays empty until one runs.
// Each fake inherits it beside its DispatchObject base, so a test reads it through a Recorder
// pointer without knowing the fake's type.
struct Recorder {
  std::string last;
};

// Every typed ITavrixEngine member is overridden to record its own name and return S_OK. A call
// through IDispatch that reaches a member therefore shows which one ran, and the call's own result
// cannot fail it.
class FakeEngine final : public DispatchObject<FakeEngine, ITavrixEngine>, public Recorder {
 public:
  TAVRIX_RECORD(get__NewEnum(Ref<IUnknown>*), "get__NewEnum")
  TAVRIX_RECORD(Controller(const Variant&, Ref<IDispatch>*), "Controller")
  TAVRIX_RECORD(Start(), "Start")
  TAVRIX_RECORD(Stop(), "Stop")
  TAVRIX_RECORD(Snapshot(), "Snapshot")
  TAVRIX_RECORD(Execute(const std::string&, Variant*), "Execute")
  TAVRIX_RECORD(get_TavrixHistory(Ref<IDispatch>*), "get_TavrixHistory")
  TAVRIX_RECORD(get_ControllerNames(Variant*), "get_ControllerNames")
  TAVRIX_RECORD(get_Count(int32_t*), "get_Count")
};

// Each recording member names the typed accessor itself, for example put_Tag rather than Tag. A
// get and a put of one property therefore show up as different names.
class FakeController final : public DispatchObject<FakeController, ITavrixController>,
                             public Recorder {
 public:
  TAVRIX_RECORD(get__NewEnum(Ref<IUnknown>*), "get__NewEnum")
  TAVRIX_RECORD(Item(const Variant&, Ref<IDispatch>*), "Item")
  TAVRIX_RECORD(Start(), "Start")
  TAVRIX_RECORD(Stop(), "Stop")
  TAVRIX_RECORD(Snapshot(), "Snapshot")
  TAVRIX_RECORD(AddItem(const Variant&), "AddItem")
  TAVRIX_RECORD(RemoveItem(const Variant&), "RemoveItem")
  TAVRIX_RECORD(Execute(const std::string&, const Variant&, Variant*), "Execute")
  TAVRIX_RECORD(get_Count(int32_t*), "get_Count")
  TAVRIX_RECORD(get_Index(int32_t*), "get_Index")
  TAVRIX_RECORD(get_ItemNames(Variant*), "get_ItemNames")
  TAVRIX_RECORD(get_ScanTimes(int32_t, int32_t*), "get_ScanTimes")
  TAVRIX_RECORD(get_State(int32_t*), "get_State")
  TAVRIX_RECORD(get_Tag(Variant*), "get_Tag")
  TAVRIX_RECORD(put_Tag(const Variant&), "put_Tag")
  TAVRIX_RECORD(get_Description(std::string*), "get_Description")
  TAVRIX_RECORD(get_Name(std::string*), "get_Name")
  TAVRIX_RECORD(get_SettingData(const Variant&, Variant*), "get_SettingData")
  TAVRIX_RECORD(put_SettingData(const Variant&, const Variant&), "put_SettingData")
};

// Multi-index members such as get_Element and put_Element take all three indexes in their typed
// form. The dispatch layer must therefore supply any indexes the caller leaves out before the
// recording member runs.
class FakeItem final : public DispatchObject<FakeItem, ITavrixItem>, public Recorder {
 public:
  TAVRIX_RECORD(get_Value(Variant*), "get_Value")
  TAVRIX_RECORD(put_Value(const Variant&), "put_Value")
  TAVRIX_RECORD(Snapshot(), "Snapshot")
  TAVRIX_RECORD(get_Activation(bool*), "get_Activation")
  TAVRIX_RECORD(put_Activation(bool), "put_Activation")
  TAVRIX_RECORD(get_DateTime(Variant*), "get_DateTime")
  TAVRIX_RECORD(get_Index(int32_t*), "get_Index")
  TAVRIX_RECORD(get_LinkActivation(bool*), "get_LinkActivation")
  TAVRIX_RECORD(put_LinkActivation(bool), "put_LinkActivation")
  TAVRIX_RECORD(get_Microsecond(int32_t*), "get_Microsecond")
  TAVRIX_RECORD(get_State(int32_t*), "get_State")
  TAVRIX_RECORD(get_Tag(Variant*), "get_Tag")
  TAVRIX_RECORD(put_Tag(const Variant&), "put_Tag")
  TAVRIX_RECORD(put_ValueEx(int32_t, const Variant&), "put_ValueEx")
  TAVRIX_RECORD(get_Attribute(int32_t*), "get_Attribute")
  TAVRIX_RECORD(get_Description(std::string*), "get_Description")
  TAVRIX_RECORD(get_Element(int32_t, int32_t, int32_t, Variant*), "get_Element")
  TAVRIX_RECORD(put_Element(int32_t, int32_t, int32_t, const Variant&), "put_Element")
  TAVRIX_RECORD(get_ID(Variant*), "get_ID")
  TAVRIX_RECORD(put_ID(const Variant&), "put_ID")
  TAVRIX_RECORD(get_LinkItemNames(Variant*), "get_LinkItemNames")
  TAVRIX_RECORD(get_Name(std::string*), "get_Name")
  TAVRIX_RECORD(get_SettingData(const Variant&, Variant*), "get_SettingData")
  TAVRIX_RECORD(put_SettingData(const Variant&, const Variant&), "put_SettingData")
  TAVRIX_RECORD(get_PrevValue(Variant*), "get_PrevValue")
};

// The history's typed members take an index beside their output where the table lists one, such as
// get_ConnectionString and get_MaxRecord.
class FakeHistory final : public DispatchObject<FakeHistory, ITavrixHistory>, public Recorder {
 public:
  TAVRIX_RECORD(Execute(const std::string&, Variant*), "Execute")
  TAVRIX_RECORD(get_ConnectionString(int32_t, std::string*), "get_ConnectionString")
  TAVRIX_RECORD(get_Enable(bool*), "get_Enable")
  TAVRIX_RECORD(get_MaxRecord(int32_t, int32_t*), "get_MaxRecord")
  TAVRIX_RECORD(get_TableName(int32_t, std::string*), "get_TableName")
};

// The message interface has only property gets, so every row for it in the table is kGet.
class FakeMessage final : public DispatchObject<FakeMessage, ITavrixMessage>, public Recorder {
 public:
  TAVRIX_RECORD(get_DateTime(Variant*), "get_DateTime")
  TAVRIX_RECORD(get_Description(std::string*), "get_Description")
  TAVRIX_RECORD(get_Destination(std::string*), "get_Destination")
  TAVRIX_RECORD(get_Number(int32_t*), "get_Number")
  TAVRIX_RECORD(get_SerialNumber(int32_t*), "get_SerialNumber")
  TAVRIX_RECORD(get_Source(std::string*), "get_Source")
  TAVRIX_RECORD(get_Value(Variant*), "get_Value")
};

// This fake implements ControllerEventsSink, the typed side of _ITavrixControllerEvents. FakeOf
// hands it out for any interface name it does not list.
class FakeEvents final : public DispatchObject<FakeEvents, ControllerEventsSink>,
                         public Recorder {
 public:
  TAVRIX_RECORD(OnChangeItem(Ref<IDispatch>), "OnChangeItem")
  TAVRIX_RECORD(OnChangeState(int32_t), "OnChangeState")
  TAVRIX_RECORD(OnTrigger(int32_t), "OnTrigger")
  TAVRIX_RECORD(OnMessage(Ref<IDispatch>), "OnMessage")
};

#undef TAVRIX_RECORD

// Kind picks both the Invoke flag and which accessor of the library member is examined: put for
// kPut, and call for a get or a method.
enum Kind { kMethod, kGet, kPut };

struct MemberCase {
  const char* interfaceName;
  const char* member;
  // The id GetIDsOfNames must return, which is then used to Invoke the member; -4 is the standard
  // DISPID_NEWENUM of COM enumeration.
  DISPID id;
  Kind kind;
  // Compared with the recorder's last after Invoke, so a row whose id and flag reach another typed
  // member fails.
  const char* runs;  // the typed member the call reaches
};

// The library's members in slot order. A property with a get and a put has
// one row per accessor.
const MemberCase kMembers[] = {
    {"ITavrixEngine", "_NewEnum", -4, kGet, "get__NewEnum"},
    {"ITavrixEngine", "Controller", 0, kMethod, "Controller"},
    {"ITavrixEngine", "Start", 1, kMethod, "Start"},
    {"ITavrixEngine", "Stop", 2, kMethod, "Stop"},
    {"ITavrixEngine", "Snapshot", 3, kMethod, "Snapshot"},
    {"ITavrixEngine", "Execute", 4, kMethod, "Execute"},
    {"ITavrixEngine", "TavrixHistory", 5, kGet, "get_TavrixHistory"},
    {"ITavrixEngine", "ControllerNames", 6, kGet, "get_ControllerNames"},
    {"ITavrixEngine", "Count", 7, kGet, "get_Count"},

    {"ITavrixController", "_NewEnum", -4, kGet, "get__NewEnum"},
    {"ITavrixController", "Item", 0, kMethod, "Item"},
    {"ITavrixController", "Start", 1, kMethod, "Start"},
    {"ITavrixController", "Stop", 2, kMethod, "Stop"},
    {"ITavrixController", "Snapshot", 3, kMethod, "Snapshot"},
    {"ITavrixController", "AddItem", 4, kMethod, "AddItem"},
    {"ITavrixController", "RemoveItem", 5, kMethod, "RemoveItem"},
    {"ITavrixController", "Execute", 6, kMethod, "Execute"},
    {"ITavrixController", "Count", 7, kGet, "get_Count"},
    {"ITavrixController", "Index", 8, kGet, "get_Index"},
    {"ITavrixController", "ItemNames", 9, kGet, "get_ItemNames"},
    {"ITavrixController", "ScanTimes", 10, kGet, "get_ScanTimes"},
    {"ITavrixController", "State", 11, kGet, "get_State"},
    {"ITavrixController", "Tag", 12, kGet, "get_Tag"},
    {"ITavrixController", "Tag", 12, kPut, "put_Tag"},
    {"ITavrixController", "Description", 13, kGet, "get_Description"},
    {"ITavrixController", "Name", 14, kGet, "get_Name"},
    {"ITavrixController", "SettingData", 15, kGet, "get_SettingData"},
    {"ITavrixController", "SettingData", 15, kPut, "put_SettingData"},

    {"ITavrixItem", "Value", 0, kGet, "get_Value"},
    {"ITavrixItem", "Value", 0, kPut, "put_Value"},
    {"ITavrixItem", "Snapshot", 1, kMethod, "Snapshot"},
    {"ITavrixItem", "Activation", 2, kGet, "get_Activation"},
    {"ITavrixItem", "Activation", 2, kPut, "put_Activation"},
    {"ITavrixItem", "DateTime", 3, kGet, "get_DateTime"},
    {"ITavrixItem", "Index", 4, kGet, "get_Index"},
    {"ITavrixItem", "LinkActivation", 5, kGet, "get_LinkActivation"},
    {"ITavrixItem", "LinkActivation", 5, kPut, "put_LinkActivation"},
    {"ITavrixItem", "Microsecond", 6, kGet, "get_Microsecond"},
    {"ITavrixItem", "State", 7, kGet, "get_State"},
    {"ITavrixItem", "Tag", 8, kGet, "get_Tag"},
    {"ITavrixItem", "Tag", 8, kPut, "put_Tag"},
    {"ITavrixItem", "ValueEx", 9, kPut, "put_ValueEx"},
    {"ITavrixItem", "Attribute", 10, kGet, "get_Attribute"},
    {"ITavrixItem", "Description", 11, kGet, "get_Description"},
    {"ITavrixItem", "Element", 12, kGet, "get_Element"},
    {"ITavrixItem", "Element", 12, kPut, "put_Element"},
    {"ITavrixItem", "ID", 13, kGet, "get_ID"},
    {"ITavrixItem", "ID", 13, kPut, "put_ID"},
    {"ITavrixItem", "LinkItemNames", 14, kGet, "get_LinkItemNames"},
    {"ITavrixItem", "Name", 15, kGet, "get_Name"},
    {"ITavrixItem", "SettingData", 16, kGet, "get_SettingData"},
    {"ITavrixItem", "SettingData", 16, kPut, "put_SettingData"},
    {"ITavrixItem", "PrevValue", 17, kGet, "get_PrevValue"},

    {"ITavrixHistory", "Execute", 1, kMethod, "Execute"},
    {"ITavrixHistory", "ConnectionString", 2, kGet, "get_ConnectionString"},
    {"ITavrixHistory", "Enable", 3, kGet, "get_Enable"},
    {"ITavrixHistory", "MaxRecord", 4, kGet, "get_MaxRecord"},
    {"ITavrixHistory", "TableName", 5, kGet, "get_TableName"},

    {"_ITavrixControllerEvents", "OnChangeItem", 1, kMethod, "OnChangeItem"},
    {"_ITavrixControllerEvents", "OnChangeState", 2, kMethod, "OnChangeState"},
    {"_ITavrixControllerEvents", "OnTrigger", 3, kMethod, "OnTrigger"},
    {"_ITavrixControllerEvents", "OnMessage", 4, kMethod, "OnMessage"},

    {"ITavrixMessage", "DateTime", 1, kGet, "get_DateTime"},
    {"ITavrixMessage", "Description", 2, kGet, "get_Description"},
    {"ITavrixMessage", "Destination", 3, kGet, "get_Destination"},
    {"ITavrixMessage", "Number", 4, kGet, "get_Number"},
    {"ITavrixMessage", "SerialNumber", 5, kGet, "get_SerialNumber"},
    {"ITavrixMessage", "Source", 6, kGet, "get_Source"},
    {"ITavrixMessage", "Value", 7, kGet, "get_Value"},
};

// A recording object of the interface, as IDispatch, and its recorder.
struct Fake {
  // The object is reached only through this IDispatch, as a client would reach it.
  Ref<IDispatch> dispatch;
  // Points into the same object as dispatch and is valid only while that object lives.
  Recorder* recorder = nullptr;
};

template <class T, class I>
Fake MakeFake() {
  Ref<T> object = MakeRef<T>();
  Fake fake;
  fake.recorder = object.get();
  fake.dispatch = Ref<IDispatch>(static_cast<IDispatch*>(static_cast<I*>(object.get())));
  return fake;
}

// An unknown or misspelt name raises no error: like _ITavrixControllerEvents, it gets the events
// fake.
Fake FakeOf(const std::string& interfaceName) {
  if (interfaceName == "ITavrixEngine") return MakeFake<FakeEngine, ITavrixEngine>();
  if (interfaceName == "ITavrixController") return MakeFake<FakeController, ITavrixController>();
  if (interfaceName == "ITavrixItem") return MakeFake<FakeItem, ITavrixItem>();
  if (interfaceName == "ITavrixHistory") return MakeFake<FakeHistory, ITavrixHistory>();
  if (interfaceName == "ITavrixMessage") return MakeFake<FakeMessage, ITavrixMessage>();
  return MakeFake<FakeEvents, ControllerEventsSink>();
}

// An argument of the kind a parameter takes.
Variant ArgumentFor(DispatchParam param) {
  // Each argument only needs a type the dispatch layer accepts for the parameter, because the
  // fakes ignore values. Dispatch and unknown parameters both get a null dispatch, and every other
  // kind gets the integer 1.
  switch (param) {
    case DispatchParam::kBool:
      return Variant::Bool(true);
    case DispatchParam::kText:
      return Variant::Text("x");
    case DispatchParam::kDispatch:
    case DispatchParam::kUnknown:
      return Variant::Dispatch(nullptr);
    default:
      return Variant::I4(1);
  }
}

TEST(TypeLibraryTest, EveryMemberIsReachedByNameWithItsIdAndKind) {
  for (const MemberCase& c : kMembers) {
    SCOPED_TRACE(std::string(c.interfaceName) + "." + c.member);
    // The library's own entry gives the member's parameters, which the fake's GetIDsOfNames does
    // not reveal.
    const TypeLibInterface* entry = TavrixLib().FindInterface(c.interfaceName);
    ASSERT_NE(entry, nullptr);
    Fake fake = FakeOf(c.interfaceName);

    // The id starts at a value no row uses, so a lookup that succeeds without writing the id still
    // fails the comparison.
    DISPID id = 12345;
    ASSERT_EQ(fake.dispatch->GetIDsOfNames(c.member, &id), S_OK);
    EXPECT_EQ(id, c.id);

    // The member is found by its expected id. A wrong id in the table therefore stops the row here
    // or reaches a different accessor below.
    const DispatchMember* member = entry->members->Find(c.id);
    ASSERT_NE(member, nullptr);
    // A get and a method are both held in call; only a put has its own accessor.
    const DispatchCall& call = c.kind == kPut ? member->put : member->call;
    ASSERT_TRUE(call) << "no accessor of this kind";
    std::vector<Variant> args;
    // One argument goes in for each declared parameter, optional ones included, so this is the
    // full-argument case; leaving arguments out is tested separately.
    for (DispatchParam p : call.params) args.push_back(ArgumentFor(p));
    const uint16_t flags = c.kind == kMethod ? DISPATCH_METHOD
                           : c.kind == kGet  ? DISPATCH_PROPERTYGET
                                             : DISPATCH_PROPERTYPUT;
    Variant result;
    ASSERT_EQ(fake.dispatch->Invoke(c.id, flags, args, &result), S_OK);
    // This shows the id and flag together chose the intended member. Tag, id 12, for example,
    // reaches get_Tag with PROPERTYGET and put_Tag with PROPERTYPUT.
    EXPECT_EQ(fake.recorder->last, c.runs);
    // A member without a put is not reached by one.
    if (!member->put) {
      EXPECT_EQ(fake.dispatch->Invoke(c.id, DISPATCH_PROPERTYPUT, args, &result),
                DISP_E_MEMBERNOTFOUND);
    }
  }
}

// This checks the opposite direction of the test above: every member in the library's interface
// tables must match a row by interface, name and id. Interfaces without a member table are
// skipped, and so are the three event sinks the table does not cover.
TEST(TypeLibraryTest, NoInterfaceHasAMemberTheTableDoesNotList) {
  for (const TypeLibInterface& entry : TavrixLib().interfaces) {
    if (entry.members == nullptr || entry.name == "IKivEventSink" ||
        entry.name == "ICoAPEventSink" || entry.name == "IZeltControllerEventSink") {
      continue;
    }
    SCOPED_TRACE(entry.name);
    size_t ids = 0;
    for (const DispatchMember& m : entry.members->members()) {
      bool listed = false;
      for (const MemberCase& c : kMembers) {
        // Kind is not compared, so a property with a get and a put needs only one of its rows to
        // count as listed.
        listed |= entry.name == c.interfaceName && m.name == c.member && m.id == c.id;
      }
      EXPECT_TRUE(listed) << m.name;
      ++ids;
    }
    // Every checked interface must list at least one member, so an empty member table cannot pass
    // by having nothing to check.
    EXPECT_GT(ids, 0u);
  }
}

TEST(TypeLibraryTest, LibraryClassesAndEnumerations) {
  const TypeLibrary& lib = TavrixLib();
  EXPECT_EQ(lib.name, "TavrixLib");
  EXPECT_EQ(lib.help, "Tavrix 1.0 Type Library");
  EXPECT_EQ(lib.majorVersion, 1);
  EXPECT_EQ(lib.minorVersion, 0);

  struct ClassCase {
    const char* name;
    const char* defaultInterface;
    const char* source;
    bool creatable;
  };
  // The rows follow the library's class order, because the loop below compares by position.
  const ClassCase classes[] = {
      {"TavrixEngine", "ITavrixEngine", "", true},
      {"TavrixController", "ITavrixController", "_ITavrixControllerEvents", false},
      {"TavrixItem", "ITavrixItem", "", false},
      {"TavrixHistory", "ITavrixHistory", "", false},
      {"KivEventSink", "IKivEventSink", "", false},
      {"CoAPEventSink", "ICoAPEventSink", "", false},
      {"ZeltControllerEventSink", "IZeltControllerEventSink", "", false},
      {"TavrixMessage", "ITavrixMessage", "", true},
  };
  // The sizes are compared first so the index loop stays within both arrays.
  ASSERT_EQ(lib.classes.size(), std::size(classes));
  for (size_t i = 0; i < lib.classes.size(); ++i) {
    EXPECT_EQ(lib.classes[i].name, classes[i].name);
    EXPECT_EQ(lib.classes[i].defaultInterface, classes[i].defaultInterface);
    EXPECT_EQ(lib.classes[i].sourceInterface, classes[i].source);
    EXPECT_EQ(lib.classes[i].creatable, classes[i].creatable);
    // Each class's default interface must also be found by name in the library.
    EXPECT_NE(lib.FindInterface(classes[i].defaultInterface), nullptr);
  }

  struct EnumCase {
    const char* name;
    const char* help;
    std::vector<std::pair<const char*, int32_t>> constants;
  };
  // Enumerations and their constants are compared by position too, so reordering them fails as
  // well as renumbering them.
  const EnumCase enums[] = {
      {"enmZeltVariableClass", "Tavrix VariableClass Enumration",
       {{"tvVarClassController", 0}, {"tvVarClassTask", 1}, {"tvVarClassRobot", 2},
        {"tvVarClassExtension", 3}, {"tvVarClassFile", 4}}},
      {"enmTavrixCtrlState", "Tavrix Controller Status Enumration",
       {{"tvCtrlThreadUninit", 0}, {"tvCtrlThreadActive", 1}, {"tvCtrlThreadDeactive", 2},
        {"tvCtrlThreadError", 3}, {"tvCtrlThreadTerminated", 4},
        {"tvCtrlThreadConnectTimeoutWaiting", 5}, {"tvCtrlThreadSamplingThreadWaiting", 6},
        {"tvCtrlThreadAborted", 7}}},
      {"enmTavrixCtrlScantime", "Tavrix Controller Scantime Enumration",
       {{"tvCtrlScantimeLast", 0}, {"tvCtrlScantimeMin", 1}, {"tvCtrlScantimeMax", 2}}},
      {"enmTavrixItemState", "Tavrix Item Status Enumration",
       {{"tvItemSucceeded", 0}, {"tvItemFailed", 1}, {"tvItemUndefined", 2}}},
      {"enmTavrixItemAttribute", "Tavrix Item Attribute Enumration",
       {{"tvItemReadWrite", 0}, {"tvItemReadOnly", 1}, {"tvItemWriteOnly", 2}}},
  };
  ASSERT_EQ(lib.enums.size(), std::size(enums));
  for (size_t i = 0; i < lib.enums.size(); ++i) {
    EXPECT_EQ(lib.enums[i].name, enums[i].name);
    EXPECT_EQ(lib.enums[i].help, enums[i].help);
    ASSERT_EQ(lib.enums[i].constants.size(), enums[i].constants.size());
    for (size_t k = 0; k < enums[i].constants.size(); ++k) {
      EXPECT_EQ(lib.enums[i].constants[k].name, enums[i].constants[k].first);
      EXPECT_EQ(lib.enums[i].constants[k].value, enums[i].constants[k].second);
    }
  }
  // Index 0 is enmZeltVariableClass and its constant 2 is tvVarClassRobot, the one constant whose
  // help text is checked.
  EXPECT_EQ(lib.enums[0].constants[2].help, "ZeltRobot Class Variable");
}

// Each case passes fewer arguments than the member declares and still reaches its typed member.
TEST(TypeLibraryTest, OptionalParametersMayBeLeftOut) {
  struct Case {
    const char* interfaceName;
    DISPID id;
    uint16_t flags;
    std::vector<Variant> args;
    const char* runs;
  };
  const Case cases[] = {
      // Execute's parameter, ValueEx's delay, Element's second and third index.
      {"ITavrixController", 6, DISPATCH_METHOD, {Variant::Text("$TVX_RESET_SCANTIME$")},
       "Execute"},
      {"ITavrixItem", 9, DISPATCH_PROPERTYPUT, {Variant::I4(5)}, "put_ValueEx"},
      {"ITavrixItem", 12, DISPATCH_PROPERTYGET, {Variant::I4(1)}, "get_Element"},
  };
  for (const Case& c : cases) {
    Fake fake = FakeOf(c.interfaceName);
    std::vector<Variant> args = c.args;
    Variant result;
    // The case's member name is streamed so a failing case can be identified.
    EXPECT_EQ(fake.dispatch->Invoke(c.id, c.flags, args, &result), S_OK) << c.runs;
    EXPECT_EQ(fake.recorder->last, c.runs);
  }
  // A required parameter may not.
  Fake engine = FakeOf("ITavrixEngine");
  std::vector<Variant> none;
  Variant result;
  EXPECT_EQ(engine.dispatch->Invoke(4, DISPATCH_METHOD, none, &result), DISP_E_BADPARAMCOUNT);
}

}  // namespace
}  // namespace tavrix
