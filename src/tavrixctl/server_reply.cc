/*
 * Turns the server's failure answers into one-line messages. ErrorText assembles "hex name:
 * message" from an error object. RpcErrorText and RefusalText choose the object to give it: a
 * JSON-RPC error's data, or an HTTP body's "error". When neither has one, they build their own
 * text. UnreachableText rewrites a connect failure for the configured endpoint. StringMember and
 * Hex read members without throwing, so a malformed answer gives a shorter text, not an exception.
 */
#include "tavrixctl/server_reply.h"

#include <cstdio>

namespace tavrix::ctl {
using nlohmann::json;

namespace {

std::string StringMember(const json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string Hex(const json& code) {
  if (!code.is_number_integer()) return {};
  char text[16];
  // The code is cut to 32 bits, so -2147024809 prints as 0x80070057.
  std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(code.get<int64_t>()));
  return text;
}

}  // namespace

std::string ErrorText(const json& error) {
  std::string hex = StringMember(error, "hresult");
  if (hex.empty() && error.is_object() && error.contains("code")) hex = Hex(error["code"]);
  const std::string name = StringMember(error, "name");
  const std::string message = StringMember(error, "message");
  std::string text = hex;
  if (!name.empty()) {
    if (!text.empty()) text += ' ';
    text += name;
  }
  if (!message.empty()) {
    if (!text.empty()) text += ": ";
    text += message;
  }
  // With none of the three members the whole object is dumped, so the text is never empty.
  return text.empty() ? error.dump() : text;
}

std::string RpcErrorText(const json& rpcError) {
  if (rpcError.is_object()) {
    auto data = rpcError.find("data");
    if (data != rpcError.end() && data->is_object()) {
      json merged = *data;
      // The error's own message may say more (a script error's description).
      const std::string message = StringMember(rpcError, "message");
      if (StringMember(merged, "message").empty() && !message.empty()) merged["message"] = message;
      return ErrorText(merged);
    }
    if (rpcError.contains("code")) {
      const json& code = rpcError["code"];
      // -32768 to -32000 is the range JSON-RPC 2.0 reserves for protocol errors; such a code is
      // shown as a plain number, while any other code falls through to ErrorText and its hex form.
      const bool protocol = code.is_number_integer() && code.get<int64_t>() >= -32768 &&
                            code.get<int64_t>() <= -32000;
      if (protocol) {
        std::string text = "JSON-RPC error ";
        text += code.dump();
        const std::string message = StringMember(rpcError, "message");
        if (!message.empty()) text.append(": ").append(message);
        return text;
      }
    }
  }
  return ErrorText(rpcError);
}

std::string RefusalText(const remote::HttpResult& result) {
  if (result.status == 401) return kTokenRefused;
  const json body = json::parse(result.body, nullptr, false);
  if (body.is_object() && body.contains("error") && body["error"].is_object()) {
    return ErrorText(body["error"]);
  }
  std::string text = "HTTP ";
  text += std::to_string(result.status);
  // At most 200 bytes of the body are shown, with trailing newlines and spaces trimmed.
  std::string start = result.body.substr(0, 200);
  while (!start.empty() && (start.back() == '\n' || start.back() == ' ')) start.pop_back();
  if (!start.empty()) text.append(": ").append(start);
  return text;
}

std::string UnreachableText(const remote::Endpoint& endpoint, const std::string& why) {
  std::string prefix = "cannot connect to ";
  prefix += endpoint.Describe();
  prefix += ": ";
  // Only a why starting with this endpoint's exact connect prefix is rewritten; any other text is
  // returned unchanged.
  if (why.rfind(prefix, 0) != 0) return why;
  std::string text = "the server is not running at ";
  text += endpoint.Describe();
  text += " (cannot connect: ";
  text += why.substr(prefix.size());
  text += ")";
  return text;
}

}  // namespace tavrix::ctl
