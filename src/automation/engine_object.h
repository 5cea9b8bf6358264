// TavrixEngine: the entry point clients create (ITavrixEngine). Each engine
// object holds a reference of the engine manager — in local-server mode the
// last one given back ends the server — and sees the controllers that
// existed when it was made: it copies the manager's controller map once and
// never changes the copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

#include "automation/tavrix_lib.h"
#include "controller/controller.h"
#include "engine/engine_man.h"
#include "engine/engine_services.h"
#include "platform/text.h"

namespace tavrix {

class CTavrixEngine final : public DispatchObject<CTavrixEngine, ITavrixEngine> {
 public:
  // An engine object on the process's engine manager (made when absent).
  static Ref<IDispatch> Create();
  // Takes a reference of `manager` and copies its controllers.
  explicit CTavrixEngine(CTavrixEngineMan& manager);

  // The manager's own object: the manager gives the reference this object
  // took back itself, at once, so the destructor must not give it again.
  void ForgetManagerReference() { released_.store(true); }

  HRESULT get__NewEnum(Ref<IUnknown>* out) override;
  HRESULT Controller(const Variant& index, Ref<IDispatch>* out) override;
  // 1 when any controller's Start (Stop) gave something else than 0, else 0.
  HRESULT Start() override;
  HRESULT Stop() override;
  HRESULT Snapshot() override;
  // The engine commands, run as the internal application.
  HRESULT Execute(const std::string& command, Variant* out) override;
  HRESULT get_TavrixHistory(Ref<IDispatch>* out) override;
  HRESULT get_ControllerNames(Variant* out) override;
  HRESULT get_Count(int32_t* out) override;

 private:
  ~CTavrixEngine() override;

  struct Entry {
    Ref<CTavrixController> controller;
    Ref<IDispatch> object;  // its TavrixController, made once and handed to every caller
  };
  using Map = std::map<int32_t, Entry>;
  static Map ControllerMap(CTavrixEngineMan& manager);

  CTavrixEngineMan& manager_;
  // Index -> controller, as the manager had them at creation; never changed.
  const Map controllers_;
  // The same by name, without regard to case (the first of a name wins).
  const std::unordered_map<std::string, const Entry*, NoCaseHash, NoCaseEqual> byName_;
  std::atomic<bool> released_{false};
};

// The engine object factory the manager uses for its own engine object.
class EngineObjectFactory final : public IEngineObjectFactory {
 public:
  HRESULT Create(CTavrixEngineMan& manager, Ref<IUnknown>* out) override;
};

}  // namespace tavrix
