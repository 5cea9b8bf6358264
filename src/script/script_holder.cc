/*
 * Runs one background thread that creates a script engine, logs its start, and blocks on stop_
 * until Stop, keeping the engine alive without running code. The mutex serialises Start and Stop,
 * so the thread is started and joined at most once per start.
 */
#include "script/script_holder.h"

#include <exception>
#include <memory>

#include "platform/log.h"
#include "platform/mutex.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "vbscript/script.h"

namespace tavrix {

namespace {

class ScriptHolder {
 public:
  void Start() {
    MutexLock lock(&lock_);
    if (started_) return;
    started_ = true;
    // stop_ is a manual-reset event; clearing it here lets a holder that was stopped earlier start
    // again and wait anew.
    stop_.Reset();
    (void)thread_.Start("ScriptHolder", [this] { Hold(); });
  }

  void Stop() {
    MutexLock lock(&lock_);
    if (!started_) return;
    stop_.Set();
    thread_.Join();
    started_ = false;
  }

 private:
  void Hold() {
    std::unique_ptr<vbs::ScriptEngine> engine;
    try {
      // If the engine cannot be constructed, the thread ends at once; Stop still joins it as
      // usual.
      engine = std::make_unique<vbs::ScriptEngine>();
    } catch (const std::exception&) {
      LogResult(E_OUTOFMEMORY, 3, "ScriptHolder init failed.\n");
      return;
    }
    Log(0, "ScriptServer start.\n");
    stop_.Wait();
    Log(0, "ScriptServer stop.\n");
  }

  Mutex lock_;  // guards started_ and the thread's start and join
  bool started_ GUARDED_BY(lock_) = false;
  Event stop_{Event::Mode::kManualReset};
  Thread thread_;
};

ScriptHolder& Holder() {
  // Allocated on the heap and never deleted, so no destructor runs at process exit.
  static ScriptHolder* holder = new ScriptHolder();  // lives to process end
  return *holder;
}

}  // namespace

void StartScriptHolder() { Holder().Start(); }
void StopScriptHolder() { Holder().Stop(); }

}  // namespace tavrix
