// ModuleObject: the script itself as an object, what `Me` stands for in code
// outside any class.
//
// Its members are the module's procedures, called as methods (or read as
// properties when they take no arguments), and its variables, read and
// written as properties. Names are looked up when asked for, so procedures
// and variables that ExecuteGlobal adds later are members too. A failure of
// script code comes back as DISP_E_EXCEPTION with *excep filled, as for the
// objects of script classes (class_object.h).
//
// The engine holds one and cuts it off when it goes; after that every call
// fails with E_UNEXPECTED. Like every call into an engine, its calls must
// not overlap another call into the same engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unknown.h"
#include "platform/variant.h"

namespace tavrix::vbs {

class Interpreter;

class ModuleObject final : public IDispatch {
 public:
  explicit ModuleObject(Interpreter* owner) : owner_(owner) {}

  // IUnknown.
  HRESULT QueryInterface(const IID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // IDispatch. DISP_E_UNKNOWNNAME for a name that is neither a procedure
  // nor a variable of the module.
  HRESULT GetIDsOfNames(std::string_view name, DISPID* id) override;
  HRESULT Invoke(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep, LCID lcid) override;

  // Called by the engine as it goes.
  void Detach() { owner_ = nullptr; }

 private:
  ~ModuleObject() = default;

  Interpreter* owner_;  // null once the engine is gone
  std::atomic<uint32_t> refs_{0};
  std::vector<std::string> names_;  // the names asked for; dispatch id = place + 1
};

}  // namespace tavrix::vbs
