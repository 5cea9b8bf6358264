// The dispatch machinery of the objects scripts see by name.
//
//   CScriptDispatchBase   a dispatch object whose lookups and calls all fail
//                         with E_NOTIMPL (the object behind "CreateObject" and
//                         "Sleep" in safe mode is exactly this);
//   DispatchWrapper       forwards lookups and calls to another object (the
//                         controller, its Zelt controller, the engine), or
//                         fails them with E_ACCESSDENIED while it has none;
//   CScriptObjectBase<T>  members registered by name, numbered 0, 1, 2 ... in
//                         registration order, found without regard to case.
//
// The objects are counted like every automation object: the process-wide
// ones (DBG, DAT, the member-less one) are simply never released, a
// function block's FB object lives as long as its node holds it.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/object.h"
#include "platform/ref.h"
#include "platform/result.h"
#include "platform/text.h"
#include "platform/unknown.h"
#include "platform/variant.h"

namespace tavrix {

class CScriptDispatchBase : public Object<IDispatch> {
 public:
  HRESULT GetIDsOfNames(std::string_view name, DISPID* id) override;
  HRESULT Invoke(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep, LCID lcid) override;

 protected:
  ~CScriptDispatchBase() override = default;
};

class DispatchWrapper final : public CScriptDispatchBase {
 public:
  explicit DispatchWrapper(Ref<IDispatch> target) : target_(std::move(target)) {}

  HRESULT GetIDsOfNames(std::string_view name, DISPID* id) override;
  HRESULT Invoke(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep, LCID lcid) override;

 private:
  ~DispatchWrapper() override = default;

  // Set once, at construction: a host makes new wrappers for each Initialize.
  const Ref<IDispatch> target_;
};

// A member of a script object: the invoke flags, the arguments in the order
// the script wrote them (references already followed) and the result.
using ScriptMember = std::function<HRESULT(uint16_t flags, std::vector<Variant>& args,
                                           Variant* result)>;

class CScriptObjectBaseImpl : public CScriptDispatchBase {
 public:
  // Only `name` itself is looked up; E_NOTIMPL for an unknown name.
  HRESULT GetIDsOfNames(std::string_view name, DISPID* id) override;
  // E_NOTIMPL for an unknown id; otherwise the member's result.
  HRESULT Invoke(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep, LCID lcid) override;

 protected:
  ~CScriptObjectBaseImpl() override = default;
  // Gives `name` the next id. Called from the constructor only: the tables do
  // not change afterwards, so any thread may call the object.
  void RegisterMember(std::string_view name, ScriptMember member);

 private:
  DISPID nextId_ = 0;
  std::unordered_map<std::string, DISPID, NoCaseHash, NoCaseEqual> ids_;
  std::vector<ScriptMember> members_;  // by id
};

template <class T>
class CScriptObjectBase : public CScriptObjectBaseImpl {
 protected:
  ~CScriptObjectBase() override = default;
  // Registers a member function of T.
  void Register(std::string_view name,
                HRESULT (T::*fn)(uint16_t, std::vector<Variant>&, Variant*)) {
    T* self = static_cast<T*>(this);
    RegisterMember(name, [self, fn](uint16_t flags, std::vector<Variant>& args, Variant* result) {
      return (self->*fn)(flags, args, result);
    });
  }
};

// Argument helpers of the members.
bool IsMethodCall(uint16_t flags);

}  // namespace tavrix
