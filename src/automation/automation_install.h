// Connects the automation objects to the engine: controllers fire their
// events (OnChangeState, OnChangeItem, OnMessage) on their connection
// points, and the engine manager makes its own engine object and the history
// object with the classes here. Call once at process start, before the
// engine manager is made.
#pragma once

namespace tavrix {

void InstallAutomation();

}  // namespace tavrix
