// The controller's command channel, ITavrixController::Execute(command,
// parameter): the "$TVX_...$" keywords the controller answers itself (scan
// times, one-time scan, script, backup counts, performance data, item values,
// reconnection, option, diagnostic dumps), and everything else passed on to
// the Zelt controller.
//
//   Variant out;
//   const std::string command = "$TVX_GET_PERFORMANCE_DATA$";
//   HRESULT hr = ExecuteControllerCommand(*controller, &command, Variant(), &out);
//
// Files: controller_commands.cc (the keyword table and the small commands),
// controller_performance_output.cc (the performance data arrays),
// controller_dump.cc (the member dump and the memory report),
// controller_zelt_command.cc (the null command and the Zelt commands).
//
// Runs on client threads (and plug-in callbacks). Each command takes the
// controller's locks its state is guarded by (controller.h); none is held
// across another command.
#pragma once

#include <string>

#include "controller/controller.h"
#include "platform/result.h"
#include "platform/variant.h"

namespace tavrix {

// The controller's command channel: the "$TVX_...$" keywords, and any other text (or a null command)
// passed on to the Zelt controller. `command` null means a null command. *out receives the output value
// (left Empty when the command gives none). Logs the "Execute In"/"Execute Out" lines.
HRESULT ExecuteControllerCommand(CTavrixController& controller, const std::string* command,
                                 const Variant& parameter, Variant* out);
// Process-wide test mode (off at start; once on it stays on).
bool ControllerTestMode();
// Switches test mode off again. For tests only.
void ResetControllerTestModeForTesting();

}  // namespace tavrix
