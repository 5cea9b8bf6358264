// Values as JSON: how a Variant travels between the server and its clients.
//
//   EMPTY                      {"$vt":0}
//   NULL                       null
//   BOOL                       true / false (a boolean of another bit pattern
//                              than -1 or 0 takes the typed form)
//   I4                         a JSON integer
//   R8                         a JSON number (finite only; NaN and the
//                              infinities take the typed form)
//   BSTR                       a JSON string
//   an object                  {"$object":<handle>,"interface":"ITavrixItem"},
//                              made by the caller's ObjectEncoder; a null
//                              object (Nothing) is {"$object":null}
//   every other type, arrays   {"$vt":<type number>,"text":"<value text>"}:
//                              the typed text of kivdata/typed_text.h,
//                              "<type number>,<value text>", cut at its first
//                              comma
//
// A variant array that holds objects has no typed text; when it has one
// dimension from 0 it is sent as a JSON array of its elements instead, which
// decodes back to the same shape.
//
// Decoding: an integer within int32 is I4, any other number R8, a string
// BSTR, a boolean BOOL, null NULL, {"$vt":0} EMPTY, {"$vt":n,"text":t} the
// typed text "n,t", a JSON array a one-dimensional VT_ARRAY|VT_VARIANT from
// index 0 of its decoded elements, {"$object":h} the object the caller's
// ObjectDecoder finds for handle h. So every value ValueToJson accepts comes
// back Variant::Identical from ValueFromJson of its JSON (after a trip through
// JSON text too), except texts that are not valid UTF-8: JSON cannot carry
// them, and each ill-formed sequence becomes U+FFFD.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"
#include "platform/variant.h"
#include "remote/wire/error_json.h"

namespace tavrix::remote {

// Gives an object (never null) its JSON form, {"$object":h,"interface":...};
// a failure is passed on by ValueToJson.
using ObjectEncoder = std::function<HRESULT(IDispatch* object, nlohmann::json* out)>;
// Finds the object of a handle; a failure (E_HANDLE for an unknown handle) is
// passed on by ValueFromJson.
using ObjectDecoder = std::function<HRESULT(int64_t handle, Ref<IDispatch>* out)>;

// Arrays nest at most this deep on the wire, as in typed texts.
inline constexpr int kMaxJsonValueDepth = 16;

// Writes the JSON form of `v` (a VT_BYREF|VT_VARIANT is followed once) to
// *out. S_OK; TVX_E_UNSUPPORTED_TYPE for an object without an encoder, an
// object that is not a dispatch object, an array of objects that is not a
// one-dimensional variant array from 0, and any other value without a typed
// text; the encoder's failure; E_POINTER when out is null. *out is unchanged
// on failure.
HRESULT ValueToJson(const Variant& v, nlohmann::json* out, const ObjectEncoder& objects = {});

// Reads a value from its JSON form into *out. S_OK; on failure *out is
// unchanged, *why (when given) names what is wrong and where ("element 2:
// \"$vt\" must be a type number"), and the result is E_INVALIDARG for a JSON
// value that is no value form (unknown members, a "$vt" that is no type
// number, a missing "text", an object reference where no decoder is given,
// arrays nested deeper than kMaxJsonValueDepth), the typed text's own
// failure (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, E_INVALIDARG) or the
// decoder's failure; E_POINTER when out is null.
HRESULT ValueFromJson(const nlohmann::json& j, Variant* out, std::string* why = nullptr,
                      const ObjectDecoder& objects = {});

}  // namespace tavrix::remote
