// Fuzzes a JSON-RPC session with any bytes as one message: the session
// answers every message without crashing, answers requests with valid
// JSON, and gives back every object reference when it closes. Any JSON
// value that decodes as a value encodes back to an identical one.
//
// Handles 1 to 3 exist before each message (a gadget, a gadget whose events
// the fuzzer fires, a history object; tests/remote/session/fake_objects.h),
// so short messages reach members, objects in arguments and advises.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "../remote/session/fake_objects.h"
#include "remote/session/rpc_session.h"
#include "remote/wire/json_depth.h"
#include "remote/wire/value_json.h"

namespace {

using nlohmann::json;
using tavrix::HRESULT;
using tavrix::IDispatch;
using tavrix::Ref;
using tavrix::Variant;
using tavrix::remote::testing::Gadget;

// Decoding with handles into `objects`, encoding back into the same list.
void CheckValueRoundTrip(const json& j, std::vector<Ref<IDispatch>>& objects) {
  const tavrix::remote::ObjectDecoder decoder = [&](int64_t h, Ref<IDispatch>* out) -> HRESULT {
    if (h < 1 || h > static_cast<int64_t>(objects.size())) return tavrix::E_HANDLE;
    *out = objects[static_cast<size_t>(h - 1)];
    return tavrix::S_OK;
  };
  const tavrix::remote::ObjectEncoder encoder = [&](IDispatch* o, json* out) -> HRESULT {
    objects.emplace_back(o);
    *out = json{{"$object", objects.size()}};
    return tavrix::S_OK;
  };
  Variant value;
  std::string why;
  if (tavrix::remote::ValueFromJson(j, &value, &why, decoder).failed()) {
    if (why.empty()) __builtin_trap();  // a failure always says what is wrong
    return;
  }
  json form;
  if (tavrix::remote::ValueToJson(value, &form, encoder).failed()) __builtin_trap();
  Variant back;
  if (tavrix::remote::ValueFromJson(json::parse(form.dump()), &back, &why, decoder).failed() ||
      !back.Identical(value)) {
    __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  {
    Ref<Gadget> kept = tavrix::MakeRef<Gadget>();
    tavrix::remote::RpcSessionOptions options;
    options.eventQueueLimit = 4;
    options.handleLimit = 64;
    options.create = [&](std::string_view name, Ref<IDispatch>* out) -> HRESULT {
      if (name == "Kept") {
        *out = Ref<IDispatch>(kept);
        return tavrix::S_OK;
      }
      return tavrix::remote::testing::CreateFake(name, out);
    };
    tavrix::remote::RpcSession session(std::move(options), {});
    // Handles 1 to 3 exist before the message: a gadget, the kept gadget
    // (its events can be fired) and a history object.
    (void)session.Handle(R"([{"jsonrpc":"2.0","method":"create","params":{"class":"Gadget"}},
        {"jsonrpc":"2.0","method":"create","params":{"class":"Kept"}},
        {"jsonrpc":"2.0","method":"create","params":{"class":"History"}}])");

    const std::string reply = session.Handle(text);
    if (!reply.empty() && json::parse(reply, nullptr, false).is_discarded()) __builtin_trap();
    kept->FireState(1);
    for (const std::string& n : session.TakeEvents()) {
      if (json::parse(n, nullptr, false).is_discarded()) __builtin_trap();
    }
    session.Close();
    if (session.HandleCount() != 0 || kept->point().SinkCount() != 0) __builtin_trap();
  }
  // A message may have stored a gadget in itself: no count frees that.
  Gadget::BreakCycles();
  if (tavrix::remote::testing::gadgetsAlive != 0 || tavrix::remote::testing::historiesAlive != 0) {
    __builtin_trap();  // a reference was never given back
  }

  // The session refuses deeper nesting before parsing; so does this check.
  if (tavrix::remote::JsonNesting(text) > tavrix::remote::kMaxJsonNesting) return 0;
  const json j = json::parse(text, nullptr, false);
  if (!j.is_discarded()) {
    std::vector<Ref<IDispatch>> objects{Ref<IDispatch>(tavrix::MakeRef<Gadget>())};
    CheckValueRoundTrip(j, objects);
  }
  return 0;
}
