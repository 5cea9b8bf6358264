/*
 * Converts Variants to and from their JSON wire forms. Encode switches on the dereferenced type:
 * common scalars become plain JSON, objects go to the caller's ObjectEncoder, and everything else
 * becomes a {"$vt","text"} pair built from FormatTypedText. An array with no typed text falls back
 * to a JSON array of its elements. Decoding runs through a Decoder that carries the optional
 * why-text and the ObjectDecoder, recursing through arrays and rebuilding typed values with
 * ParseTypedText. Both directions count array depth from 0 and stop at kMaxJsonValueDepth, and
 * both entry points build into a local, so *out is written only on success.
 */
#include "remote/wire/value_json.h"

#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "kivdata/typed_text.h"
#include "platform/safearray.h"
#include "remote/wire/utf8_json.h"

namespace tavrix::remote {
namespace {

using nlohmann::json;

// Member names of the wire forms; a typed value or object reference with any other member is
// rejected by the decoder.
constexpr std::string_view kVt = "$vt";
constexpr std::string_view kText = "text";
constexpr std::string_view kObject = "$object";
constexpr std::string_view kInterface = "interface";

// --- Encoding ------------------------------------------------------------------

// {"$vt":n,"text":t} from the typed text of v; FormatTypedText's failure otherwise.
HRESULT TypedForm(const Variant& v, json* out) {
  std::string typed;
  RETURN_IF_FAILED(FormatTypedText(v, &typed));
  // The type number holds no comma, so the first comma ends it and the value text keeps its own
  // commas: "<n>,a,b" gives text "a,b".
  const size_t comma = typed.find(',');
  if (comma == std::string::npos) return E_UNEXPECTED;  // FormatTypedText always writes one
  json j = json::object();
  // The full type number, flag bits included, is sent so the decoder can rebuild the identical
  // typed text.
  j[kVt] = v.vt();
  j[kText] = JsonText(std::string_view(typed).substr(comma + 1));
  *out = std::move(j);
  return S_OK;
}

// Declared ahead because Encode and EncodeElements call each other.
HRESULT Encode(const Variant& value, int depth, json* out, const ObjectEncoder& objects);

HRESULT EncodeObject(const Variant& v, json* out, const ObjectEncoder& objects) {
  // A null pointer of either object type becomes {"$object":null}, which decodes to a null
  // dispatch variant.
  if (v.unknown() == nullptr) {
    *out = json{{kObject, nullptr}};
    return S_OK;
  }
  Ref<IDispatch> disp(v.dispatch());
  // An object held only as IUnknown is queried for IDispatch, because the encoder takes dispatch
  // objects.
  if (!disp) disp = QueryAs<IDispatch>(v.unknown(), IID_IDispatch);
  // With no encoder, or a failed query, the object has no wire form.
  if (!disp || !objects) return TVX_E_UNSUPPORTED_TYPE;
  json j;
  RETURN_IF_FAILED(objects(disp.get(), &j));
  *out = std::move(j);
  return S_OK;
}

// A one-dimensional variant array from 0 as a JSON array: for the arrays whose
// elements have no typed text (objects).
HRESULT EncodeElements(const SafeArray& a, int depth, json* out, const ObjectEncoder& objects) {
  // Only the shape the decoder produces, one dimension of variants from index 0, can be sent
  // element by element.
  if (a.elementType() != VT_VARIANT || a.dims() != 1 || a.lbound(0) != 0) {
    return TVX_E_UNSUPPORTED_TYPE;
  }
  // Depth counts enclosing arrays with the top level at 0, so 16 nested levels pass and a 17th
  // fails, the same limit DecodeArray applies.
  if (depth >= kMaxJsonValueDepth) return TVX_E_UNSUPPORTED_TYPE;
  json list = json::array();
  for (const Variant& e : a.variants()) {
    json je;
    // Each element is encoded one level deeper, so an element that is itself an array of objects
    // takes this path again.
    RETURN_IF_FAILED(Encode(e, depth + 1, &je, objects));
    list.push_back(std::move(je));
  }
  *out = std::move(list);
  return S_OK;
}

HRESULT Encode(const Variant& value, int depth, json* out, const ObjectEncoder& objects) {
  // Deref follows a by-reference variant once, so the switch sees the referenced value's type.
  const Variant& v = value.Deref();
  switch (v.vt()) {
    // EMPTY is the one typed form sent without a "text" member.
    case VT_EMPTY: *out = json{{kVt, 0}}; return S_OK;
    case VT_NULL: *out = nullptr; return S_OK;
    case VT_BOOL:
      // Only the two canonical patterns become JSON booleans; any other bit pattern goes typed, so
      // decoding restores its exact bits.
      if (v.boolVal() == VARIANT_TRUE || v.boolVal() == VARIANT_FALSE) {
        *out = v.isTrue();
        return S_OK;
      }
      return TypedForm(v, out);
    case VT_I4: *out = v.i4(); return S_OK;
    case VT_R8:
      // NaN and the infinities cannot be JSON numbers, so they travel as typed text.
      if (std::isfinite(v.r8())) {
        *out = v.r8();
        return S_OK;
      }
      return TypedForm(v, out);
    // JsonText is the one step that can change a value: ill-formed UTF-8 becomes U+FFFD.
    case VT_BSTR: *out = JsonText(v.text()); return S_OK;
    case VT_DISPATCH:
    case VT_UNKNOWN: return EncodeObject(v, out, objects);
    default: break;
  }
  const HRESULT hr = TypedForm(v, out);
  // The element fallback applies only to a by-value array whose typed text failed as unsupported;
  // a by-reference array keeps that failure.
  if (hr == TVX_E_UNSUPPORTED_TYPE && v.IsArray() && !v.IsByRef()) {
    return EncodeElements(v.array(), depth, out, objects);
  }
  return hr;
}

// --- Decoding ------------------------------------------------------------------

class Decoder {
 public:
  // `why` may be null. `objects` is held by reference, so the Decoder must not outlive the
  // ObjectDecoder given to ValueFromJson.
  Decoder(std::string* why, const ObjectDecoder& objects) : why_(why), objects_(objects) {}

