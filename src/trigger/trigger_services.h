// The parts of the trigger engine that live outside it: the script hosts the
// script action runs its text in (with the objects a script sees), and the
// external trigger plug-in the callback action hands its calls to. They are
// installed process-wide by whoever provides them (the scripting library
// installs the script support); the actions look them up when they
// initialise or execute.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/argument_markers.h"
#include "config/config_records.h"
#include "platform/mutex.h"
#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"
#include "script/script_host.h"
#include "trigger/action_object.h"

namespace tavrix {

class CTavrixController;

// What a callback action tells the plug-in about itself at each execution.
struct TriggerCallRecord {
  std::string pluginFileName;
  std::string pluginFullName;
  std::string idPath;
  std::string controllerName;
  std::string fullName;
  uint32_t executionCount = 0;
};

// The external trigger plug-in. Its calls come from the controllers'
// sampling and message threads, for many actions at once.
class IExternalTriggerPlugin {
 public:
  virtual ~IExternalTriggerPlugin() = default;
  virtual HRESULT ExecuteTrigger(const TriggerCallRecord& call, const PluginConfigNode& config) = 0;
  // Forgets what the plug-in keeps for the action `idPath`.
  virtual void ResetTrigger(const std::string& idPath) = 0;
  // Appends the asynchronous performance entries of the action `idPath`.
  virtual void AsyncPerformance(const std::string& idPath,
                                std::vector<TriggerAsyncPerformance>* out) = 0;
};

// What script actions and function blocks need of the scripting library.
struct TriggerScriptSupport {
  // A new, uninitialised host for a script action of `controller`.
  std::function<std::unique_ptr<ITavrixScript>(CTavrixController& controller)> createHost;
  // The automation objects a script of `controller` sees as "MyCtrl" and
  // "MyZeltCtrl" (null without a connection).
  std::function<void(CTavrixController& controller, Ref<IDispatch>* controllerObject,
                     Ref<IDispatch>* zeltController)>
      dispatchOf;
  // The "FB" object of a function block called with `arguments`.
  std::function<Ref<IDispatch>(CTavrixController& controller, const ArgumentMap& arguments)>
      blockObject;
};

class TriggerServices {
 public:
  static TriggerServices& Instance();

  // Installs (or, with an empty record, removes) the script support.
  void SetScriptSupport(TriggerScriptSupport support) EXCLUDES(lock_);
  // A new host, or null when no support is installed or it gives none.
  std::unique_ptr<ITavrixScript> CreateScriptHost(CTavrixController& controller) const
      EXCLUDES(lock_);
  // The objects "MyCtrl" and "MyZeltCtrl" of `controller`; both null
  // without support.
  void ScriptDispatchOf(CTavrixController& controller, Ref<IDispatch>* controllerObject,
                        Ref<IDispatch>* zeltController) const EXCLUDES(lock_);
  // The "FB" object of a function block's call, or null without support.
  Ref<IDispatch> CreateBlockScriptObject(CTavrixController& controller,
                                         const ArgumentMap& arguments) const EXCLUDES(lock_);

  // Installs (or, with null, unloads) the plug-in. The caller keeps it alive
  // until every action that may call it has been released.
  void SetPlugin(IExternalTriggerPlugin* plugin) EXCLUDES(lock_);
  // The loaded plug-in, or null.
  IExternalTriggerPlugin* plugin() const EXCLUDES(lock_);

  // A setting the plug-in writes through its write-values callback:
  // "$TVX_ASYNC_QUEUE_COUNT$" stores `value` as a 32-bit integer as the
  // asynchronous queue count (the conversion's failure when it does not
  // convert); any other name gives E_NOTIMPL.
  HRESULT WriteSetting(std::string_view name, const Variant& value);
  // The asynchronous queue count the plug-in last reported (0 at start).
  int32_t asyncQueueCount() const { return asyncQueueCount_.load(std::memory_order_relaxed); }

  // Removes both and forgets the count (tests).
  void Reset();

 private:
  TriggerServices() = default;
  // A copy of the installed support, taken under the lock.
  TriggerScriptSupport ScriptSupport() const EXCLUDES(lock_);

  mutable Mutex lock_;
  TriggerScriptSupport scriptSupport_ GUARDED_BY(lock_);
  IExternalTriggerPlugin* plugin_ GUARDED_BY(lock_) = nullptr;
  std::atomic<int32_t> asyncQueueCount_{0};
};

}  // namespace tavrix
