// TavrixLib: the automation interfaces clients see, with their dispatch ids.
//
// Every client — scripts, operator programs, plug-ins, the network bridge —
// reaches Tavrix through these interfaces, late-bound through IDispatch or
// early-bound through the typed members below. Each interface's member table
// (DispatchMembers) is the type library's entry for it: names, dispatch ids,
// kinds and parameters in slot order. A renumbering breaks every client that
// cached an id, so the ids below never change.
//
// Results follow the automation conventions: a null output pointer gives
// E_POINTER, a bad argument E_INVALIDARG. A typed member's output is left
// untouched when it fails (and, where a member says so, when it gives
// S_FALSE).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"
#include "platform/variant.h"
#include "automation/tavrix_ids.h"

namespace tavrix {

// --- Enumerations -------------------------------------------------------------
// enmZeltVariableClass (ZeltVarClass) is in zelt/interfaces.h,
// enmTavrixCtrlState (TavrixControllerState) in controller/controller.h,
// enmTavrixItemState (TavrixItemState) in item/item.h, enmTavrixItemAttribute
// (TavrixItemAttribute) in item/item_settings.h.

enum TavrixCtrlScantime : int32_t {
  tvCtrlScantimeLast = 0,
  tvCtrlScantimeMin = 1,
  tvCtrlScantimeMax = 2,
};

// --- Interfaces -----------------------------------------------------------------

// The entry point: controllers, engine commands and the history object.
class ITavrixEngine : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_ITavrixEngine;

  virtual HRESULT get__NewEnum(Ref<IUnknown>* out) = 0;                      // -4
  virtual HRESULT Controller(const Variant& index, Ref<IDispatch>* out) = 0;  // 0
  virtual HRESULT Start() = 0;                                                // 1
  virtual HRESULT Stop() = 0;                                                 // 2
  virtual HRESULT Snapshot() = 0;                                             // 3
  virtual HRESULT Execute(const std::string& command, Variant* out) = 0;      // 4
  virtual HRESULT get_TavrixHistory(Ref<IDispatch>* out) = 0;                 // 5
  virtual HRESULT get_ControllerNames(Variant* out) = 0;                      // 6
  virtual HRESULT get_Count(int32_t* out) = 0;                                // 7

  static const DispatchTable<ITavrixEngine>& DispatchMembers();

 protected:
  ~ITavrixEngine() = default;
};

class ITavrixController : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_ITavrixController;

  virtual HRESULT get__NewEnum(Ref<IUnknown>* out) = 0;                          // -4
  virtual HRESULT Item(const Variant& index, Ref<IDispatch>* out) = 0;            // 0
  virtual HRESULT Start() = 0;                                                    // 1
  virtual HRESULT Stop() = 0;                                                     // 2
  virtual HRESULT Snapshot() = 0;                                                 // 3
  virtual HRESULT AddItem(const Variant& dataArray) = 0;                          // 4
  virtual HRESULT RemoveItem(const Variant& index) = 0;                           // 5
  // `param` is Variant::Missing() when the caller gave none.
  virtual HRESULT Execute(const std::string& command, const Variant& param,
                          Variant* out) = 0;                                      // 6
  virtual HRESULT get_Count(int32_t* out) = 0;                                    // 7
  virtual HRESULT get_Index(int32_t* out) = 0;                                    // 8
  virtual HRESULT get_ItemNames(Variant* out) = 0;                                // 9
  virtual HRESULT get_ScanTimes(int32_t which, int32_t* out) = 0;                 // 10
  virtual HRESULT get_State(int32_t* out) = 0;                                    // 11
  virtual HRESULT get_Tag(Variant* out) = 0;                                      // 12
  virtual HRESULT put_Tag(const Variant& value) = 0;
  virtual HRESULT get_Description(std::string* out) = 0;                          // 13
  virtual HRESULT get_Name(std::string* out) = 0;                                 // 14
  virtual HRESULT get_SettingData(const Variant& name, Variant* out) = 0;         // 15
  virtual HRESULT put_SettingData(const Variant& name, const Variant& value) = 0;

  static const DispatchTable<ITavrixController>& DispatchMembers();

 protected:
  ~ITavrixController() = default;
};