  // `depth` is the number of arrays enclosing `j`; it rises only in DecodeArray.
  HRESULT Decode(const json& j, int depth, Variant* out) {
    switch (j.type()) {
      case json::value_t::null: *out = Variant::Null(); return S_OK;
      case json::value_t::boolean: *out = Variant::Bool(j.get<bool>()); return S_OK;
      case json::value_t::string: *out = Variant::Text(j.get_ref<const std::string&>()); return S_OK;
      case json::value_t::number_integer: {
        // Signed integers outside int32 become R8; for example, -3000000000 decodes to R8 -3e9,
        // and magnitudes beyond 2^53 may lose precision.
        const auto n = j.get<int64_t>();
        if (n >= std::numeric_limits<int32_t>::min() && n <= std::numeric_limits<int32_t>::max()) {
          *out = Variant::I4(static_cast<int32_t>(n));
        } else {
          *out = Variant::R8(static_cast<double>(n));
        }
        return S_OK;
      }
      case json::value_t::number_unsigned: {
        const auto n = j.get<uint64_t>();
        // Unsigned values need only the upper bound: 3000000000 exceeds int32 and becomes R8.
        if (n <= static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
          *out = Variant::I4(static_cast<int32_t>(n));
        } else {
          *out = Variant::R8(static_cast<double>(n));
        }
        return S_OK;
      }
      case json::value_t::number_float: *out = Variant::R8(j.get<double>()); return S_OK;
      case json::value_t::array: return DecodeArray(j, depth, out);
      case json::value_t::object: return DecodeObject(j, out);
      // The remaining JSON types (binary and discarded) have no value form.
      default: return Fail(E_INVALIDARG, "not a value (binary data)");
    }
  }

