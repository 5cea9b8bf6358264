/*
 * Keeps one session's objects in a mutex-guarded ordered map from handle to object plus an
 * optional event subscription, and each method holds the lock for its whole body. Handles come
 * from a counter that only rises. Remove, TakeAdvise and Close move what they take into
 * caller-owned variables, so releasing happens in the caller after the lock is gone. Close sets a
 * flag that only Add checks; the other methods just see an empty map.
 */
#include "remote/session/handle_table.h"

#include <utility>

namespace tavrix::remote {

HRESULT HandleTable::Add(Ref<IDispatch> object, int64_t* handle) {
  MutexLock hold(&lock_);
  if (closed_) return E_UNEXPECTED;
  // The limit counts live entries, so a Remove frees a slot again; with a limit of 0 every Add
  // fails with E_OUTOFMEMORY.
  if (entries_.size() >= limit_) return E_OUTOFMEMORY;
  // Incremented before use, so the first handle is 1 and a removed handle's number is never issued
  // again.
  const int64_t h = ++lastHandle_;
  entries_.emplace(h, Entry{std::move(object), {}});
  *handle = h;
  return S_OK;
}

HRESULT HandleTable::Find(int64_t handle, Ref<IDispatch>* out) const {
  MutexLock hold(&lock_);
  const auto it = entries_.find(handle);
  if (it == entries_.end()) return E_HANDLE;
  *out = it->second.object;
  return S_OK;
}

HRESULT HandleTable::Remove(int64_t handle, Ref<IDispatch>* object, Advise* advise) {
  MutexLock hold(&lock_);
  const auto it = entries_.find(handle);
  if (it == entries_.end()) return E_HANDLE;
  *object = std::move(it->second.object);
  *advise = std::move(it->second.advise);
  entries_.erase(it);
  return S_OK;
}

HRESULT HandleTable::AdviseOf(int64_t handle, uint32_t* cookie) const {
  MutexLock hold(&lock_);
  const auto it = entries_.find(handle);
  if (it == entries_.end()) return E_HANDLE;
  if (!it->second.advise) return S_FALSE;
  *cookie = it->second.advise.subscription->cookie();
  return S_OK;
}

HRESULT HandleTable::SetAdvise(int64_t handle, Advise advise, uint32_t* existing) {
  MutexLock hold(&lock_);
  const auto it = entries_.find(handle);
  if (it == entries_.end()) return E_HANDLE;
  // The first advise wins: a second one is refused, and the caller learns the cookie of the one
  // already kept.
  if (it->second.advise) {
    *existing = it->second.advise.subscription->cookie();
    return S_FALSE;  // `advise` goes back to the caller's scope, no lock held
  }
  it->second.advise = std::move(advise);
  return S_OK;
}

HRESULT HandleTable::TakeAdvise(int64_t handle, Advise* out) {
  MutexLock hold(&lock_);
  const auto it = entries_.find(handle);
  if (it == entries_.end()) return E_HANDLE;
  if (!it->second.advise) return CONNECT_E_NOCONNECTION;
  *out = std::move(it->second.advise);
  return S_OK;
}

HandleTable::Contents HandleTable::Close() {
  // Declared before the lock guard, so it outlives the guard.
  Contents out;
  MutexLock hold(&lock_);
  closed_ = true;
  // Objects and subscriptions are moved into `out`, so the caller, not this locked loop, is the
  // one that ends them.
  for (auto& [handle, entry] : entries_) {
    out.objects.push_back(std::move(entry.object));
    if (entry.advise) out.advises.push_back(std::move(entry.advise));
  }
  entries_.clear();
  return out;
}

size_t HandleTable::size() const {
  MutexLock hold(&lock_);
  return entries_.size();
}

}  // namespace tavrix::remote
