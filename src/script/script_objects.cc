/*
 * Implements DBG, DAT and the three process-wide singletons. Each member checks its invoke flags
 * and argument count and converts its arguments with ChangeType. Each DAT member first creates its
 * own data-conversion component with the DAT option set, and all but GetElement hand the
 * conversion to it. Each singleton is a Ref created on the first call and never released, so every
 * caller shares one instance.
 */
#include "script/script_objects.h"

#include "kivdata/kivdata.h"
#include "platform/convert.h"
#include "platform/log.h"
#include "platform/safearray.h"

namespace tavrix {

namespace {

// A method call with exactly `count` arguments: E_NOTIMPL when the member is
// not called as a method, E_INVALIDARG for another count.
HRESULT CheckMethod(uint16_t flags, const std::vector<Variant>& args, size_t count) {
  // A property get or put of a method name fails with E_NOTIMPL before the count is checked.
  if (!IsMethodCall(flags)) return E_NOTIMPL;
  return args.size() == count ? S_OK : E_INVALIDARG;
}

// A data-conversion component with the DAT option set, as each DAT call uses.
HRESULT DatComponent(Ref<IKivData>* out) {
  // Each call creates its own component, so concurrent scripts share no component.
  RETURN_IF_FAILED(CreateKivData(out));
  return (*out)->SetDatOption(true);
}

HRESULT ToText(const Variant& value, std::string* out) {
  Variant text;
  RETURN_IF_FAILED(ChangeType(value, VT_BSTR, &text));
  *out = text.text();
  return S_OK;
}

}  // namespace

CScriptDBG::CScriptDBG() { Register("WriteLog", &CScriptDBG::WriteLog); }

HRESULT CScriptDBG::WriteLog(uint16_t flags, std::vector<Variant>& args, Variant*) {
  if (!IsMethodCall(flags)) return E_NOTIMPL;
  // Zero arguments or more than two are rejected. WriteLog "x" logs at level 1; WriteLog "x", 3
  // logs at level 3.
  if (args.empty() || args.size() > 2) return E_INVALIDARG;
  uint32_t level = 1;
  if (args.size() == 2) {
    Variant converted;
    // The level must convert to an unsigned 16-bit value; if that fails, the call returns before
    // the text is converted or logged.
    RETURN_IF_FAILED(ChangeType(args[1], VT_UI2, &converted));
    level = converted.ui2();
  }
  std::string text;
  const HRESULT hr = ToText(args[0], &text);
  if (SUCCEEDED(hr)) Log(level, "%ls\n", text);
  return hr;
}

CScriptDAT::CScriptDAT() {
  Register("BstrFromVariant", &CScriptDAT::BstrFromVariant);
  Register("ChangeType", &CScriptDAT::ChangeType);
  Register("ToVar", &CScriptDAT::ToVar);
  Register("VariantFromBstr", &CScriptDAT::VariantFromBstr);
  Register("GetElement", &CScriptDAT::GetElement);
}

HRESULT CScriptDAT::BstrFromVariant(uint16_t flags, std::vector<Variant>& args, Variant* result) {
  RETURN_IF_FAILED(CheckMethod(flags, args, 1));
  Ref<IKivData> data;
  RETURN_IF_FAILED(DatComponent(&data));
  std::string text;
  RETURN_IF_FAILED(data->TextForm(args[0], &text));
  *result = Variant(text);
  return S_OK;
}

HRESULT CScriptDAT::ChangeType(uint16_t flags, std::vector<Variant>& args, Variant* result) {
  RETURN_IF_FAILED(CheckMethod(flags, args, 2));
  Ref<IKivData> data;
  RETURN_IF_FAILED(DatComponent(&data));
  Variant type;
  // The target type comes from the second argument, converted to VT_UI2. For example,
  // DAT.ChangeType(x, 8) asks the component for VT_BSTR.
  RETURN_IF_FAILED(tavrix::ChangeType(args[1], VT_UI2, &type));
  return data->Convert(args[0], type.ui2(), result);
}

HRESULT CScriptDAT::ToVar(uint16_t flags, std::vector<Variant>& args, Variant* result) {
  RETURN_IF_FAILED(CheckMethod(flags, args, 1));
  Ref<IKivData> data;
  RETURN_IF_FAILED(DatComponent(&data));
  return data->Convert(args[0], VT_VARIANT, result);
}

HRESULT CScriptDAT::VariantFromBstr(uint16_t flags, std::vector<Variant>& args, Variant* result) {
  RETURN_IF_FAILED(CheckMethod(flags, args, 1));
  Ref<IKivData> data;
  RETURN_IF_FAILED(DatComponent(&data));
  std::string text;
  // A non-text argument is first turned into text, so a number is parsed from its ordinary text
  // form.
  RETURN_IF_FAILED(ToText(args[0], &text));
  return data->Parse(text, result);
}

HRESULT CScriptDAT::GetElement(uint16_t flags, std::vector<Variant>& args, Variant* result) {
  RETURN_IF_FAILED(CheckMethod(flags, args, 2));
  Ref<IKivData> data;
  RETURN_IF_FAILED(DatComponent(&data));
  const Variant& array = args[0];
  // Only one-dimensional arrays are accepted. The index goes to Get unchanged, so the bounds are
  // the array's own.
  if (!array.IsArray() || array.array().dims() != 1) return E_INVALIDARG;
  Variant index;
  RETURN_IF_FAILED(tavrix::ChangeType(args[1], VT_I4, &index));
  const int32_t at[1] = {index.i4()};
  return array.array().Get(at, result);
}

Ref<IDispatch> ScriptDBGObject() {
  // A function-local static is initialised once, safely across threads, on the first call, and is
  // never deleted.
  static const Ref<IDispatch>* object = new Ref<IDispatch>(MakeRef<CScriptDBG>());
  return *object;
}

Ref<IDispatch> ScriptDATObject() {
  static const Ref<IDispatch>* object = new Ref<IDispatch>(MakeRef<CScriptDAT>());
  return *object;
}

Ref<IDispatch> ScriptCreateObjectObject() {
  static const Ref<IDispatch>* object = new Ref<IDispatch>(MakeRef<CScriptCreateObject>());
  return *object;
}

}  // namespace tavrix
