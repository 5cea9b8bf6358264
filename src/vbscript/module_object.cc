/*
 * Exposes the running script's module as an IDispatch object and routes its calls back into the
 * interpreter. GetIDsOfNames first asks the interpreter whether the name is a procedure or a
 * global variable of the module. It then hands out a dispatch id equal to the name's place in
 * names_ plus one, so a name keeps its id for the object's lifetime. Invoke maps the id back to
 * the stored name and passes it to Interpreter::InvokeModuleMember, which calls the procedure or
 * reads, writes or indexes the variable. ModuleMe creates the object the first time it is needed
 * and keeps it in module_.
 */
#include "vbscript/module_object.h"

#include "platform/text.h"
#include "vbscript/errors.h"
#include "vbscript/interp.h"
#include "vbscript/slots.h"

namespace tavrix::vbs {

HRESULT ModuleObject::QueryInterface(const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid != IID_IUnknown && iid != IID_IDispatch) {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  *out = static_cast<IDispatch*>(this);
  AddRef();
  return S_OK;
}

uint32_t ModuleObject::AddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

uint32_t ModuleObject::Release() {
  const uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT ModuleObject::GetIDsOfNames(std::string_view name, DISPID* id) {
  if (id == nullptr) return E_POINTER;
  if (owner_ == nullptr) return E_UNEXPECTED;
  if (!owner_->IsModuleMember(name)) return DISP_E_UNKNOWNNAME;
  // Names are compared without regard to case, so "Total" and "TOTAL" share one id. Ids start at
  // 1: the third distinct name asked for gets 3.
  for (size_t i = 0; i < names_.size(); ++i) {
    if (EqualsNoCase(names_[i], name)) {
      *id = static_cast<DISPID>(i + 1);
      return S_OK;
    }
  }
  names_.emplace_back(name);
  *id = static_cast<DISPID>(names_.size());
  return S_OK;
}

HRESULT ModuleObject::Invoke(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
                             ExcepInfo* excep, LCID) {
  if (owner_ == nullptr) return E_UNEXPECTED;
  // This rejects id 0, negative ids and any id that GetIDsOfNames never handed out, before names_
  // is indexed.
  if (id < 1 || static_cast<size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
  const Ref<IDispatch> keep(this);  // the member may drop its caller's reference
  return owner_->InvokeModuleMember(names_[static_cast<size_t>(id - 1)], flags, args, result,
                                    excep);
}

// --- The engine's side.

bool Interpreter::IsModuleMember(std::string_view name) const {
  // Procedures are looked up before variables, so a procedure hides a global variable of the same
  // name.
  if (LateProc(name) != nullptr) return true;
  const NameRef* r = scope_.Find(name);
  return r != nullptr && r->kind == RefKind::kGlobal;
}

HRESULT Interpreter::ModuleMe(Variant* out) {
  if (!module_) module_ = MakeRef<ModuleObject>(this);
  Store(out, Variant::Dispatch(Ref<IDispatch>(module_)));
  return S_OK;
}

HRESULT Interpreter::InvokeModuleMember(const std::string& name, uint16_t flags,
                                        std::span<Variant> args, Variant* result,
                                        ExcepInfo* excep) {
  RunScope run(this);
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  HRESULT hr = S_OK;
  if (const Proc* p = LateProc(name)) {
    // A procedure can only be called or read, never assigned. It must get exactly as many
    // arguments as it declares parameters.
    if (put) return DISP_E_MEMBERNOTFOUND;
    if (args.size() != p->params.size()) return DISP_E_BADPARAMCOUNT;
    hr = CallWithValues(p, nullptr, args, result);
    // The dispatch codes mean "nothing ran"; the same codes from the
    // procedure's own code are its errors.
    if (hr == DISP_E_BADPARAMCOUNT) hr = Raise(ScriptError(kErrWrongArgCount));
    if (hr == DISP_E_MEMBERNOTFOUND) hr = Raise(ScriptError(kErrNoSuchMember));
  } else {
    const NameRef* r = scope_.Find(name);
    if (r == nullptr || r->kind != RefKind::kGlobal) return DISP_E_MEMBERNOTFOUND;
    Variant* cell = &r->cell->value;
    if (put) {
      if (args.size() != 1) return DISP_E_BADPARAMCOUNT;
      Variant value = args.back().Deref();
      // A PUTREF (a Set) needs an object value. A plain PUT stores any value.
      if ((flags & DISPATCH_PROPERTYPUTREF) != 0 && !value.IsObject()) {
        hr = Raise(ScriptError(kErrObjectRequired));
      } else {
        Store(cell, std::move(value));
      }
    } else if (!args.empty()) {
      const Variant value = *cell;  // the indexing may run code that changes the variable
      Variant element;
      hr = IndexValue(value, args, &element);
      if (hr.succeeded() && result != nullptr) Store(result, std::move(element));
    } else if (result != nullptr) {
      StoreCopy(result, *cell);
    }
  }
  // Failures go through FailOutward with run.outermost, which produces the DISP_E_EXCEPTION form
  // that the header describes.
  if (hr.succeeded()) return hr;
  return FailOutward(hr, excep, run.outermost);
}

}  // namespace tavrix::vbs
