/*
 * Wires scripting into the server. InstallScripting creates the watchdog, the object singletons
 * and the holder thread, then registers factories with the controller parts and trigger services.
 * Controllers get a CTavrixActiveScript in versioned projects and a CTavrixScript otherwise,
 * always initialised with an empty name and no FB object. Trigger script actions always get a
 * CTavrixActiveScript, and function blocks get a CScriptFB over their arguments. ControllerScript
 * narrows the host to the controller's interface.
 */
#include "script/script_install.h"

#include "automation/controller_object.h"
#include "controller/controller_parts.h"
#include "script/active_script.h"
#include "script/script_control.h"
#include "script/script_fb.h"
#include "script/script_holder.h"
#include "script/script_objects.h"
#include "script/timeout_manager.h"
#include "trigger/trigger_services.h"

namespace tavrix {

namespace {

// Builds a new controller automation object on every call. The Zelt controller's raw pointer is
// wrapped in a Ref, which may be null.
void DispatchOf(CTavrixController& controller, Ref<IDispatch>* controllerObject,
                Ref<IDispatch>* zeltController) {
  *controllerObject = TavrixControllerObject::Create(Ref<CTavrixController>(&controller));
  *zeltController = Ref<IDispatch>(controller.zeltController().get());
}

// The controller's view of its script host.
class ControllerScript final : public IControllerScript {
 public:
  explicit ControllerScript(std::unique_ptr<ITavrixScript> host) : host_(std::move(host)) {}
  HRESULT Run() override { return host_->Run(); }
  HRESULT GetResult(Variant* out) override { return host_->GetResult(out); }

 private:
  const std::unique_ptr<ITavrixScript> host_;
};

}  // namespace

HRESULT CreateControllerScript(CTavrixController& controller,
                               std::unique_ptr<ITavrixScript>* out) {
  IControllerHost& host = controller.host();
  std::unique_ptr<ITavrixScript> script;
  if (host.IsVersionedProject()) {
    script = std::make_unique<CTavrixActiveScript>(host.EngineObject());
  } else {
    // The versioned flag is passed as false because versioned projects always take the other
    // branch.
    script = std::make_unique<CTavrixScript>(host.EngineObject(), false);
  }
  Ref<IDispatch> controllerObject;
  Ref<IDispatch> zeltController;
  DispatchOf(controller, &controllerObject, &zeltController);
  const HRESULT hr = script->Initialize(std::move(controllerObject), std::move(zeltController),
                                        controller.scriptText(), std::string(), nullptr,
                                        controller.notSafeMode());
  // On failure the local unique_ptr destroys the host and *out is left untouched.
  if (FAILED(hr)) return hr;
  *out = std::move(script);
  return S_OK;
}

// Order matters here. The watchdog and the three objects are created before any script can run,
// then the holder thread starts, and only after that are the factories published for controllers
// and triggers.
void InstallScripting() {
  (void)ScriptTimeoutManager::Instance();
  (void)ScriptDBGObject();
  (void)ScriptDATObject();
  (void)ScriptCreateObjectObject();
  StartScriptHolder();

  ControllerParts::Instance().createScript = [](CTavrixController& controller,
                                                std::unique_ptr<IControllerScript>* out) {
    std::unique_ptr<ITavrixScript> host;
    RETURN_IF_FAILED(CreateControllerScript(controller, &host));
    *out = std::make_unique<ControllerScript>(std::move(host));
    return S_OK;
  };

  TriggerScriptSupport support;
  support.createHost = [](CTavrixController& controller) -> std::unique_ptr<ITavrixScript> {
    return std::make_unique<CTavrixActiveScript>(controller.host().EngineObject());
  };
  // Trigger hosts receive the same controller and Zelt objects as controller scripts do.
  support.dispatchOf = DispatchOf;
  support.blockObject = [](CTavrixController& controller, const ArgumentMap& arguments) {
    return Ref<IDispatch>(MakeRef<CScriptFB>(controller.host(), arguments));
  };
  TriggerServices::Instance().SetScriptSupport(std::move(support));
}

}  // namespace tavrix
