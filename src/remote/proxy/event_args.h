// The arguments a script's event handler receives for an event notification
// of the server ({"handle":h,"controller":"Line1","args":[...]}):
//
//   OnChangeItem   an item as it was when the event fired: Name, Value (also
//                  the default member), DateTime, Microsecond and State are
//                  answered here from the notification; any other member, and
//                  every put (item.Value = 5), goes to Item(name) of the
//                  controller on the server.
//   OnMessage      a message: DateTime, Description, Destination, Number,
//                  SerialNumber, Source and Value, read-only.
//   OnChangeState  the state number.
//   any other      each argument as a value (objects as proxies).
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ref.h"
#include "platform/result.h"
#include "platform/variant.h"
#include "remote/proxy/remote_object.h"

namespace tavrix::remote {

// The handler's arguments for event `name` with notification `params`, whose
// sender is `controller` (the proxy the script connected). S_OK with *out;
// E_INVALIDARG with *why naming the fault when the params are not such an
// event's.
HRESULT EventArgs(const std::string& name, const nlohmann::json& params,
                  const Ref<RemoteObject>& controller, std::vector<Variant>* out, std::string* why);

}  // namespace tavrix::remote
