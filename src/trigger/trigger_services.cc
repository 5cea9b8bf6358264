#include "trigger/trigger_services.h"

#include "platform/convert.h"

namespace tavrix {

TriggerServices& TriggerServices::Instance() {
  static TriggerServices services;
  return services;
}

void TriggerServices::SetScriptSupport(TriggerScriptSupport support) {
  MutexLock lock(&lock_);
  scriptSupport_ = std::move(support);
}

// The functions are called outside the lock: a host may take its time to
// start, and the objects are looked up under the controller's own locks.
std::unique_ptr<ITavrixScript> TriggerServices::CreateScriptHost(
    CTavrixController& controller) const {
  decltype(scriptSupport_.createHost) create;
  {
    MutexLock lock(&lock_);
    create = scriptSupport_.createHost;
  }
  return create ? create(controller) : nullptr;
}

void TriggerServices::ScriptDispatchOf(CTavrixController& controller,
                                       Ref<IDispatch>* controllerObject,
                                       Ref<IDispatch>* zeltController) const {
  decltype(scriptSupport_.dispatchOf) dispatchOf;
  {
    MutexLock lock(&lock_);
    dispatchOf = scriptSupport_.dispatchOf;
  }
  *controllerObject = nullptr;
  *zeltController = nullptr;
  if (dispatchOf) dispatchOf(controller, controllerObject, zeltController);
}

Ref<IDispatch> TriggerServices::CreateBlockScriptObject(CTavrixController& controller,
                                                       const ArgumentMap& arguments) const {
  decltype(scriptSupport_.blockObject) make;
  {
    MutexLock lock(&lock_);
    make = scriptSupport_.blockObject;
  }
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
  if (name != "$TVX_ASYNC_QUEUE_COUNT$") return E_NOTIMPL;
  Variant count;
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
