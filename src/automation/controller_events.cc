/*
 * Raises the controller's three events on its connection point, and turns a Zelt controller
 * message into a TavrixMessage before firing it. Each Fire_ function returns S_OK at once when no
 * sink is advised, builds its single argument, and passes a logging callback that the connection
 * point calls with each sink's position. DeliverZeltMessage wraps the copy, the initialization and
 * the firing in separate handlers. A throw while copying or initializing is only logged, and the
 * message is still fired.
 */
#include "automation/controller_events.h"

#include <exception>

#include "automation/item_object.h"
#include "automation/message_object.h"
#include "platform/log.h"

namespace tavrix {

HRESULT Fire_OnChangeState(CTavrixController& controller, int32_t state) {
  ConnectionPoint& point = controller.events();
  if (point.SinkCount() == 0) return S_OK;
  Variant args[] = {Variant::I4(state)};
  return point.Fire(kDispidOnChangeState, args, [state](size_t position) {
    Log(0, "CTavrixCP::Fire_OnChangeState[%d] : %d.\n", state, static_cast<int32_t>(position));
  });
}

HRESULT Fire_OnChangeItem(CTavrixController& controller, CTavrixItem& item) {
  ConnectionPoint& point = controller.events();
  // Most items change with nobody listening: no object is made for them.
  if (point.SinkCount() == 0) return S_OK;
  // A new TavrixItem wrapper is made for each firing, and only after the sink check above.
  Variant args[] = {Variant::Dispatch(TavrixItemObject::Create(Ref<CTavrixItem>(&item)))};
  return point.Fire(kDispidOnChangeItem, args, [&item](size_t position) {
    Log(0, "ICTavrixCP::Fire_OnChangeItem[%ls] : %d.\n", item.name(),
        static_cast<int32_t>(position));
  });
}

HRESULT Fire_OnMessage(CTavrixController& controller, IDispatch* message) {
  ConnectionPoint& point = controller.events();
  if (point.SinkCount() == 0) return S_OK;
  Variant args[] = {Variant::Dispatch(Ref<IDispatch>(message))};
  return point.Fire(kDispidOnMessage, args, [](size_t position) {
    Log(0, "CTavrixCP::Fire_OnMessage : %d.\n", static_cast<int32_t>(position));
  });
}

HRESULT DeliverZeltMessage(CTavrixController& controller, IZeltMessage& message) {
  const std::string& name = controller.name();
  try {
    ZeltMessageFields fields;
    // The result of ReadZeltMessage is ignored; only a throw is logged, and delivery goes on with
    // the fields as they stand.
    try {
      // A field that cannot be read stays empty; the others are copied.
      (void)ReadZeltMessage(message, &fields);
    } catch (...) {
      Log(0, "[%ls] CZeltControllerEventSink::OnMessage : Exception occurred in copying "
             "CZeltMessage values.\n", name);
    }
    Ref<CTavrixMessage> object = MakeRef<CTavrixMessage>();
    // An Init that throws is logged, and the object is fired anyway.
    try {
      object->Init(std::move(fields));
    } catch (...) {
      Log(0, "[%ls] CZeltControllerEventSink::OnMessage : Exception occurred in intialize "
             "CTavrixMessage.\n", name);
    }
    HRESULT hr = S_OK;
    try {
      hr = Fire_OnMessage(controller, static_cast<ITavrixMessage*>(object.get()));
    } catch (...) {
      Log(0, "[%ls] CZeltControllerEventSink::OnMessage : Exception occurred in Fire_OnMessage.\n",
          name);
      // Rethrown so the outer handlers log at level 3 and return E_FAIL; the level-0 line above
      // names the stage that failed.
      throw;
    }
    // The external trigger plug-in's "SendMessage" takes the message next,
    // as a TavrixMessageInfoImpl, once the plug-in bridge forwards it.
    return hr;
  } catch (const std::exception&) {
    // Both handlers give E_FAIL with the same message, whatever was thrown.
    LogResult(E_FAIL, 3,
              "[%ls] CZeltControllerEventSink::OnMessage : Exception occurred in Fire_OnMessage.\n",
              name);
    return E_FAIL;
  } catch (...) {
    LogResult(E_FAIL, 3,
              "[%ls] CZeltControllerEventSink::OnMessage : Exception occurred in Fire_OnMessage.\n",
              name);
    return E_FAIL;
  }
}

}  // namespace tavrix