class ITavrixItem : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_ITavrixItem;

  virtual HRESULT get_Value(Variant* out) = 0;                                   // 0
  virtual HRESULT put_Value(const Variant& value) = 0;
  virtual HRESULT Snapshot() = 0;                                                // 1
  virtual HRESULT get_Activation(bool* out) = 0;                                 // 2
  virtual HRESULT put_Activation(bool on) = 0;
  virtual HRESULT get_DateTime(Variant* out) = 0;                                // 3
  virtual HRESULT get_Index(int32_t* out) = 0;                                   // 4
  virtual HRESULT get_LinkActivation(bool* out) = 0;                             // 5
  virtual HRESULT put_LinkActivation(bool on) = 0;
  virtual HRESULT get_Microsecond(int32_t* out) = 0;                             // 6
  virtual HRESULT get_State(int32_t* out) = 0;                                   // 7
  virtual HRESULT get_Tag(Variant* out) = 0;                                     // 8
  virtual HRESULT put_Tag(const Variant& value) = 0;
  virtual HRESULT put_ValueEx(int32_t delayMs, const Variant& value) = 0;        // 9
  virtual HRESULT get_Attribute(int32_t* out) = 0;                               // 10
  virtual HRESULT get_Description(std::string* out) = 0;                         // 11
  virtual HRESULT get_Element(int32_t i, int32_t j, int32_t k, Variant* out) = 0;  // 12
  virtual HRESULT put_Element(int32_t i, int32_t j, int32_t k, const Variant& value) = 0;
  virtual HRESULT get_ID(Variant* out) = 0;                                      // 13
  virtual HRESULT put_ID(const Variant& value) = 0;
  virtual HRESULT get_LinkItemNames(Variant* out) = 0;                           // 14
  virtual HRESULT get_Name(std::string* out) = 0;                                // 15
  virtual HRESULT get_SettingData(const Variant& name, Variant* out) = 0;        // 16
  virtual HRESULT put_SettingData(const Variant& name, const Variant& value) = 0;
  virtual HRESULT get_PrevValue(Variant* out) = 0;                               // 17

  static const DispatchTable<ITavrixItem>& DispatchMembers();

 protected:
  ~ITavrixItem() = default;
};

class ITavrixHistory : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_ITavrixHistory;

  virtual HRESULT Execute(const std::string& command, Variant* out) = 0;          // 1
  virtual HRESULT get_ConnectionString(int32_t index, std::string* out) = 0;      // 2
  virtual HRESULT get_Enable(bool* out) = 0;                                      // 3
  virtual HRESULT get_MaxRecord(int32_t index, int32_t* out) = 0;                 // 4
  virtual HRESULT get_TableName(int32_t index, std::string* out) = 0;             // 5

  static const DispatchTable<ITavrixHistory>& DispatchMembers();

 protected:
  ~ITavrixHistory() = default;
};

class ITavrixMessage : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_ITavrixMessage;

  virtual HRESULT get_DateTime(Variant* out) = 0;            // 1
  virtual HRESULT get_Description(std::string* out) = 0;     // 2
  virtual HRESULT get_Destination(std::string* out) = 0;     // 3
  virtual HRESULT get_Number(int32_t* out) = 0;              // 4
  virtual HRESULT get_SerialNumber(int32_t* out) = 0;        // 5
  virtual HRESULT get_Source(std::string* out) = 0;          // 6
  virtual HRESULT get_Value(Variant* out) = 0;               // 7

  static const DispatchTable<ITavrixMessage>& DispatchMembers();

 protected:
  ~ITavrixMessage() = default;
};

