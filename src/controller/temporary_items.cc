/*
 * Keeps temporary items in two maps, one by case-insensitive name and one by negative index, under
 * a single leaf lock. Lookups copy an item reference out under that lock and touch the item's
 * value only after letting it go. The atomic lastIndex_ counts down across Recreate and
 * ReleaseAll, so each new item gets an index never used before. Configure must enable the set
 * before GetTemporaryItem will make or hand out items.
 */
#include "controller/temporary_items.h"

#include <utility>

namespace tavrix {

std::string_view TemporaryItems::WithoutStar(std::string_view name) {
  if (!name.empty() && name.front() == '*') name.remove_prefix(1);
  return name;
}

void TemporaryItems::Configure(std::string controllerName, bool enabled) {
  MutexLock lock(&lock_);
  controllerName_ = std::move(controllerName);
  enabled_ = enabled;
}

Ref<CTavrixTemporaryItem> TemporaryItems::AddLocked(std::string_view name) {
  // fetch_sub returns the old value. The first creation turns 0 into -1, the next -1 into -2.
  const int32_t index = lastIndex_.fetch_sub(1, std::memory_order_relaxed) - 1;
  auto item = MakeRef<CTavrixTemporaryItem>(controllerName_, name, index);
  byName_.emplace(std::string(name), item);
  byIndex_.emplace(index, item);
  return item;
}

void TemporaryItems::Recreate(const std::vector<std::string>& names) {
  // The old maps are declared before the lock, so they go after it is let
  // go: a value's last reference may be an object's.
  NameMap oldByName;
  IndexMap oldByIndex;
  MutexLock lock(&lock_);
  oldByName.swap(byName_);
  oldByIndex.swap(byIndex_);
  for (const std::string& name : names) {
    // The name map ignores letter case, so "Level" after "level" is skipped and the first item is
    // kept.
    if (name.empty() || byName_.contains(name)) continue;
    (void)AddLocked(name);
  }
}

void TemporaryItems::ReleaseAll() {
  NameMap oldByName;
  IndexMap oldByIndex;
  // The locals are destroyed after the lock guard, so items are released with lock_ already let
  // go.
  MutexLock lock(&lock_);
  oldByName.swap(byName_);
  oldByIndex.swap(byIndex_);
}

bool TemporaryItems::Exists(std::string_view name) const {
  MutexLock lock(&lock_);
  return byName_.contains(WithoutStar(name));
}

Ref<CTavrixTemporaryItem> TemporaryItems::FindForValue(std::string_view name) const {
  MutexLock lock(&lock_);
  // Only a name Exists() knows; then the name exactly as declared, so "*a"
  // never reaches the value of a.
  if (!byName_.contains(WithoutStar(name))) return {};
  auto it = byName_.find(name);
  return it == byName_.end() ? Ref<CTavrixTemporaryItem>() : it->second;
}

HRESULT TemporaryItems::GetValue(std::string_view name, Variant* out) const {
  if (out == nullptr) return E_POINTER;
  const Ref<CTavrixTemporaryItem> item = FindForValue(name);
  if (!item) return E_INVALIDARG;
  // FindForValue has let lock_ go by now, so the item's value lock is never held together with it.
  return item->get_Value(out);
}

HRESULT TemporaryItems::SetValue(std::string_view name, const Variant& value) {
  const Ref<CTavrixTemporaryItem> item = FindForValue(name);
  if (!item) return E_INVALIDARG;
  // Deref stores the value a by-reference argument points to, not the reference itself.
  item->StoreValue(value.Deref());
  return S_OK;
}

int32_t TemporaryItems::IndexOf(std::string_view name) const {
  MutexLock lock(&lock_);
  auto it = byName_.find(WithoutStar(name));
  // 0 is a safe "none" because every real index is negative.
  return it == byName_.end() ? 0 : it->second->index();
}

size_t TemporaryItems::size() const {
  MutexLock lock(&lock_);
  return byName_.size();
}

std::vector<Ref<CTavrixTemporaryItem>> TemporaryItems::All() const {
  MutexLock lock(&lock_);
  std::vector<Ref<CTavrixTemporaryItem>> items;
  items.reserve(byIndex_.size());
  // The index map runs from the lowest index up; -1 is the first made.
  for (auto it = byIndex_.rbegin(); it != byIndex_.rend(); ++it) items.push_back(it->second);
  return items;
}

HRESULT TemporaryItems::GetTemporaryItem(std::string_view name, bool create,
                                         Ref<CTavrixTemporaryItem>* out) {
  if (out == nullptr) return E_POINTER;
  // Every failing path, E_NOTIMPL included, leaves *out null.
  out->reset();
  MutexLock lock(&lock_);
  // Checked before the lookup, so a disabled set answers E_NOTIMPL even for a name it holds.
  if (!enabled_) return E_NOTIMPL;
  // Unlike Exists and IndexOf, the name is matched as given; a leading "*" is not stripped.
  if (auto it = byName_.find(name); it != byName_.end()) {
    *out = it->second;
    return S_OK;
  }
  if (!create || name.empty()) return E_INVALIDARG;
  *out = AddLocked(name);
  return S_OK;
}

HRESULT TemporaryItems::ItemByIndex(int32_t index, Ref<CTavrixTemporaryItem>* out) const {
  if (out == nullptr) return E_POINTER;
  out->reset();
  MutexLock lock(&lock_);
  auto it = byIndex_.find(index);
  if (it == byIndex_.end()) return E_INVALIDARG;
  *out = it->second;
  return S_OK;
}

}  // namespace tavrix