 private:
  HRESULT DecodeArray(const json& j, int depth, Variant* out) {
    // With the top level at depth 0, the 17th nested array is refused, matching the encoder's
    // limit.
    if (depth >= kMaxJsonValueDepth) {
      return Fail(E_INVALIDARG, "arrays nested deeper than " +
                                    std::to_string(kMaxJsonValueDepth) + " levels");
    }
    // A failed creation is reported with the element count.
    Ref<SafeArray> a = SafeArray::Create1D(VT_VARIANT, static_cast<uint32_t>(j.size()));
    if (!a) return Fail(E_INVALIDARG, "an array of " + std::to_string(j.size()) + " elements");
    for (size_t i = 0; i < j.size(); ++i) {
      Variant e;
      // An element is stored only after it decodes. On a failure the partial array is dropped and
      // *out stays untouched.
      const HRESULT hr = Decode(j[i], depth + 1, &e);
      if (hr.failed()) {
        // Prefixes stack from the inside out: element 0 failing inside outer element 2 reads
        // "element 2: element 0: ...".
        if (why_ != nullptr) why_->insert(0, "element " + std::to_string(i) + ": ");
        return hr;
      }
      *a->MutableVariantAt(i) = std::move(e);
    }
    *out = Variant::Array(std::move(a));
    return S_OK;
  }

  HRESULT DecodeObject(const json& j, Variant* out) {
    // "$object" is checked first, so an object with both "$object" and "$vt" is read as a
    // reference and fails on the unknown member "$vt".
    if (j.contains(kObject)) return DecodeReference(j, out);
    if (j.contains(kVt)) return DecodeTyped(j, out);
    if (j.empty()) return Fail(E_INVALIDARG, "an empty object is not a value");
    // nlohmann::json keeps object members in a sorted map, so begin() names the alphabetically
    // first member.
    return Fail(E_INVALIDARG, "an object without \"$vt\" or \"$object\" is not a value (member \"" +
                                  Short(j.begin().key()) + "\")");
  }