// The events a controller raises (an outgoing, pure dispatch interface): a
// sink answers QueryInterface for IID__ITavrixControllerEvents or IDispatch,
// and the controller calls Invoke with these ids, one argument each.
inline constexpr DISPID kDispidOnChangeItem = 1;   // ITavrixItem
inline constexpr DISPID kDispidOnChangeState = 2;  // the new state, VT_I4
inline constexpr DISPID kDispidOnTrigger = 3;      // never fired
inline constexpr DISPID kDispidOnMessage = 4;      // ITavrixMessage

// A typed base for in-process sinks of controller events: override what you
// need. Invoke runs on the thread that fires (a sampling thread, or the Zelt
// engine's for messages) while that thread holds the controller's locks: a
// sink must return quickly and must never take a lock of the controller, its
// items or the engine manager, nor call back into a controller or item
// through automation. A sink that needs more hands the event to a thread of
// its own (the network bridge queues it).
class ControllerEventsSink : public IDispatch {
 public:
  static constexpr const IID& kIid = IID__ITavrixControllerEvents;

  virtual HRESULT OnChangeItem(Ref<IDispatch> item) { (void)item; return S_OK; }
  virtual HRESULT OnChangeState(int32_t state) { (void)state; return S_OK; }
  virtual HRESULT OnTrigger(int32_t triggerId) { (void)triggerId; return S_OK; }
  virtual HRESULT OnMessage(Ref<IDispatch> message) { (void)message; return S_OK; }

  static const DispatchTable<ControllerEventsSink>& DispatchMembers();

 protected:
  ~ControllerEventsSink() = default;
};

// The message servers' interfaces: no members of their own.
class IKivSever : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_IKivSever;

 protected:
  ~IKivSever() = default;
};
class ICoAPSever : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_ICoAPSever;

 protected:
  ~ICoAPSever() = default;
};

// The message servers' sinks: 1 OnMessage(unknown pVal, [opt] 32-bit lOption).
class IKivEventSink : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_IKivEventSink;
  virtual HRESULT OnMessage(Ref<IUnknown> value, int32_t option) = 0;
  static const DispatchTable<IKivEventSink>& DispatchMembers();

 protected:
  ~IKivEventSink() = default;
};
class ICoAPEventSink : public IDispatch {
 public:
  static constexpr const IID& kIid = IID_ICoAPEventSink;
  virtual HRESULT OnMessage(Ref<IUnknown> value, int32_t option) = 0;
  static const DispatchTable<ICoAPEventSink>& DispatchMembers();

 protected:
  ~ICoAPEventSink() = default;
};

// --- The library's description ------------------------------------------------

struct TypeLibConstant {
  std::string name;
  int32_t value;
  std::string help;  // empty when the constant has none
};
struct TypeLibEnum {
  std::string name;
  std::string help;
  std::vector<TypeLibConstant> constants;
};
struct TypeLibInterface {
  std::string name;
  IID iid;
  bool dual;  // false: a pure dispatch (outgoing) interface
  const DispatchTableBase* members;  // null for an interface without members
};
struct TypeLibClass {
  std::string name;  // "TavrixEngine"; its help string is name + " Class"
  Guid clsid;
  std::string defaultInterface;
  std::string sourceInterface;  // empty: raises no events
  bool creatable;               // a client may create it
};
struct TypeLibrary {
  std::string name;     // "TavrixLib"
  Guid libid;
  uint16_t majorVersion, minorVersion;
  std::string help;     // "Tavrix 1.0 Type Library"
  std::vector<TypeLibEnum> enums;
  std::vector<TypeLibInterface> interfaces;
  std::vector<TypeLibClass> classes;

  const TypeLibInterface* FindInterface(const IID& iid) const;
  const TypeLibInterface* FindInterface(std::string_view name) const;
};

// The one library, built on first use.
const TypeLibrary& TavrixLib();

}  // namespace tavrix
