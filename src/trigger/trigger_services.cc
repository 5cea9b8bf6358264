/*
 * Implements the process-wide TriggerServices singleton. One mutex guards both the installed
 * script support and the plug-in pointer. Each script helper copies the support record under that
 * lock, releases it, and only then calls the stored function; an empty function yields null. The
 * async queue count is a relaxed atomic, set only through WriteSetting and cleared by Reset.
 */
#include "trigger/trigger_services.h"

#include "platform/convert.h"

namespace tavrix {

TriggerServices& TriggerServices::Instance() {
  // A function-local static, built on the first call and shared by all callers.
  static TriggerServices services;
  return services;
}

void TriggerServices::SetScriptSupport(TriggerScriptSupport support) {
  MutexLock lock(&lock_);
  scriptSupport_ = std::move(support);
}

TriggerScriptSupport TriggerServices::ScriptSupport() const {
  MutexLock lock(&lock_);
  return scriptSupport_;
}

// The functions are called outside the lock: a host may take its time to
// start, and the objects are looked up under the controller's own locks.
std::unique_ptr<ITavrixScript> TriggerServices::CreateScriptHost(
    CTavrixController& controller) const {
  const auto create = ScriptSupport().createHost;
  return create ? create(controller) : nullptr;
}

void TriggerServices::ScriptDispatchOf(CTavrixController& controller,
                                       Ref<IDispatch>* controllerObject,
                                       Ref<IDispatch>* zeltController) const {
  // Both outputs are cleared first, so they are null when no function is installed or when it sets
  // neither.
  const auto dispatchOf = ScriptSupport().dispatchOf;
  *controllerObject = nullptr;
  *zeltController = nullptr;
  if (dispatchOf) dispatchOf(controller, controllerObject, zeltController);
}

Ref<IDispatch> TriggerServices::CreateBlockScriptObject(CTavrixController& controller,
                                                       const ArgumentMap& arguments) const {
  const auto make = ScriptSupport().blockObject;
  return make ? make(controller, arguments) : nullptr;
}

void TriggerServices::SetPlugin(IExternalTriggerPlugin* plugin) {
  MutexLock lock(&lock_);
  plugin_ = plugin;
}

IExternalTriggerPlugin* TriggerServices::plugin() const {
  MutexLock lock(&lock_);
  return plugin_;
}

HRESULT TriggerServices::WriteSetting(std::string_view name, const Variant& value) {
  // Compared exactly, with case, against this single name.
  if (name != "$TVX_ASYNC_QUEUE_COUNT$") return E_NOTIMPL;
  Variant count;
  // A failed conversion is returned as it is and leaves the stored count unchanged.
  RETURN_IF_FAILED(ChangeType(value, VT_I4, &count));
  asyncQueueCount_.store(count.i4(), std::memory_order_relaxed);
  return S_OK;
}

void TriggerServices::Reset() {
  SetScriptSupport({});
  SetPlugin(nullptr);
  asyncQueueCount_.store(0, std::memory_order_relaxed);
}

}  // namespace tavrix
