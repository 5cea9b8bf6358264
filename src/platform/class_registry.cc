/*
 * Keeps a process-wide map from ProgID to factory, guarded by lock_. Registering a ProgID again
 * replaces its factory. Create copies the factory while holding the lock and calls it after the
 * lock is released.
 */
#include "platform/class_registry.h"

#include <algorithm>

namespace tavrix {

ClassRegistry& ClassRegistry::Instance() {
  static ClassRegistry* registry = new ClassRegistry();  // lives to process end
  return *registry;
}

void ClassRegistry::Register(std::string_view progId, Factory factory) {
  MutexLock lock(&lock_);
  classes_.insert_or_assign(std::string(progId), std::move(factory));
}

void ClassRegistry::Unregister(std::string_view progId) {
  MutexLock lock(&lock_);
  auto it = classes_.find(std::string(progId));
  if (it != classes_.end()) classes_.erase(it);
}

bool ClassRegistry::IsRegistered(std::string_view progId) const {
  MutexLock lock(&lock_);
  return classes_.find(std::string(progId)) != classes_.end();
}

std::vector<std::string> ClassRegistry::ProgIds() const {
  std::vector<std::string> names;
  {
    MutexLock lock(&lock_);
    names.reserve(classes_.size());
    for (const auto& entry : classes_) names.push_back(entry.first);
  }
  // The names are sorted without regard to case after the lock has been released.
  std::sort(names.begin(), names.end(), NoCaseLess());
  return names;
}

HRESULT ClassRegistry::Create(std::string_view progId, Ref<IDispatch>* out) const {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  Factory factory;
  {
    MutexLock lock(&lock_);
    auto it = classes_.find(std::string(progId));
    if (it == classes_.end()) return REGDB_E_CLASSNOTREG;
    // The copy lets the factory run without the lock held, so the factory itself can call the
    // registry.
    factory = it->second;
  }
  Ref<IDispatch> object;
  const HRESULT hr = factory(&object);
  if (FAILED(hr)) return hr;
  // A factory that succeeds but produces no object gives E_UNEXPECTED; on any failure, *out stays
  // null.
  if (!object) return E_UNEXPECTED;
  *out = std::move(object);
  return S_OK;
}

}  // namespace tavrix
