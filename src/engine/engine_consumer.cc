/*
 * Adapts the project reader's consumer interface to the engine manager. Each record call is
 * forwarded to CTavrixEngineMan, and calls that name a controller look it up by name first. During
 * an update, UpdateController stores the pending settings and UpdateItem queues the items.
 * FinishControllerUpdate then applies them according to the reader mode, and reconnects go through
 * the manager's FinishReconnect.
 */
#include "engine/engine_consumer.h"

#include "engine/engine_man.h"

namespace tavrix {
namespace {

class EngineConsumer final : public IProjectConsumer {
 public:
  explicit EngineConsumer(CTavrixEngineMan& manager) : manager_(manager) {}

  HRESULT InitializeHistory(const WorkspaceRecord& workspace) override {
    return manager_.InitializeHistory(workspace);
  }
  HRESULT SetWorkspaceInfo(const WorkspaceRecord& workspace) override {
    return manager_.SetWorkspaceInfo(workspace);
  }
  HRESULT RegisterController(const ControllerRecord& controller) override {
    return manager_.RegisterController(controller);
  }
  void AddItem(const ItemRecord& item) override { manager_.AddItem(item); }
  void SetLegacyTrigger(const LegacyTriggerRecord& trigger) override {
    manager_.SetLegacyTrigger(trigger);
  }

  bool FindController(std::string_view name) override {
    return static_cast<bool>(manager_.FindController(name));
  }
  // An unknown controller name gives E_INVALIDARG, which is returned to the caller.
  HRESULT ReloadTrigger(std::string_view name, const ControllerRecord& controller) override {
    const Ref<CTavrixController> c = manager_.FindController(name);
    return c ? c->_Reload(controller) : E_INVALIDARG;
  }
  // The new settings wait in the controller until the end of its node, when
  // its items have been queued too.
  HRESULT UpdateController(std::string_view name, const ControllerRecord& controller) override {
    const Ref<CTavrixController> c = manager_.FindController(name);
    if (!c) return E_INVALIDARG;
    c->SetPendingUpdate(controller);
    return S_OK;
  }
  void UpdateItem(std::string_view name, const ItemRecord& item) override {
    // Items for an unknown controller are dropped, and the result of the item update is ignored.
    if (const Ref<CTavrixController> c = manager_.FindController(name)) (void)c->UpdateItem(item);
  }
  void FinishControllerUpdate(std::string_view name, const ControllerRecord&,
                              ReaderMode mode) override {
    const Ref<CTavrixController> c = manager_.FindController(name);
    if (!c) return;
    // Any other mode, such as a trigger reload, finishes nothing here.
    if (mode == ReaderMode::kReconnectControllers) {
      manager_.FinishReconnect(*c);
    } else if (mode == ReaderMode::kUpdateControllers) {
      (void)c->_DoUpdate();
    }
  }

  void SetCommonSetting(std::string_view type, std::string_view setting, std::string_view key,
                        std::string_view value) override {
    manager_.SetCommonSetting(type, setting, key, value);
  }
  void SetProjectVersion(const ProjectVersion& version) override {
    manager_.SetProjectVersion(version);
  }

 private:
  // Held by reference; the manager owns this consumer through its consumer_ member.
  CTavrixEngineMan& manager_;
};

}  // namespace

std::unique_ptr<IProjectConsumer> MakeEngineConsumer(CTavrixEngineMan& manager) {
  return std::make_unique<EngineConsumer>(manager);
}

}  // namespace tavrix
