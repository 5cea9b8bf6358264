// Running script text: Eval, Execute and ExecuteGlobal. The interpreter
// compiles and runs the text (BuiltinContext::Evaluate / Execute); these
// only take the text argument. CreateObject makes an object of a class the
// process registered by ProgID.
#include <string>

#include "platform/class_registry.h"
#include "vbscript/builtins_internal.h"
#include "vbscript/errors.h"

namespace tavrix::vbs {

HRESULT BuiltinContext::Evaluate(std::string_view, Variant*) { return E_NOTIMPL; }
HRESULT BuiltinContext::Execute(std::string_view, bool) { return E_NOTIMPL; }

namespace builtins {
namespace {

HRESULT Eval(BuiltinContext& context, std::span<const Variant> args, Variant* result) {
  std::string text;
  RETURN_IF_FAILED(ArgText(context, args[0], &text));
  Variant value;
  RETURN_IF_FAILED(context.Evaluate(text, &value));
  *result = std::move(value);
  return S_OK;
}

template <bool kGlobal>
HRESULT Execute(BuiltinContext& context, std::span<const Variant> args, Variant* result) {
  std::string text;
  RETURN_IF_FAILED(ArgText(context, args[0], &text));
  RETURN_IF_FAILED(context.Execute(text, kGlobal));
  *result = Variant();
  return S_OK;
}

// CreateObject(progId [, server]): only classes of this process; a script
// that names another server cannot have it. A host running scripts safe adds
// a named object "CreateObject" of its own, which the script then reaches
// instead of this function.
HRESULT CreateObject(BuiltinContext& context, std::span<const Variant> args, Variant* result) {
  std::string progId;
  RETURN_IF_FAILED(ArgText(context, args[0], &progId));
  if (args.size() > 1 && !args[1].IsMissing()) {
    std::string server;
    RETURN_IF_FAILED(ArgText(context, args[1], &server));
    if (!server.empty()) return ScriptError(kErrCannotCreate);
  }
  Ref<IDispatch> object;
  if (ClassRegistry::Instance().Create(progId, &object).failed()) {
    return ScriptError(kErrCannotCreate);
  }
  *result = Variant::Dispatch(std::move(object));
  return S_OK;
}

constexpr BuiltinInfo kBuiltins[] = {
    {"CreateObject", 1, 2, CreateObject},
    {"Eval", 1, 1, Eval},
    {"Execute", 1, 1, Execute<false>},
    {"ExecuteGlobal", 1, 1, Execute<true>},
};

}  // namespace

std::span<const BuiltinInfo> ScriptBuiltins() { return kBuiltins; }

}  // namespace builtins
}  // namespace tavrix::vbs
