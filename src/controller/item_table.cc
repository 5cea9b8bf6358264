/*
 * Keeps items in a vector of slots indexed by sampling order, plus a case-insensitive set of
 * pointers into those slots for lookup by name. count_ counts the filled slots, firstFree_ is the
 * lowest slot that is neither filled nor reserved, and reserved_ lists the indexes held by
 * Reserve. Each call that changes the slots ends by moving firstFree_, and Unreserve and Remove
 * also trim empty slots from the end.
 */
#include "controller/item_table.h"

#include <algorithm>
#include <utility>

namespace tavrix {

void ItemTable::Add(int32_t index, Ref<CTavrixItem> item) {
  const auto at = static_cast<size_t>(index);
  if (at >= slots_.size()) slots_.resize(at + 1);
  byName_.insert(item.get());
  slots_[at] = std::move(item);
  ++count_;
  // The index may come from Reserve, so its hold ends once the item sits in the slot.
  std::erase(reserved_, index);
  FindFirstFree();
}

int32_t ItemTable::Reserve() {
  const size_t at = firstFree_;
  // Growing the vector gives a reserved index a real slot, which TrimEnd will not drop while it is
  // held. Example: slots [x, empty, y] with firstFree_ 1 reserve index 1, and firstFree_ moves on
  // to 3.
  if (at >= slots_.size()) slots_.resize(at + 1);
  reserved_.push_back(static_cast<int32_t>(at));
  FindFirstFree();
  return static_cast<int32_t>(at);
}

void ItemTable::Unreserve(int32_t index) {
  // An index that is not reserved leaves the table as it was.
  if (std::erase(reserved_, index) == 0) return;
  firstFree_ = std::min(firstFree_, static_cast<size_t>(index));
  FindFirstFree();
  TrimEnd();
}

Ref<CTavrixItem> ItemTable::Remove(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= slots_.size()) return nullptr;
  Ref<CTavrixItem> item = std::move(slots_[static_cast<size_t>(index)]);
  if (!item) return nullptr;
  --count_;
  const auto named = byName_.find(item.get());
  // Pointer equality: only the item that owns the name entry gives it up. The removed item's slot
  // is already empty, so the scan below can only find another item. Example: "a" at 0 and "A" at
  // 3; removing 0 makes 3 the one found.
  if (named != byName_.end() && *named == item.get()) {
    byName_.erase(named);
    // An item placed under a name already taken becomes the one found.
    for (const Ref<CTavrixItem>& other : slots_) {
      if (other && EqualsNoCase(other->name(), item->name())) {
        byName_.insert(other.get());
        break;
      }
    }
  }
  firstFree_ = std::min(firstFree_, static_cast<size_t>(index));
  FindFirstFree();
  TrimEnd();
  return item;
}

bool ItemTable::IsReserved(size_t index) const {
  return std::find(reserved_.begin(), reserved_.end(), static_cast<int32_t>(index)) !=
         reserved_.end();
}

void ItemTable::FindFirstFree() {
  while (firstFree_ < slots_.size() && (slots_[firstFree_] || IsReserved(firstFree_))) {
    ++firstFree_;
  }
}

void ItemTable::TrimEnd() {
  while (!slots_.empty() && !slots_.back() && !IsReserved(slots_.size() - 1)) slots_.pop_back();
  // Keeps firstFree_ from pointing past a trimmed end.
  firstFree_ = std::min(firstFree_, slots_.size());
}

Ref<CTavrixItem> ItemTable::Find(std::string_view name) const {
  const auto it = byName_.find(name);
  // The set holds const pointers, and the returned reference needs a mutable one.
  return it == byName_.end() ? Ref<CTavrixItem>() : Ref<CTavrixItem>(const_cast<CTavrixItem*>(*it));
}

void ItemTable::Clear(std::vector<Ref<CTavrixItem>>* released) {
  byName_.clear();
  for (Ref<CTavrixItem>& item : slots_) {
    if (item) released->push_back(std::move(item));
  }
  slots_.clear();
  reserved_.clear();
  count_ = 0;
  firstFree_ = 0;
}

}  // namespace tavrix
