/*
 * Supplies the root that does nothing, used wherever no trigger tree is built, the default script
 * error array, and the one process-wide ControllerParts, whose factories start unset.
 */
#include "controller/controller_parts.h"

#include "platform/safearray.h"

namespace tavrix {

namespace {

class EmptyTriggerRoot final : public ITriggerRoot {
 public:
  HRESULT Initialize(CTavrixController&) override { return S_OK; }
  HRESULT UpdateCache(int32_t) override { return S_OK; }
  HRESULT Execute(int32_t, IZeltMessage*) override { return S_OK; }
  void ReleaseContents() override {}
  std::vector<std::string> TraceList() const override { return {}; }
  void CollectWatchedItems(CTavrixController&, std::vector<Ref<CTavrixItem>>*) override {}
};

}  // namespace

HRESULT IControllerScript::GetResult(Variant* out) {
  // Three elements, one each for the error code, line and description, left as created to mean no
  // error.
  Ref<SafeArray> info = SafeArray::Create1D(VT_VARIANT, 3);
  if (!info) return E_OUTOFMEMORY;
  *out = Variant::Array(std::move(info));
  return S_OK;
}

ControllerParts& ControllerParts::Instance() {
  static ControllerParts parts;
  return parts;
}

std::unique_ptr<ITriggerRoot> MakeEmptyTriggerRoot() { return std::make_unique<EmptyTriggerRoot>(); }

}  // namespace tavrix
