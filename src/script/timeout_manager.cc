/*
 * Runs the watchdog thread: every kPeriodMs it interrupts and forgets each registered engine whose
 * run has lasted kLimitMs or more. Register and Unregister edit the same table under the lock that
 * the check holds while interrupting. Owner names are logged only after that lock is released.
 */
#include "script/timeout_manager.h"

#include <vector>

#include "platform/clock.h"
#include "platform/log.h"
#include "script/script_host.h"
#include "vbscript/script.h"

namespace tavrix {

ScriptTimeoutManager& ScriptTimeoutManager::Instance() {
  static ScriptTimeoutManager manager;
  return manager;
}

ScriptTimeoutManager::ScriptTimeoutManager() {
  (void)thread_.Start("ScriptTimeout", [this] { Watch(); });
}

ScriptTimeoutManager::~ScriptTimeoutManager() {
  stop_.Set();
  thread_.Join();
}

void ScriptTimeoutManager::Register(vbs::ScriptEngine* engine, const std::string& owner) {
  MutexLock lock(&lock_);
  // Registering an engine again replaces its entry, which restarts its clock.
  runs_[engine] = Run{SystemClock().TickCount(), owner};
}

void ScriptTimeoutManager::Unregister(vbs::ScriptEngine* engine) {
  MutexLock lock(&lock_);
  runs_.erase(engine);
}

// Wait returns before its timeout only when stop_ is set, which ends the loop; each timeout runs
// one check.
void ScriptTimeoutManager::Watch() {
  while (stop_.Wait(kPeriodMs) == WaitStatus::kTimedOut) CheckNow();
}

void ScriptTimeoutManager::CheckNow() {
  std::vector<std::string> owners;
  {
    MutexLock lock(&lock_);
    const uint32_t now = SystemClock().TickCount();
    for (auto it = runs_.begin(); it != runs_.end();) {
      // A run that started at tick 5,000 is interrupted at the first check made at or after tick
      // 15,001.
      if (ElapsedMs(it->second.startTick, now) >= kLimitMs) {
        it->first->Interrupt(kScriptTimeoutCode);
        owners.push_back(std::move(it->second.owner));
        // Erasing here means the host's later Unregister finds nothing, and the engine is never
        // interrupted twice.
        it = runs_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Logging happens outside the lock, so a slow log does not hold up Register or Unregister.
  for (const std::string& owner : owners) {
    LogResult(kScriptTimeoutCode, 1, "Script timeout occurred. %ls\n", owner);
  }
}

}  // namespace tavrix
