/*
 * Checks the params object of one JSON-RPC call against the member names a method permits, then
 * reads typed members out of it, turning every fault into an invalid-params protocol error. The
 * constructor rejects unknown members up front. Find, Integer and Text then read from the
 * referenced JSON, which must outlive the reader because only a reference is kept.
 */
#include "remote/session/rpc_params.h"

#include <limits>

#include "remote/session/rpc_reply.h"
#include "remote/wire/utf8_json.h"

namespace tavrix::remote {
namespace {

// Caps the echoed name at 40 bytes: a 50-byte key shows its first 40 followed by "..." inside the
// quotes.
std::string Quoted(std::string_view name) {
  std::string out = "\"";
  out.append(JsonText(name.substr(0, 40)));
  if (name.size() > 40) out.append("...");
  out.push_back('"');
  return out;
}

}  // namespace

RpcParams::RpcParams(const nlohmann::json& params, std::initializer_list<std::string_view> allowed)
    : params_(params) {
  for (auto it = params_.begin(); it != params_.end(); ++it) {
    bool known = false;
    for (std::string_view a : allowed) known = known || it.key() == a;
    if (!known) {
      throw RpcError::Protocol(kRpcInvalidParams, "unknown member " + Quoted(it.key()) + " of params");
    }
  }
}

const nlohmann::json* RpcParams::Find(std::string_view name) const {
  const auto it = params_.find(name);
  return it == params_.end() ? nullptr : &*it;
}

const nlohmann::json& RpcParams::Required(std::string_view name) const {
  const nlohmann::json* j = Find(name);
  if (j == nullptr) {
    throw RpcError::Protocol(kRpcInvalidParams, "params." + std::string(name) + " is missing");
  }
  return *j;
}

int64_t RpcParams::Integer(std::string_view name) const {
  const nlohmann::json& j = Required(name);
  // Checked before the integer test because nlohmann stores 2^63 as unsigned, is_number_integer is
  // true for it, and get<int64_t> would turn it negative. Values like 1.5 fail the next test
  // instead.
  if (j.is_number_unsigned() &&
      j.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    throw RpcError::Protocol(kRpcInvalidParams, "params." + std::string(name) + " is out of range");
  }
  if (!j.is_number_integer()) {
    throw RpcError::Protocol(kRpcInvalidParams,
                             "params." + std::string(name) + " must be an integer");
  }
  return j.get<int64_t>();
}

const std::string& RpcParams::Text(std::string_view name) const {
  const nlohmann::json& j = Required(name);
  if (!j.is_string()) {
    throw RpcError::Protocol(kRpcInvalidParams, "params." + std::string(name) + " must be a string");
  }
  return j.get_ref<const std::string&>();
}

}  // namespace tavrix::remote
