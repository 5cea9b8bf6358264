// The small objects of Tavrix's own that every script sees by name:
//
//   DBG.WriteLog text [, level]     a line in the log (level 1 when omitted)
//   DAT.BstrFromVariant(value)      the value's typed text ("3,42")
//   DAT.ChangeType(value, type)     the value converted to a variant type
//   DAT.ToVar(value)                the value as a variant
//   DAT.VariantFromBstr(text)       a typed text read back into its value
//   DAT.GetElement(array, index)    one element of a one-dimensional array
//
// and the member-less object standing behind "CreateObject" and "Sleep" in
// safe mode: every lookup and call of it fails with E_NOTIMPL, so a script
// that calls either ends with an error.
//
// One instance of each per process, made on first use and never released;
// they keep no state, so scripts on any threads call them at once. DAT asks a
// new data-conversion component for each call.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ref.h"
#include "platform/unknown.h"
#include "platform/variant.h"
#include "script/script_dispatch.h"

namespace tavrix {

class CScriptDBG final : public CScriptObjectBase<CScriptDBG> {
 public:
  CScriptDBG();
  // Must be called as a method with one or two arguments.
  HRESULT WriteLog(uint16_t flags, std::vector<Variant>& args, Variant* result);
};

class CScriptDAT final : public CScriptObjectBase<CScriptDAT> {
 public:
  CScriptDAT();
  HRESULT BstrFromVariant(uint16_t flags, std::vector<Variant>& args, Variant* result);
  HRESULT ChangeType(uint16_t flags, std::vector<Variant>& args, Variant* result);
  HRESULT ToVar(uint16_t flags, std::vector<Variant>& args, Variant* result);
  HRESULT VariantFromBstr(uint16_t flags, std::vector<Variant>& args, Variant* result);
  HRESULT GetElement(uint16_t flags, std::vector<Variant>& args, Variant* result);
};

class CScriptCreateObject final : public CScriptDispatchBase {};

// The process-wide instances.
Ref<IDispatch> ScriptDBGObject();
Ref<IDispatch> ScriptDATObject();
Ref<IDispatch> ScriptCreateObjectObject();

}  // namespace tavrix
