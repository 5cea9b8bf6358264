// The script holder: one thread, from process start to its end, that keeps
// an instance of the script engine alive, so the scripting runtime is loaded
// once and stays loaded however scripts come and go. The instance never
// runs code.
#pragma once

namespace tavrix {

// Starts the holder thread ("ScriptServer start."); a second call does
// nothing.
void StartScriptHolder();
// Stops it ("ScriptServer stop."); called when the process ends.
void StopScriptHolder();

}  // namespace tavrix
