#include "remote/proxy/invoke_mapping.h"

#include <string>

namespace tavrix::remote {
namespace {

// The text of member `key` of `object`, or "".
std::string TextOf(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// What the server says beyond the code's description: the detail in
// data.message, else the message; "" when both only repeat the description.
std::string ServerText(HRESULT hr, const nlohmann::json& error) {
  const std::string plain = ResultDescription(hr);
  for (std::string text : {TextOf(error.is_object() ? error.value("data", nlohmann::json()) :
                                                      nlohmann::json(), "message"),
                           TextOf(error, "message")}) {
    if (!text.empty() && text != plain) return text;
  }
  return {};
}

}  // namespace

const char* WireKind(uint16_t flags) {
  switch (flags) {
    case DISPATCH_METHOD | DISPATCH_PROPERTYGET: return "callget";
    case DISPATCH_PROPERTYGET: return "get";
    case DISPATCH_METHOD: return "call";
    case DISPATCH_PROPERTYPUT: return "put";
    case DISPATCH_PROPERTYPUTREF: return "putref";
    default: return nullptr;
  }
}

HRESULT RemoteFailure(HRESULT hr, const nlohmann::json& error, std::string_view source,
                      ExcepInfo* excep) {
  if (hr.succeeded()) hr = E_FAIL;  // a failed request always fails the call
  if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND) return hr;
  std::string text = ServerText(hr, error);
  if (text.empty()) return hr;
  return DescribedFailure(hr, std::move(text), source, excep);
}

HRESULT DescribedFailure(HRESULT hr, std::string description, std::string_view source,
                         ExcepInfo* excep) {
  if (excep == nullptr) return hr;
  excep->scode = hr;
  excep->source = std::string(source);
  excep->description = std::move(description);
  return DISP_E_EXCEPTION;
}

}  // namespace tavrix::remote