  HRESULT DecodeTyped(const json& j, Variant* out) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() != kVt && it.key() != kText) {
        return Fail(E_INVALIDARG, "unknown member \"" + Short(it.key()) + "\" in a typed value");
      }
    }
    const json& vt = j[kVt];
    // VARTYPE is 16 bits; floats, strings and numbers outside 0..0xFFFF are refused before the
    // cast.
    if (!vt.is_number_integer() || vt.get<int64_t>() < 0 || vt.get<int64_t>() > 0xFFFF) {
      return Fail(E_INVALIDARG, "\"$vt\" must be a variant type number, not " + Describe(vt));
    }
    const auto type = static_cast<VARTYPE>(vt.get<int64_t>());
    // Object types have no typed text; a handle is their only form.
    if (type == VT_DISPATCH || type == VT_UNKNOWN) {
      return Fail(E_INVALIDARG, "objects travel as {\"$object\":<handle>}, not as \"$vt\":" +
                                    std::to_string(type));
    }
    const auto text = j.find(kText);
    if (text == j.end()) {
      // Only EMPTY and NULL may omit "text", so {"$vt":0} decodes to Empty.
      if (type == VT_EMPTY || type == VT_NULL) {
        *out = type == VT_EMPTY ? Variant::Empty() : Variant::Null();
        return S_OK;
      }
      return Fail(E_INVALIDARG, "\"text\" is missing from a value of \"$vt\":" +
                                    std::to_string(type));
    }
    if (!text->is_string()) {
      return Fail(E_INVALIDARG, "\"text\" must be a string, not " + Describe(*text));
    }
    // The typed text is rebuilt as "<type>,<text>", so {"$vt":3,"text":"12"} is parsed as "3,12".
    std::string typed = std::to_string(type);
    typed.push_back(',');
    typed.append(text->get_ref<const std::string&>());
    Variant v;
    const HRESULT hr = ParseTypedText(typed, &v);
    if (hr.failed()) {
      std::string what = "\"" + Short(text->get_ref<const std::string&>()) + "\" ";
      // ParseTypedText's failure code is kept and only chooses the wording of the message.
      if (hr == DISP_E_OVERFLOW) {
        what.append("is out of the range of ");
      } else if (hr == DISP_E_TYPEMISMATCH) {
        what.append("is not a value of ");
      } else {
        what.append("is not a value text of ");
      }
      // A type is named only when its base is a known scalar and the only other flag is VT_ARRAY;
      // anything else reads as "type <n>".
      what.append(IsKnownScalarType(type & VT_TYPEMASK) && (type & ~(VT_TYPEMASK | VT_ARRAY)) == 0
                      ? VarTypeName(type)
                      : "type " + std::to_string(type));
      return Fail(hr, what);
    }
    *out = std::move(v);
    return S_OK;
  }

  HRESULT DecodeReference(const json& j, Variant* out) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.key() != kObject && it.key() != kInterface) {
        return Fail(E_INVALIDARG,
                    "unknown member \"" + Short(it.key()) + "\" in an object reference");
      }
    }
    const json& h = j[kObject];
    // A null handle needs no decoder and gives a null dispatch variant.
    if (h.is_null()) {
      *out = Variant::Dispatch(nullptr);
      return S_OK;
    }
    // is_number_integer is also true for unsigned integers, so both kinds reach the conversion
    // below.
    if (!h.is_number_integer()) {
      return Fail(E_INVALIDARG, "\"$object\" must be an object handle, not " + Describe(h));
    }
    // Without a decoder, references are refused here rather than passed on.
    if (!objects_) return Fail(E_INVALIDARG, "an object reference is not accepted here");
    // An unsigned handle above INT64_MAX is passed as -1 instead of wrapping through get<int64_t>.
    const int64_t handle =
        h.is_number_unsigned() && h.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)
            ? -1
            : h.get<int64_t>();
    Ref<IDispatch> object;
    const HRESULT hr = objects_(handle, &object);
    // The decoder's own failure code is kept; a success that yields no object becomes E_HANDLE.
    if (hr.failed()) return Fail(hr, "no object of handle " + h.dump());
    if (!object) return Fail(E_HANDLE, "no object of handle " + h.dump());
    *out = Variant::Dispatch(std::move(object));
    return S_OK;
  }

  HRESULT Fail(HRESULT hr, std::string what) {
    // Fail overwrites the text, so the innermost failure sets the message and DecodeArray only
    // prefixes it.
    if (why_ != nullptr) *why_ = std::move(what);
    return hr;
  }

  // A text for a message: at most 40 bytes, and valid UTF-8.
  static std::string Short(std::string_view s) {
    // Cutting at 40 bytes may split a multi-byte character; JsonText turns that partial tail into
    // U+FFFD.
    if (s.size() <= 40) return JsonText(s);
    return JsonText(s.substr(0, 40)) + "...";
  }

  // Scalars are quoted by their JSON text, strings through Short, and containers only by kind.
  static std::string Describe(const json& j) {
    switch (j.type()) {
      case json::value_t::object: return "an object";
      case json::value_t::array: return "an array";
      case json::value_t::string: return "the string \"" + Short(j.get_ref<const std::string&>()) + "\"";
      case json::value_t::null: return "null";
      case json::value_t::boolean:
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float: return j.dump();
      default: return "binary data";
    }
  }

  // Null when the caller wants no explanation; every Fail checks it.
  std::string* const why_;
  const ObjectDecoder& objects_;
};

}  // namespace

HRESULT ValueToJson(const Variant& v, nlohmann::json* out, const ObjectEncoder& objects) {
  // The pointer is checked before any work, so nothing is encoded for a null destination.
  if (out == nullptr) return E_POINTER;
  json j;
  RETURN_IF_FAILED(Encode(v, 0, &j, objects));
  *out = std::move(j);
  return S_OK;
}

HRESULT ValueFromJson(const nlohmann::json& j, Variant* out, std::string* why,
                      const ObjectDecoder& objects) {
  if (out == nullptr) return E_POINTER;
  // Cleared first, so after a success the text is empty; a decoding failure replaces it through
  // Fail.
  if (why != nullptr) why->clear();
  Variant v;
  Decoder decoder(why, objects);
  RETURN_IF_FAILED(decoder.Decode(j, 0, &v));
  *out = std::move(v);
  return S_OK;
}

}  // namespace tavrix::remote
