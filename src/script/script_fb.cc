/*
 * Gives a function block's script one member, Argument. It maps an argument name through the
 * block's ArgumentMap to a controller\item binding, looks up the controller through the host on
 * every call, and reads or writes that item's value.
 */
#include "script/script_fb.h"

#include "controller/controller.h"
#include "controller/controller_host.h"
#include "item/item.h"
#include "platform/convert.h"
#include "platform/log.h"

namespace tavrix {

CScriptFB::CScriptFB(IControllerHost& host, ArgumentMap arguments)
    : host_(host), arguments_(std::move(arguments)) {
  Register("Argument", &CScriptFB::Argument);
}

HRESULT CScriptFB::Argument(uint16_t flags, std::vector<Variant>& args, Variant* result) {
  // A write carries the value as a second argument, so the expected count is 2 for writes and 1
  // for reads or method calls. Any other kind of invoke gives E_NOTIMPL.
  const bool write = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  if (!write && (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) return E_NOTIMPL;
  if (args.size() != (write ? 2u : 1u)) return E_INVALIDARG;
  Variant nameText;
  RETURN_IF_FAILED(ChangeType(args[0], VT_BSTR, &nameText));
  const std::string& name = nameText.text();
  const auto argument = arguments_.find(name);
  if (argument == arguments_.end()) {
    LogResult(E_INVALIDARG, 3, "CScriptFB::Argument() : The argument \"%ls\" does not exist.\n",
              name);
    return E_INVALIDARG;
  }
  const std::string& binding = argument->second;
  Ref<CTavrixItem> item;
  // Only the first backslash splits the binding: for Pump\Tank\Level the controller is Pump and
  // the item path is Tank\Level. A binding without a backslash never resolves and fails below.
  const size_t slash = binding.find('\\');
  if (slash != std::string::npos) {
    // The controller is looked up on each call rather than cached, so one replaced since the block
    // was built is still found.
    const Ref<CTavrixController> controller = host_.FindController(binding.substr(0, slash));
    if (controller) item = controller->FindItem(std::string_view(binding).substr(slash + 1));
  }
  if (!item) {
    LogResult(E_INVALIDARG, 3,
              "CScriptFB::Argument() : The item \"%ls\" specified in the argument \"%ls\" is "
              "invalid.\n",
              binding, name);
    return E_INVALIDARG;
  }
  if (write) return item->put_Value(args[1]);
  return item->get_Value(result);
}

}  // namespace tavrix
