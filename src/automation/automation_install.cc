/*
 * Fills the process-wide hook tables that the controller and engine layers call into. The
 * controller's state, item and message callbacks are routed to the event functions, four ProgIDs
 * are registered as creatable, and the engine service makers produce the engine object and the
 * history object. Only callables are stored here, so nothing runs until those layers invoke them.
 */
#include "automation/automation_install.h"

#include <memory>
#include <string>

#include "automation/class_factory.h"
#include "automation/controller_events.h"
#include "automation/engine_object.h"
#include "automation/history_object.h"
#include "controller/controller_parts.h"
#include "engine/engine_services.h"
#include "platform/class_registry.h"

namespace tavrix {

void InstallAutomation() {
  ControllerParts& parts = ControllerParts::Instance();
  // The firing result is dropped, so whoever calls stateChanged or itemChanged never learns of a
  // failing sink.
  parts.stateChanged = [](CTavrixController& controller, int32_t state) {
    (void)Fire_OnChangeState(controller, state);
  };
  parts.itemChanged = [](CTavrixController& controller, CTavrixItem& item) {
    (void)Fire_OnChangeItem(controller, item);
  };
  // Unlike the two hooks above, this one returns the delivery result to its caller.
  parts.messageReceived = [](CTavrixController& controller, IZeltMessage& message) {
    return DeliverZeltMessage(controller, message);
  };
  // Scripts that may create objects, and later remote clients, make the two
  // creatable classes by ProgID.
  for (const char* progId : {"Tavrix.TavrixEngine", "Tavrix.TavrixEngine.1",
                             "Tavrix.TavrixMessage", "Tavrix.TavrixMessage.1"}) {
    // Each factory captures its own ProgID and resolves it through the ProgID overload of
    // CreateAutomationObject, which accepts all four names.
    ClassRegistry::Instance().Register(progId, [name = std::string(progId)](Ref<IDispatch>* out) {
      return CreateAutomationObject(name, out);
    });
  }
  EngineServiceMakers& makers = EngineServiceMakers::Instance();
  makers.engineObject = [] { return std::make_unique<EngineObjectFactory>(); };
  makers.historyObject = [](CTavrixHistoryMan& manager) {
    return TavrixHistoryObject::Create(manager);
  };
}

}  // namespace tavrix
