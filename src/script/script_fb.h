// FB: the arguments of the function block a script action runs in.
//
//   x = FB.Argument("Level")        the value of the item the argument names
//   FB.Argument("Level") = 5        writes the item
//
// An argument's binding is "controller\item"; the controller is looked up in
// the engine by name when the script asks, so a controller that was replaced
// by an update is found again.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "config/argument_markers.h"
#include "platform/ref.h"
#include "script/script_dispatch.h"

namespace tavrix {

class IControllerHost;

class CScriptFB final : public CScriptObjectBase<CScriptFB> {
 public:
  // `host` outlives the trigger trees that hold this object.
  CScriptFB(IControllerHost& host, ArgumentMap arguments);

  // Method, property read (one argument) or property write (two).
  HRESULT Argument(uint16_t flags, std::vector<Variant>& args, Variant* result);

 private:
  ~CScriptFB() override = default;

  IControllerHost& host_;
  const ArgumentMap arguments_;
};

}  // namespace tavrix
