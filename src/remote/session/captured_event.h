// CapturedEvent: one event of a controller as it fired, taken once on the
// firing thread for every client that listens, with its wire texts made once,
// on first use, by whichever client thread sends it first.
//
// The params of each kind (keys in this order on the wire):
//
//   OnChangeItem   {"args":[{"dateTime":D,"interface":"ITavrixItem","microsecond":n,
//                   "name":"Temp","state":n,"value":V}],"controller":"Line1"}
//   OnChangeState  {"args":[<state>],"controller":"Line1"}
//   OnMessage      {"args":[{"dateTime":D,"description":s,"destination":s,
//                   "interface":"ITavrixMessage","number":n,"serialNumber":n,
//                   "source":s,"value":V}],"controller":"Line1"}
//
// and "handle":h last when the event goes to an RPC session's subscription.
// Values are in the JSON form of remote/wire/value_json.h; a value that has
// none is sent as EMPTY with "<key>Error" beside it.
//
// Capturing copies what the event needs (the item's cached value and stamp,
// the message's fields) and makes no JSON: the firing thread holds the
// controller's locks and must return quickly.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "item/item_timestamp.h"
#include "platform/variant.h"
#include "zelt/message.h"

namespace tavrix {
class CTavrixItem;
}  // namespace tavrix

namespace tavrix::remote {

class CapturedEvent {
 public:
  using Ptr = std::shared_ptr<const CapturedEvent>;
  using Name = std::shared_ptr<const std::string>;

  // The item's name, cached value, stamp and state now.
  static Ptr ItemChange(Name controller, const CTavrixItem& item);
  static Ptr StateChange(Name controller, int32_t state);
  static Ptr Message(Name controller, ZeltMessageFields fields);
  // An event of any name with ready params (a JSON object without "handle").
  static Ptr Custom(std::string name, nlohmann::json params);

  // The JSON-RPC method and the SSE event name: "OnChangeItem", ...
  const std::string& name() const { return name_; }

  // The params as JSON, with "handle" when one is given.
  nlohmann::json Params(std::optional<int64_t> handle = std::nullopt) const;
  // {"jsonrpc":"2.0","method":name,"params":{...,"handle":h}}
  std::string RpcText(std::optional<int64_t> handle) const;
  // "event: <name>\ndata: {params}\n\n"
  const std::string& SseFrame() const;

  CapturedEvent(const CapturedEvent&) = delete;
  CapturedEvent& operator=(const CapturedEvent&) = delete;

 private:
  enum class Kind { kItem, kState, kMessage, kCustom };
  struct Item {
    std::string name;
    Variant value;
    ItemStamp stamp;
    int32_t state = 0;
  };

  CapturedEvent(Kind kind, std::string name, Name controller);

  // The params' text without its closing brace, and the SSE frame; once.
  void Encode() const;
  nlohmann::json BuildParams() const;

  // Constant after construction.
  const Kind kind_;
  const std::string name_;
  const Name controller_;
  Item item_;
  int32_t state_ = 0;
  ZeltMessageFields message_;
  nlohmann::json custom_;

  // Made by the first Encode; constant afterwards.
  mutable std::once_flag encoded_;
  mutable std::string paramsOpen_;  // "{...}" less the final "}"
  mutable std::string sseFrame_;
};

}  // namespace tavrix::remote
