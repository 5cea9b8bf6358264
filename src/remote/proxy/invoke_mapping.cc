#include "remote/proxy/invoke_mapping.h"

#include <string>

namespace tavrix::remote {
namespace {

std::string ErrorText(const nlohmann::json& error) {
  if (!error.is_object()) return {};
  const auto data = error.find("data");
  if (data != error.end() && data->is_object()) {
    const auto message = data->find("message");
    if (message != data->end() && message->is_string() && !message->get_ref<const std::string&>().empty()) {
      return message->get<std::string>();
    }
  }
  const auto message = error.find("message");
  if (message != error.end() && message->is_string()) return message->get<std::string>();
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
  std::string text = ErrorText(error);
  if (text.empty() || text == ResultDescription(hr)) return hr;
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
