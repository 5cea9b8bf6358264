// Puts scripts to work in the server: controllers run their script each
// cycle in the host their project calls for (CTavrixActiveScript in
// versioned projects, CTavrixScript otherwise), script actions run theirs in
// a CTavrixActiveScript, and function blocks hand their arguments to the
// scripts inside them as "FB". Starts the timeout watchdog and the script
// holder, and makes the objects every script sees. Call once at process
// start, before the engine manager is made.
#pragma once

#include <memory>

#include "controller/controller.h"
#include "script/script_host.h"

namespace tavrix {

void InstallScripting();

// The host a controller's script runs in, initialised with the controller's
// settings and objects: its failure when Initialize fails (the host is then
// gone).
HRESULT CreateControllerScript(CTavrixController& controller,
                               std::unique_ptr<ITavrixScript>* out);

}  // namespace tavrix
