// How a late-bound call on a proxy maps to an "invoke" request, and how the
// server's failure maps back to what the caller of IDispatch::Invoke expects.
// Pure functions, so each rule is one table test.
#pragma once

#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/result.h"
#include "platform/unknown.h"

namespace tavrix::remote {

// Result codes of the proxies that the platform's table has no name for.
// The server cannot be reached (the platform's "RPC server unavailable").
inline constexpr HRESULT kServerUnavailable{0x800706BAu};
// The connection to the server was lost after the object was made: every call
// of its proxies fails with this ("the object invoked has disconnected").
inline constexpr HRESULT kObjectDisconnected{0x80010108u};

// The request's "kind" for dispatch flags: METHOD|PROPERTYGET "callget"
// (what a script does for `x = o.Foo(1)`), PROPERTYGET "get", METHOD "call",
// PROPERTYPUT "put", PROPERTYPUTREF "putref"; null for any other combination.
const char* WireKind(uint16_t flags);

// What a failed request gives the caller of Invoke. `hr` is the request's
// failure and `error` the JSON-RPC error object ({"message":..,"data":
// {"message":..}}; anything else counts as no text).
//  - DISP_E_UNKNOWNNAME and DISP_E_MEMBERNOTFOUND are returned as they are:
//    the script engine then names the member, as it does for local objects.
//  - Any other failure whose texts say no more than the code's description
//    is returned as it is too, so scripts see the language's own text.
//  - Otherwise DISP_E_EXCEPTION with *excep = {hr, source, the server's text}
//    (error.data.message, else error.message, whichever is more than the
//    description), so Err.Number is the server's code and Err.Description
//    its text. Without excep: hr.
HRESULT RemoteFailure(HRESULT hr, const nlohmann::json& error, std::string_view source,
                      ExcepInfo* excep);

// The failure `hr` with `description` as DISP_E_EXCEPTION (hr itself when
// excep is null): for failures the proxy finds itself.
HRESULT DescribedFailure(HRESULT hr, std::string description, std::string_view source,
                         ExcepInfo* excep);

}  // namespace tavrix::remote
