/*
 * Turns the operand names written in trigger definitions into Operand records, then reads and
 * writes values through those records. ResolveOperand picks the form of the name. A name framed by
 * '$' becomes the last error, a controller property or a message field. A name holding a backslash
 * goes through ResolveTarget to an item of the named controller. Any other name is an item of the
 * owner, or a temporary item when it starts with '*'. Both public resolvers reset `out` on
 * failure, so a failed resolution leaves no partial operand. The readers and WriteOperand then
 * switch on the resolved kind.
 */
#include "trigger/operand.h"

#include "controller/controller.h"
#include "controller/controller_lookup.h"
#include "platform/text.h"
#include "trigger/controller_values.h"

namespace tavrix {

namespace {

// Matched without case against the text between the two dollars, so "$trigger.lasterror$" resolves
// too.
constexpr std::string_view kLastErrorName = "Trigger.LastError";
constexpr std::string_view kControllerPrefix = "Controller.";
constexpr std::string_view kMessagePrefix = "Message.";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// Expects the caller to have checked the leading '$'. For example, "$Controller.Foo$" gives the
// inner text "Controller.Foo", and "Foo" is looked up as a property number. A negative number
// rejects the name.
HRESULT ResolveDollarName(CTavrixController& owner, std::string_view name, OperandForms forms,
                          Operand* out) {
  // Reference forms never accept a dollar name. The size check rejects a lone "$", whose first and
  // last characters would be the same dollar.
  if (forms == OperandForms::kReference || name.size() < 2 || name.back() != '$') {
    return E_INVALIDARG;
  }
  const std::string_view inner = name.substr(1, name.size() - 2);
  if (EqualsNoCase(inner, kLastErrorName)) {
    // The last error can be resolved only where a condition is being built.
    if (forms != OperandForms::kCondition) return E_INVALIDARG;
    out->kind = OperandKind::kLastError;
    return S_OK;
  }
  if (StartsWithNoCase(inner, kControllerPrefix)) {
    const int32_t number = ControllerPropertyNumber(inner.substr(kControllerPrefix.size()));
    if (number < 0) return E_INVALIDARG;
    out->kind = OperandKind::kControllerValue;
    out->controller = &owner;
    out->number = number;
    return S_OK;
  }
  if (StartsWithNoCase(inner, kMessagePrefix)) {
    const int32_t number = MessageFieldNumber(inner.substr(kMessagePrefix.size()));
    if (number < 0) return E_INVALIDARG;
    // A message field keeps no controller: the message is supplied when it is read, through
    // ReadMessageOperand.
    out->kind = OperandKind::kMessageField;
    out->number = number;
    return S_OK;
  }
  return E_INVALIDARG;
}

// The controller named `name` (the owner itself when it is its name).
HRESULT FindNamedController(CTavrixController& owner, std::string_view name,
                            CTavrixController** controller, Ref<CTavrixController>* other) {
  *controller = NamedController(owner, name, other);
  return *controller != nullptr ? S_OK : HRESULT(E_INVALIDARG);
}

// A leading '*' names a temporary item that must already be declared on the controller, and
// `other` is kept with it. A plain item name keeps only the item, and the controller reference is
// dropped.
HRESULT ResolveItemOf(CTavrixController& controller, Ref<CTavrixController> other,
                      std::string_view itemName, Operand* out) {
  // "*" on its own yields an empty declared name, which then depends on Exists("").
  if (!itemName.empty() && itemName.front() == '*') {
    const std::string_view declared = itemName.substr(1);
    if (!controller.temporaryItems().Exists(declared)) return E_INVALIDARG;
    out->kind = OperandKind::kTemporary;
    out->controller = &controller;
    out->otherController = std::move(other);
    out->temporaryName.assign(declared);
    return S_OK;
  }
  Ref<CTavrixItem> item = controller.FindItem(itemName);
  if (!item) return E_INVALIDARG;
  out->kind = OperandKind::kItem;
  out->item = std::move(item);
  return S_OK;
}

}  // namespace

// Splits at the first backslash, so "A\B\C" gives the controller "A" and the item "B\C". Without a
// backslash, the whole text is the item and the result is false.
bool SplitControllerItem(std::string_view text, std::string_view* controller,
                         std::string_view* item) {
  const size_t slash = text.find('\\');
  if (slash == std::string_view::npos) {
    *controller = {};
    *item = text;
    return false;
  }
  *controller = text.substr(0, slash);
  *item = text.substr(slash + 1);
  return true;
}

HRESULT ResolveOperand(CTavrixController& owner, std::string_view name, OperandForms forms,
                       Operand* out) {
  // Cleared first so that a reused operand carries nothing from an earlier resolution.
  out->Reset();
  HRESULT hr;
  if (!name.empty() && name.front() == '$') {
    hr = ResolveDollarName(owner, name, forms, out);
  } else {
    std::string_view controllerName;
    std::string_view itemName;
    if (SplitControllerItem(name, &controllerName, &itemName)) {
      // ResolveTarget would treat an empty controller part as the owner, so the result is
      // overridden below even when the item exists.
      hr = ResolveTarget(owner, controllerName, itemName, out);
      // "\item" names no controller: an empty controller part is no
      // shorthand for the owner here.
      if (controllerName.empty()) hr = E_INVALIDARG;
    } else {
      hr = ResolveItemOf(owner, {}, name, out);
    }
  }
  // The dollar path does not reset on its own failure, so the reset here covers it as well.
  if (FAILED(hr)) out->Reset();
  return hr;
}

// An empty controller name resolves against the owner. Otherwise the controller is looked up by
// name, and its reference travels into the operand.
HRESULT ResolveTarget(CTavrixController& owner, std::string_view controllerName,
                      std::string_view itemName, Operand* out) {
  out->Reset();
  CTavrixController* controller = &owner;
  Ref<CTavrixController> other;
  HRESULT hr = S_OK;
  if (!controllerName.empty()) hr = FindNamedController(owner, controllerName, &controller, &other);
  if (SUCCEEDED(hr)) hr = ResolveItemOf(*controller, std::move(other), itemName, out);
  if (FAILED(hr)) out->Reset();
  return hr;
}

// Items give their stored value() rather than calling get_Value. Last-error and message-field
// operands are not readable here and give E_INVALIDARG.
HRESULT ReadCachedOperand(const Operand& operand, Variant* out) {
  switch (operand.kind) {
    case OperandKind::kItem:
      *out = operand.item->value();
      return S_OK;
    case OperandKind::kTemporary:
      return operand.controller->temporaryItems().GetValue(operand.temporaryName, out);
    case OperandKind::kControllerValue:
      return ReadControllerProperty(*operand.controller, operand.number, out);
    default:
      return E_INVALIDARG;
  }
}

// Both values shift only after a successful read, so a failed read leaves `current` and `previous`
// untouched.
HRESULT RefreshCachedOperand(const Operand& operand, Variant* current, Variant* previous) {
  Variant value;
  const HRESULT hr = ReadCachedOperand(operand, &value);
  if (FAILED(hr)) return hr;
  *previous = std::move(*current);
  *current = std::move(value);
  return S_OK;
}

HRESULT ReadOperandNow(const Operand& operand, Variant* out) {
  // Only items differ from the cached read: they go through get_Value.
  if (operand.kind == OperandKind::kItem) return operand.item->get_Value(out);
  return ReadCachedOperand(operand, out);
}

HRESULT ReadMessageOperand(const Operand& operand, IZeltMessage* message, Variant* out) {
  if (operand.kind != OperandKind::kMessageField || message == nullptr) return E_INVALIDARG;
  return ReadMessageField(*message, operand.number, out);
}

// Only items and temporaries can be written; every other kind gives E_INVALIDARG.
HRESULT WriteOperand(const Operand& operand, const Variant& value) {
  switch (operand.kind) {
    case OperandKind::kItem:
      return operand.item->put_Value(value);
    case OperandKind::kTemporary:
      return operand.controller->temporaryItems().SetValue(operand.temporaryName, value);
    default:
      return E_INVALIDARG;
  }
}

}  // namespace tavrix
