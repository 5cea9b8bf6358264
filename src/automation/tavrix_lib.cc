/*
 * Builds the TavrixLib type library: one member table per interface, listing each member's name,
 * dispatch id, kind and accessors, and one library object that ties those tables to interface ids,
 * enumerations and classes. Every table and the library are function-local statics, built once on
 * first call and returned by reference; the library's interface entries point at the tables, so
 * static storage is what keeps those pointers valid. FindInterface looks up an entry by id or by
 * name with a linear scan.
 */
#include "automation/tavrix_lib.h"

#include "platform/text.h"
#include "zelt/interfaces.h"

namespace tavrix {

const DispatchTable<ITavrixEngine>& ITavrixEngine::DispatchMembers() {
  using D = DispatchTable<ITavrixEngine>;
  using I = ITavrixEngine;
  // Ids must match the trailing comments in the header; _NewEnum uses DISPID_NEWENUM (-4), the id
  // enumerating clients ask for, and Controller at id 0 is the default member, so engine(x)
  // reaches Controller(x).
  static const D table("TavrixEngine", {
      D::Get("_NewEnum", DISPID_NEWENUM, &I::get__NewEnum),
      D::Method("Controller", 0, &I::Controller),
      D::Method("Start", 1, &I::Start),
      D::Method("Stop", 2, &I::Stop),
      D::Method("Snapshot", 3, &I::Snapshot),
      D::Method("Execute", 4, &I::Execute),
      D::Get("TavrixHistory", 5, &I::get_TavrixHistory),
      D::Get("ControllerNames", 6, &I::get_ControllerNames),
      D::Get("Count", 7, &I::get_Count),
  });
  return table;
}

const DispatchTable<ITavrixController>& ITavrixController::DispatchMembers() {
  using D = DispatchTable<ITavrixController>;
  using I = ITavrixController;
  // Item at id 0 is the controller's default member; Execute has one optional trailing parameter,
  // which arrives as Variant::Missing() when omitted, and Tag and SettingData pair a getter and a
  // setter under a single id.
  static const D table("TavrixController", {
      D::Get("_NewEnum", DISPID_NEWENUM, &I::get__NewEnum),
      D::Method("Item", 0, &I::Item),
      D::Method("Start", 1, &I::Start),
      D::Method("Stop", 2, &I::Stop),
      D::Method("Snapshot", 3, &I::Snapshot),
      D::Method("AddItem", 4, &I::AddItem),
      D::Method("RemoveItem", 5, &I::RemoveItem),
      D::Method("Execute", 6, &I::Execute).Optional(1),
      D::Get("Count", 7, &I::get_Count),
      D::Get("Index", 8, &I::get_Index),
      D::Get("ItemNames", 9, &I::get_ItemNames),
      D::Get("ScanTimes", 10, &I::get_ScanTimes),
      D::Get("State", 11, &I::get_State),
      D::Property("Tag", 12, &I::get_Tag, &I::put_Tag),
      D::Get("Description", 13, &I::get_Description),
      D::Get("Name", 14, &I::get_Name),
      D::Property("SettingData", 15, &I::get_SettingData, &I::put_SettingData),
  });
  return table;
}

const DispatchTable<ITavrixItem>& ITavrixItem::DispatchMembers() {
  using D = DispatchTable<ITavrixItem>;
  using I = ITavrixItem;
  // Value at id 0 makes it the default member, so a client using the item itself as a value reads
  // or writes Value; Element's Optional(2) covers its j and k, and ValueEx is a put-only member
  // with one optional parameter.
  static const D table("TavrixItem", {
      D::Property("Value", 0, &I::get_Value, &I::put_Value),
      D::Method("Snapshot", 1, &I::Snapshot),
      D::Property("Activation", 2, &I::get_Activation, &I::put_Activation),
      D::Get("DateTime", 3, &I::get_DateTime),
      D::Get("Index", 4, &I::get_Index),
      D::Property("LinkActivation", 5, &I::get_LinkActivation, &I::put_LinkActivation),
      D::Get("Microsecond", 6, &I::get_Microsecond),
      D::Get("State", 7, &I::get_State),
      D::Property("Tag", 8, &I::get_Tag, &I::put_Tag),
      D::Put("ValueEx", 9, &I::put_ValueEx).Optional(1),
      D::Get("Attribute", 10, &I::get_Attribute),
      D::Get("Description", 11, &I::get_Description),
      // The second and third index are optional; a missing one reads as 0.
      D::Property("Element", 12, &I::get_Element, &I::put_Element).Optional(2),
      D::Property("ID", 13, &I::get_ID, &I::put_ID),
      D::Get("LinkItemNames", 14, &I::get_LinkItemNames),
      D::Get("Name", 15, &I::get_Name),
      D::Property("SettingData", 16, &I::get_SettingData, &I::put_SettingData),
      D::Get("PrevValue", 17, &I::get_PrevValue),
  });
  return table;
}

const DispatchTable<ITavrixHistory>& ITavrixHistory::DispatchMembers() {
  using D = DispatchTable<ITavrixHistory>;
  using I = ITavrixHistory;
  // History ids start at 1, so this interface has no default member; the message table below is
  // numbered the same way.
  static const D table("TavrixHistory", {
      D::Method("Execute", 1, &I::Execute),
      D::Get("ConnectionString", 2, &I::get_ConnectionString),
      D::Get("Enable", 3, &I::get_Enable),
      D::Get("MaxRecord", 4, &I::get_MaxRecord),
      D::Get("TableName", 5, &I::get_TableName),
  });
  return table;
}

const DispatchTable<ITavrixMessage>& ITavrixMessage::DispatchMembers() {
  using D = DispatchTable<ITavrixMessage>;
  using I = ITavrixMessage;
  static const D table("TavrixMessage", {
      D::Get("DateTime", 1, &I::get_DateTime),
      D::Get("Description", 2, &I::get_Description),
      D::Get("Destination", 3, &I::get_Destination),
      D::Get("Number", 4, &I::get_Number),
      D::Get("SerialNumber", 5, &I::get_SerialNumber),
      D::Get("Source", 6, &I::get_Source),
      D::Get("Value", 7, &I::get_Value),
  });
  return table;
}

const DispatchTable<ControllerEventsSink>& ControllerEventsSink::DispatchMembers() {
  using D = DispatchTable<ControllerEventsSink>;
  using I = ControllerEventsSink;
  // The ids come from the named constants in the header, so Invoke on a sink maps the ids a
  // controller fires to these four methods.
  static const D table("_ITavrixControllerEvents", {
      D::Method("OnChangeItem", kDispidOnChangeItem, &I::OnChangeItem),
      D::Method("OnChangeState", kDispidOnChangeState, &I::OnChangeState),
      D::Method("OnTrigger", kDispidOnTrigger, &I::OnTrigger),
      D::Method("OnMessage", kDispidOnMessage, &I::OnMessage),
  });
  return table;
}

const DispatchTable<IKivEventSink>& IKivEventSink::DispatchMembers() {
  using D = DispatchTable<IKivEventSink>;
  // The option argument is optional, so a server may call OnMessage with only the value.
  static const D table("KivEventSink", {
      D::Method("OnMessage", 1, &IKivEventSink::OnMessage).Optional(1),
  });
  return table;
}

const DispatchTable<ICoAPEventSink>& ICoAPEventSink::DispatchMembers() {
  using D = DispatchTable<ICoAPEventSink>;
  // Same shape as the Kiv sink: one member at id 1 with an optional option argument.
  static const D table("CoAPEventSink", {
      D::Method("OnMessage", 1, &ICoAPEventSink::OnMessage).Optional(1),
  });
  return table;
}

// --- The library ----------------------------------------------------------------------

const TypeLibInterface* TypeLibrary::FindInterface(const IID& iid) const {
  // First match wins; an id that no entry carries gives null.
  for (const TypeLibInterface& i : interfaces) {
    if (i.iid == iid) return &i;
  }
  return nullptr;
}

const TypeLibInterface* TypeLibrary::FindInterface(std::string_view name) const {
  for (const TypeLibInterface& i : interfaces) {
    // Names compare without regard to case, so "itavrixitem" finds the ITavrixItem entry.
    if (EqualsNoCase(i.name, name)) return &i;
  }
  return nullptr;
}

namespace {

TypeLibrary BuildTavrixLib() {
  TypeLibrary lib;
  lib.name = "TavrixLib";
  lib.libid = LIBID_TavrixLib;
  lib.majorVersion = 1;
  lib.minorVersion = 0;
  lib.help = "Tavrix 1.0 Type Library";
  // These constants mirror the C++ enumerations the header points to; a value changed on one side
  // only puts clients and code out of step.
  lib.enums = {
      {"enmZeltVariableClass",
       "Tavrix VariableClass Enumration",
       {{"tvVarClassController", 0, "ZeltController Class Variable"},
        {"tvVarClassTask", 1, "ZeltTask Class Variable"},
        {"tvVarClassRobot", 2, "ZeltRobot Class Variable"},
        {"tvVarClassExtension", 3, "ZeltExtension Class Variable"},
        {"tvVarClassFile", 4, "ZeltFile Class Variable"}}},
      {"enmTavrixCtrlState",
       "Tavrix Controller Status Enumration",
       {{"tvCtrlThreadUninit", 0, ""},
        {"tvCtrlThreadActive", 1, ""},
        {"tvCtrlThreadDeactive", 2, ""},
        {"tvCtrlThreadError", 3, ""},
        {"tvCtrlThreadTerminated", 4, ""},
        {"tvCtrlThreadConnectTimeoutWaiting", 5, ""},
        {"tvCtrlThreadSamplingThreadWaiting", 6, ""},
        {"tvCtrlThreadAborted", 7, ""}}},
      {"enmTavrixCtrlScantime",
       "Tavrix Controller Scantime Enumration",
       {{"tvCtrlScantimeLast", 0, ""}, {"tvCtrlScantimeMin", 1, ""}, {"tvCtrlScantimeMax", 2, ""}}},
      {"enmTavrixItemState",
       "Tavrix Item Status Enumration",
       {{"tvItemSucceeded", 0, ""}, {"tvItemFailed", 1, ""}, {"tvItemUndefined", 2, ""}}},
      {"enmTavrixItemAttribute",
       "Tavrix Item Attribute Enumration",
       {{"tvItemReadWrite", 0, ""}, {"tvItemReadOnly", 1, ""}, {"tvItemWriteOnly", 2, ""}}},
  };
  // The boolean marks dual interfaces, and only the outgoing event interface is pure dispatch; the
  // two server interfaces carry null member tables because they declare no members.
  lib.interfaces = {
      {"ITavrixEngine", IID_ITavrixEngine, true, &ITavrixEngine::DispatchMembers()},
      {"ITavrixController", IID_ITavrixController, true, &ITavrixController::DispatchMembers()},
      {"ITavrixItem", IID_ITavrixItem, true, &ITavrixItem::DispatchMembers()},
      {"ITavrixHistory", IID_ITavrixHistory, true, &ITavrixHistory::DispatchMembers()},
      {"_ITavrixControllerEvents", IID__ITavrixControllerEvents, false,
       &ControllerEventsSink::DispatchMembers()},
      {"ITavrixMessage", IID_ITavrixMessage, true, &ITavrixMessage::DispatchMembers()},
      {"IKivSever", IID_IKivSever, true, nullptr},
      {"ICoAPSever", IID_ICoAPSever, true, nullptr},
      {"IKivEventSink", IID_IKivEventSink, true, &IKivEventSink::DispatchMembers()},
      {"ICoAPEventSink", IID_ICoAPEventSink, true, &ICoAPEventSink::DispatchMembers()},
      {"IZeltControllerEventSink", IID_IZeltControllerEventSink, true,
       &IZeltControllerEventSink::DispatchMembers()},
  };
  // The last field marks classes a client may create, which holds only for TavrixEngine and
  // TavrixMessage; TavrixController is the only class naming a source interface, so it alone is
  // declared to raise events.
  lib.classes = {
      {"TavrixEngine", CLSID_TavrixEngine, "ITavrixEngine", "", true},
      {"TavrixController", CLSID_TavrixController, "ITavrixController",
       "_ITavrixControllerEvents", false},
      {"TavrixItem", CLSID_TavrixItem, "ITavrixItem", "", false},
      {"TavrixHistory", CLSID_TavrixHistory, "ITavrixHistory", "", false},
      {"KivEventSink", CLSID_KivEventSink, "IKivEventSink", "", false},
      {"CoAPEventSink", CLSID_CoAPEventSink, "ICoAPEventSink", "", false},
      {"ZeltControllerEventSink", CLSID_ZeltControllerEventSink, "IZeltControllerEventSink", "",
       false},
      {"TavrixMessage", CLSID_TavrixMessage, "ITavrixMessage", "", true},
  };
  return lib;
}

}  // namespace

const TypeLibrary& TavrixLib() {
  // A function-local static is initialised once even with concurrent first callers, so every
  // caller shares this one library.
  static const TypeLibrary lib = BuildTavrixLib();
  return lib;
}

}  // namespace tavrix
