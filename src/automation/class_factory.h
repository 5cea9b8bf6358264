// The classes a client may create: TavrixEngine and TavrixMessage, by class
// id or by ProgID ("Tavrix.TavrixEngine", "Tavrix.TavrixEngine.1", and the
// same for TavrixMessage). The other classes of the library are made inside
// the server and handed out as references.
#pragma once

#include <string_view>

#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"

namespace tavrix {

// A new object of the class in *out. REGDB_E_CLASSNOTREG (0x80040154) for a
// class that is not creatable; E_POINTER when out is null.
HRESULT CreateAutomationObject(const Guid& clsid, Ref<IDispatch>* out);
// The same by ProgID (compared without regard to case).
HRESULT CreateAutomationObject(std::string_view progId, Ref<IDispatch>* out);

}  // namespace tavrix
