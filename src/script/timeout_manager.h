// ScriptTimeoutManager: the process-wide watchdog of running scripts.
//
// A host registers its engine for the length of one run. Once a second the
// watchdog looks for runs that started 10,001 ms or more ago, interrupts
// each with kScriptTimeoutCode, logs "Script timeout occurred." with the
// owner's name and forgets it. So a script that never ends is stopped 10 to
// about 11 seconds after it started, and its host can run it again.
//
// The engine is touched only through Interrupt, under the table lock, which
// Register and Unregister also take: an engine is never interrupted after
// its host has unregistered it.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/mutex.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace tavrix {

namespace vbs {
class ScriptEngine;
}

class ScriptTimeoutManager {
 public:
  // A run longer than this is interrupted (at the next look).
  static constexpr uint32_t kLimitMs = 10001;
  // How often the watchdog looks.
  static constexpr uint32_t kPeriodMs = 1000;

  // The process's watchdog, started on first use; it stops when the process
  // ends.
  static ScriptTimeoutManager& Instance();

  ~ScriptTimeoutManager();
  ScriptTimeoutManager(const ScriptTimeoutManager&) = delete;
  ScriptTimeoutManager& operator=(const ScriptTimeoutManager&) = delete;

  // Notes the start of a run of `engine` for `owner` (log lines).
  void Register(vbs::ScriptEngine* engine, const std::string& owner) EXCLUDES(lock_);
  void Unregister(vbs::ScriptEngine* engine) EXCLUDES(lock_);

  // One look of the watchdog now (tests use it with a fake clock).
  void CheckNow() EXCLUDES(lock_);

 private:
  struct Run {
    uint32_t startTick = 0;
    std::string owner;
  };

  ScriptTimeoutManager();
  void Watch();

  Event stop_{Event::Mode::kManualReset};
  Mutex lock_;  // guards runs_ and every Interrupt of a registered engine
  std::unordered_map<vbs::ScriptEngine*, Run> runs_ GUARDED_BY(lock_);
  Thread thread_;
};

// Registers one run with the process's watchdog for the life of the object,
// so the run is unregistered however it ends.
class ScriptRunWatch {
 public:
  ScriptRunWatch(vbs::ScriptEngine* engine, const std::string& owner) : engine_(engine) {
    ScriptTimeoutManager::Instance().Register(engine_, owner);
  }
  ~ScriptRunWatch() { ScriptTimeoutManager::Instance().Unregister(engine_); }
  ScriptRunWatch(const ScriptRunWatch&) = delete;
  ScriptRunWatch& operator=(const ScriptRunWatch&) = delete;

 private:
  vbs::ScriptEngine* const engine_;
};

}  // namespace tavrix
