/*
 * Builds the engine object that clients see. At construction it takes a reference on the engine
 * manager and snapshots the manager's controllers into a map keyed by controller index, each entry
 * with one TavrixController wrapper. It then builds a case-insensitive name index over that map.
 * Lookups, enumeration, Start, Stop and Snapshot all work on this snapshot, while ControllerNames
 * asks the manager afresh. The destructor gives the manager reference back unless released_ was
 * already set.
 */
#include "automation/engine_object.h"

#include <algorithm>
#include <vector>

#include "automation/controller_object.h"
#include "controller/controller_automation.h"
#include "engine/application_permissions.h"
#include "platform/arith.h"
#include "platform/enumerator.h"
#include "platform/log.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace tavrix {
namespace {

// Entries point into the map passed in, so the index stays valid only while that map is unchanged.
// When two controllers share a name, emplace keeps whichever comes first in the map's order.
template <class Map>
std::unordered_map<std::string, const typename Map::mapped_type*, NoCaseHash, NoCaseEqual> ByName(
    const Map& map) {
  std::unordered_map<std::string, const typename Map::mapped_type*, NoCaseHash, NoCaseEqual> out;
  for (const auto& [index, entry] : map) out.emplace(entry.controller->name(), &entry);
  return out;
}

}  // namespace

CTavrixEngine::Map CTavrixEngine::ControllerMap(CTavrixEngineMan& manager) {
  Map map;
  // c is copied into its wrapper first, then moved into the entry; on a duplicate index emplace
  // keeps the earlier entry.
  for (Ref<CTavrixController>& c : manager.Controllers()) {
    const int32_t index = c->index();
    Ref<IDispatch> object = TavrixControllerObject::Create(c);
    map.emplace(index, Entry{std::move(c), std::move(object)});
  }
  return map;
}

Ref<IDispatch> CTavrixEngine::Create() {
  Ref<CTavrixEngine> object = MakeRef<CTavrixEngine>(*CTavrixEngineMan::GetInstance());
  return Ref<IDispatch>(static_cast<IDispatch*>(static_cast<ITavrixEngine*>(object.get())));
}

// The comma expression takes the manager reference before the member is bound. byName_ reads
// controllers_, and members are initialized in their declaration order, so controllers_ must be
// declared before byName_.
CTavrixEngine::CTavrixEngine(CTavrixEngineMan& manager)
    : manager_((manager.AddRef(), manager)),
      controllers_(ControllerMap(manager)),
      byName_(ByName(controllers_)) {}

CTavrixEngine::~CTavrixEngine() {
  // May end the engine (a local server's last client).
  if (!released_.exchange(true)) manager_.Release();
}

HRESULT CTavrixEngine::get__NewEnum(Ref<IUnknown>* out) {
  if (out == nullptr) return E_POINTER;
  std::vector<Variant> values;
  values.reserve(controllers_.size());
  for (const auto& [index, entry] : controllers_) values.push_back(Variant::Dispatch(entry.object));
  Ref<VariantEnumerator> enumerator = VariantEnumerator::Create(std::move(values));
  *out = Ref<IUnknown>(static_cast<IUnknown*>(static_cast<IEnumVARIANT*>(enumerator.get())));
  return S_OK;
}

HRESULT CTavrixEngine::Controller(const Variant& index, Ref<IDispatch>* out) {
  if (out == nullptr) return E_POINTER;
  const Variant& key = index.Deref();
  const Entry* found = nullptr;
  if (key.vt() == VT_I2 || key.vt() == VT_I4) {
    // An integer key is matched against the controller's own index, not a position in the list.
    const auto it = controllers_.find(key.vt() == VT_I2 ? key.i2() : key.i4());
    if (it != controllers_.end()) found = &it->second;
  } else if (key.vt() == VT_BSTR) {
    // An empty name is the workspace's default controller.
    const auto it = byName_.find(key.text().empty() ? manager_.workspace().m_strDefCtrlName
                                                    : key.text());
    if (it != byName_.end()) found = it->second;
  }
  if (found == nullptr) return E_INVALIDARG;
  *out = found->object;
  return S_OK;
}

HRESULT CTavrixEngine::Start() {
  bool other = false;
  // Every controller is started even after one fails, and any result other than S_OK, S_FALSE
  // included, turns the whole into S_FALSE.
  for (const auto& [index, entry] : controllers_) other |= entry.controller->Start() != S_OK;
  return other ? S_FALSE : S_OK;
}

HRESULT CTavrixEngine::Stop() {
  bool other = false;
  for (const auto& [index, entry] : controllers_) other |= entry.controller->Stop() != S_OK;
  return other ? S_FALSE : S_OK;
}

HRESULT CTavrixEngine::Snapshot() {
  // An engine with no controllers returns S_FALSE. Otherwise the result is the last controller's,
  // and the first failure stops the loop, leaving later controllers without a snapshot.
  HRESULT hr = S_FALSE;
  for (const auto& [index, entry] : controllers_) {
    hr = ControllerSnapshot(*entry.controller);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

HRESULT CTavrixEngine::Execute(const std::string& command, Variant* out) {
  if (out == nullptr) return E_POINTER;
  // Commands from this object run with the internal application's permissions.
  return manager_.Execute(ApplicationPermissions::kInternalApplication, command, out);
}

HRESULT CTavrixEngine::get_TavrixHistory(Ref<IDispatch>* out) {
  if (out == nullptr) return E_POINTER;
  Ref<IDispatch> history = manager_.services().history->HistoryObject();
  // A missing history object is logged as E_FAIL but reported to the client as E_ACCESSDENIED.
  if (!history) {
    LogResult(E_FAIL, 3, "CTavrixEngineMan::GetTavrixHistory : ITavrixHistory is NULL.\n");
    return E_ACCESSDENIED;
  }
  *out = std::move(history);
  return S_OK;
}

HRESULT CTavrixEngine::get_ControllerNames(Variant* out) {
  if (out == nullptr) return E_POINTER;
  std::vector<Variant> names;
  // Names come from the manager's current controllers, not from the snapshot taken at
  // construction.
  for (const Ref<CTavrixController>& c : manager_.Controllers()) {
    names.push_back(Variant::Text(c->name()));
  }
  const LCID lcid = manager_.Lcid();
  // Sorted with VarCmp in the manager's locale; stable_sort keeps names that compare equal under
  // that locale in the manager's order.
  std::stable_sort(names.begin(), names.end(), [lcid](const Variant& a, const Variant& b) {
    return VarCmp(a, b, lcid) == VARCMP_LT;
  });
  *out = VariantArrayOf(names);
  return S_OK;
}

HRESULT CTavrixEngine::get_Count(int32_t* out) {
  // The count is that of the snapshot taken at construction.
  if (out == nullptr) return E_POINTER;
  *out = static_cast<int32_t>(controllers_.size());
  return S_OK;
}

HRESULT EngineObjectFactory::Create(CTavrixEngineMan& manager, Ref<IUnknown>* out) {
  if (out == nullptr) return E_POINTER;
  Ref<CTavrixEngine> object = MakeRef<CTavrixEngine>(manager);
  // The manager gives this object's reference back itself.
  object->ForgetManagerReference();
  *out = Ref<IUnknown>(static_cast<IUnknown*>(static_cast<ITavrixEngine*>(object.get())));
  return S_OK;
}

}  // namespace tavrix
