// TavrixMessage: a message of a Zelt controller as clients receive it with
// OnMessage, and TavrixMessageInfo, the read access to it that the external
// trigger plug-in gets. Clients may also create an empty one.
#pragma once

#include <cstdint>
#include <string>

#include "automation/tavrix_lib.h"
#include "platform/ref.h"
#include "platform/small_lock.h"
#include "zelt/message.h"

namespace tavrix {

class CTavrixController;

class CTavrixMessage final : public DispatchObject<CTavrixMessage, ITavrixMessage> {
 public:
  CTavrixMessage() = default;

  // Sets all seven properties at once (the message sink's copy of a Zelt
  // message).
  void Init(ZeltMessageFields fields) EXCLUDES(lock_);
  // A copy of all seven.
  ZeltMessageFields fields() const EXCLUDES(lock_);

  HRESULT get_DateTime(Variant* out) override;
  HRESULT get_Description(std::string* out) override;
  HRESULT get_Destination(std::string* out) override;
  HRESULT get_Number(int32_t* out) override;
  HRESULT get_SerialNumber(int32_t* out) override;
  HRESULT get_Source(std::string* out) override;
  HRESULT get_Value(Variant* out) override;

 private:
  ~CTavrixMessage() override = default;

  // Guards fields_: set once by Init, read by clients on any thread.
  mutable SmallMutex lock_;
  ZeltMessageFields fields_ GUARDED_BY(lock_);
};

// Read access to the message that started a trigger, for the trigger
// engine and the external trigger plug-in.
class TavrixMessageInfo {
 public:
  virtual ~TavrixMessageInfo() = default;
  virtual std::string ControllerName() const = 0;
  virtual Variant DateTime() const = 0;
  virtual std::string Description() const = 0;
  virtual std::string Destination() const = 0;
  virtual int32_t Number() const = 0;
  virtual int32_t SerialNumber() const = 0;
  virtual std::string Source() const = 0;
  virtual Variant Value() const = 0;
};

// The controller that received the message, and the message.
class TavrixMessageInfoImpl final : public TavrixMessageInfo {
 public:
  TavrixMessageInfoImpl(std::string controllerName, Ref<CTavrixMessage> message)
      : controllerName_(std::move(controllerName)), fields_(message->fields()),
        message_(std::move(message)) {}

  std::string ControllerName() const override { return controllerName_; }
  Variant DateTime() const override { return fields_.dateTime; }
  std::string Description() const override { return fields_.description; }
  std::string Destination() const override { return fields_.destination; }
  int32_t Number() const override { return fields_.number; }
  int32_t SerialNumber() const override { return fields_.serialNumber; }
  std::string Source() const override { return fields_.source; }
  Variant Value() const override { return fields_.value; }

 private:
  const std::string controllerName_;
  const ZeltMessageFields fields_;
  const Ref<CTavrixMessage> message_;
};

}  // namespace tavrix
