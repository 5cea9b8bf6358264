/*
 * Turns a value's JSON form into the text a person reads, and turns a command-line argument into a
 * JSON value. ValueText recurses into arrays and recognises objects by their "$object" or "$vt"
 * member. ValueFromArgument tries JSON first, falls back to the raw text, and checks parsed JSON
 * with remote::ValueFromJson.
 */
#include "tavrixctl/value_text.h"

#include "platform/variant.h"
#include "remote/wire/value_json.h"

namespace tavrix::ctl {
using nlohmann::json;

std::string ValueText(const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      return value.get<std::string>();
    case json::value_t::boolean:
      return value.get<bool>() ? "True" : "False";
    case json::value_t::null:
      return "Null";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return value.dump();
    case json::value_t::array: {
      std::string text = "[";
      for (size_t i = 0; i < value.size(); ++i) {
        if (i > 0) text += ", ";
        text += ValueText(value[i]);
      }
      return text + "]";
    }
    case json::value_t::object: {
      // An object reference: a null "$object" shows as Nothing; otherwise the "interface" member
      // names it, or IDispatch when that member is absent or not a string.
      if (auto object = value.find("$object"); object != value.end()) {
        if (object->is_null()) return "Nothing";
        auto iface = value.find("interface");
        std::string name = iface != value.end() && iface->is_string() ? iface->get<std::string>()
                                                                       : std::string("IDispatch");
        return std::string("<") + name + " object>";
      }
      auto vt = value.find("$vt");
      // Only {"$vt":0} with no other member counts as Empty; a "$vt" of 0 that also has "text"
      // goes on to the text check below.
      if (vt != value.end() && *vt == 0 && value.size() == 1) return "";  // Empty
      auto text = value.find("text");
      if (vt != value.end() && text != value.end() && text->is_string()) {
        return text->get<std::string>();
      }
      return value.dump();
    }
    default:
      return value.dump();
  }
}

bool ValueFromArgument(const std::string& text, json* out, std::string* why) {
  // With exceptions off, parse returns a discarded value instead of throwing, so text such as
  // Line1 is sent as a plain string.
  json parsed = json::parse(text, nullptr, false);
  if (parsed.is_discarded()) {
    *out = text;
    return true;
  }
  Variant checked;
  std::string what;
  // The converted Variant only checks the value and is then dropped; the parsed JSON is what goes
  // out.
  if (remote::ValueFromJson(parsed, &checked, &what).failed()) {
    *why = std::string("the value ") + text + " is not one tavrixctl can send: " + what;
    return false;
  }
  *out = std::move(parsed);
  return true;
}

}  // namespace tavrix::ctl
