// Commands the controller passes on to its Zelt controller: the null
// command, and any text that is no keyword of its own, optionally to a
// class object named through an item.
#pragma once

#include <string>
#include <string_view>

#include "controller/controller.h"
#include "platform/result.h"
#include "platform/variant.h"

namespace tavrix {

// The Zelt controller's Execute with a null command and `parameter`: its
// result and output. E_FAIL without a connection.
HRESULT PassThroughCommand(CTavrixController& controller, const Variant& parameter, Variant* out);

// `command` for the Zelt side. In a project of version 1.2 or later the text
// up to its first "\" names an item and the rest is the command proper; the
// command then runs on the item's class object (task, robot, extension,
// file; nested files through the item's file delimiter in versioned
// projects), or on the controller for an item of the controller kind.
// Without a "\" (and in older projects) the whole text runs on the
// controller. E_FAIL without a connection; E_INVALIDARG for an item that
// does not exist, has no variable or is of another kind; otherwise the
// Zelt result and output.
HRESULT ZeltCommand(CTavrixController& controller, const std::string& command,
                    const Variant& parameter, Variant* out);

// The item name and command proper of `command` ("" and the whole text when
// it holds no "\").
struct ZeltCommandTarget {
  std::string_view item;
  std::string_view command;
};
ZeltCommandTarget SplitZeltCommand(std::string_view command);

}  // namespace tavrix
