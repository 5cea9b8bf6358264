/*
 * Implements the three dispatch layers. The base fails every lookup and call with E_NOTIMPL. The
 * wrapper forwards both to its target, or refuses with E_ACCESSDENIED when the target is null. The
 * name table hands out ids in registration order, maps them to stored member functions, and
 * follows each argument's reference into a new vector before the member sees it.
 */
#include "script/script_dispatch.h"

namespace tavrix {

HRESULT CScriptDispatchBase::GetIDsOfNames(std::string_view, DISPID*) { return E_NOTIMPL; }

HRESULT CScriptDispatchBase::Invoke(DISPID, uint16_t, std::span<Variant>, Variant*, ExcepInfo*,
                                    LCID) {
  return E_NOTIMPL;
}

HRESULT DispatchWrapper::GetIDsOfNames(std::string_view name, DISPID* id) {
  // A wrapper built with a null target refuses every lookup and call instead of dereferencing the
  // target.
  if (!target_) return E_ACCESSDENIED;
  return target_->GetIDsOfNames(name, id);
}

HRESULT DispatchWrapper::Invoke(DISPID id, uint16_t flags, std::span<Variant> args,
                                Variant* result, ExcepInfo* excep, LCID lcid) {
  if (!target_) return E_ACCESSDENIED;
  return target_->Invoke(id, flags, args, result, excep, lcid);
}

void CScriptObjectBaseImpl::RegisterMember(std::string_view name, ScriptMember member) {
  // If a name is registered twice (names compare without case), emplace keeps the first id. The
  // new member still takes a slot, so each id stays equal to its position in members_.
  ids_.emplace(std::string(name), nextId_++);
  members_.push_back(std::move(member));
}

HRESULT CScriptObjectBaseImpl::GetIDsOfNames(std::string_view name, DISPID* id) {
  if (id == nullptr) return E_POINTER;
  const auto it = ids_.find(name);
  if (it == ids_.end()) return E_NOTIMPL;
  *id = it->second;
  return S_OK;
}

HRESULT CScriptObjectBaseImpl::Invoke(DISPID id, uint16_t flags, std::span<Variant> args,
                                      Variant* result, ExcepInfo*, LCID) {
  // Negative or too-large ids are rejected before indexing. With three members, id 3 gives
  // E_NOTIMPL.
  if (id < 0 || static_cast<size_t>(id) >= members_.size()) return E_NOTIMPL;
  std::vector<Variant> values;
  values.reserve(args.size());
  for (const Variant& arg : args) values.emplace_back(arg.Deref());
  // Members may always write to *result. When the caller wants no result, the value goes into
  // scratch and is dropped.
  Variant scratch;
  return members_[static_cast<size_t>(id)](flags, values, result != nullptr ? result : &scratch);
}

bool IsMethodCall(uint16_t flags) { return (flags & DISPATCH_METHOD) != 0; }

}  // namespace tavrix
