/*
 * Makes the two client-creatable classes, by class id or by ProgID. The ProgID overload maps a
 * name to its class id and reuses the first overload.
 */
#include "automation/class_factory.h"

#include "automation/engine_object.h"
#include "automation/message_object.h"
#include "platform/text.h"
#include "tavrix/ids.h"

namespace tavrix {
namespace {

Ref<IDispatch> NewMessage() {
  Ref<CTavrixMessage> message = MakeRef<CTavrixMessage>();
  // The cast goes through ITavrixMessage, so the IDispatch handed out is that interface's.
  return Ref<IDispatch>(static_cast<IDispatch*>(static_cast<ITavrixMessage*>(message.get())));
}

}  // namespace

HRESULT CreateAutomationObject(const Guid& clsid, Ref<IDispatch>* out) {
  if (out == nullptr) return E_POINTER;
  if (clsid == CLSID_TavrixEngine) {
    *out = CTavrixEngine::Create();
  } else if (clsid == CLSID_TavrixMessage) {
    *out = NewMessage();
  } else {
    return REGDB_E_CLASSNOTREG;
  }
  return S_OK;
}

HRESULT CreateAutomationObject(std::string_view progId, Ref<IDispatch>* out) {
  if (EqualsNoCase(progId, "Tavrix.TavrixEngine") || EqualsNoCase(progId, "Tavrix.TavrixEngine.1")) {
    return CreateAutomationObject(CLSID_TavrixEngine, out);
  }
  if (EqualsNoCase(progId, "Tavrix.TavrixMessage") ||
      EqualsNoCase(progId, "Tavrix.TavrixMessage.1")) {
    return CreateAutomationObject(CLSID_TavrixMessage, out);
  }
  // For an unknown name, a null out is still reported as E_POINTER before REGDB_E_CLASSNOTREG, the
  // same order the class-id overload uses.
  if (out == nullptr) return E_POINTER;
  return REGDB_E_CLASSNOTREG;
}

}  // namespace tavrix
