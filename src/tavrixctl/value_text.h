// Values as tavrixctl shows and reads them.
//
// Shown: a value's JSON form (remote/wire/value_json.h) as the text a person
// reads: strings as they are, numbers, True/False, Null, nothing for Empty,
// the text of a typed value ({"$vt":7,"text":"2024-05-01 10:00:00"} shows
// 2024-05-01 10:00:00), <ITavrixItem object> for an object.
//
// Read: a value given on the command line is JSON when it parses as JSON
// (42, 1.5, true, "x", {"$vt":17,"text":"5"}), else a text.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tavrix::ctl {

std::string ValueText(const nlohmann::json& value);

// The JSON form of a command-line value. False with *why when the text is
// JSON but no value form ("{\"a\":1}" has an unknown member), naming what is
// wrong.
bool ValueFromArgument(const std::string& text, nlohmann::json* out, std::string* why);

}  // namespace tavrix::ctl
