// Reading a call's params: an object with a fixed set of members. Every
// fault is a protocol failure (-32602 invalid params) naming the member.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tavrix::remote {

class RpcParams {
 public:
  // Throws RpcError(-32602) when `params` has a member not in `allowed`.
  RpcParams(const nlohmann::json& params, std::initializer_list<std::string_view> allowed);

  // The member, or null when absent.
  const nlohmann::json* Find(std::string_view name) const;
  // A required integer member within int64 ("handle").
  int64_t Integer(std::string_view name) const;
  // A required string member.
  const std::string& Text(std::string_view name) const;

 private:
  const nlohmann::json& Required(std::string_view name) const;

  const nlohmann::json& params_;
};

}  // namespace tavrix::remote
