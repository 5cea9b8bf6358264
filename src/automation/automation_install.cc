#include "automation/automation_install.h"

#include <memory>

#include "automation/controller_events.h"
#include "automation/engine_object.h"
#include "automation/history_object.h"
#include "controller/controller_parts.h"
#include "engine/engine_services.h"

namespace tavrix {

void InstallAutomation() {
  ControllerParts& parts = ControllerParts::Instance();
  parts.stateChanged = [](CTavrixController& controller, int32_t state) {
    (void)Fire_OnChangeState(controller, state);
  };
  parts.itemChanged = [](CTavrixController& controller, CTavrixItem& item) {
    (void)Fire_OnChangeItem(controller, item);
  };
  parts.messageReceived = [](CTavrixController& controller, IZeltMessage& message) {
    return DeliverZeltMessage(controller, message);
  };
  EngineServiceMakers& makers = EngineServiceMakers::Instance();
  makers.engineObject = [] { return std::make_unique<EngineObjectFactory>(); };
  makers.historyObject = [](CTavrixHistoryMan& manager) {
    return TavrixHistoryObject::Create(manager);
  };
}

}  // namespace tavrix
