/*
 * Keeps a case-insensitive table from application name to a 32-bit mask, and tests an application
 * against a controller's mask and an item's mask. Set and Mask touch the table only under lock_.
 * Allows gets the mask through Mask, so lock_ is already released when the controller's items lock
 * is taken for the item lookup.
 */
#include "engine/application_permissions.h"

#include "controller/controller.h"
#include "item/item.h"

namespace tavrix {

namespace {

// Masks are configured as signed 32-bit numbers; only their bits count.
uint32_t Bits(int32_t mask) { return static_cast<uint32_t>(mask); }

}  // namespace

bool ApplicationPermissions::IsInternal(std::string_view application) {
  return EqualsNoCase(application, kInternalApplication);
}

void ApplicationPermissions::Set(std::string_view application, uint32_t mask) {
  MutexLock lock(&lock_);
  auto it = masks_.find(application);
  if (it != masks_.end()) {
    it->second = mask;
  } else {
    masks_.emplace(std::string(application), mask);
  }
}

uint32_t ApplicationPermissions::Mask(std::string_view application) const {
  MutexLock lock(&lock_);
  auto it = masks_.find(application);
  return it == masks_.end() ? 0 : it->second;
}

bool ApplicationPermissions::Allows(std::string_view application, CTavrixController* controller,
                                    std::string_view item) const {
  if (IsInternal(application)) return true;
  const uint32_t mask = Mask(application);
  // An application with no stored mask gets 0 from Mask, so it fails this shared-bit test for
  // every controller.
  if (controller == nullptr || (Bits(controller->settings()->m_AccessibleApplication) & mask) == 0) {
    return false;
  }
  if (item.empty()) return true;
  RecursiveMutexLock items(&controller->itemsLock());
  const Ref<CTavrixItem> found = controller->FindItem(item);
  return found && (Bits(found->settings().m_AccessibleApplication) & mask) != 0;
}

}  // namespace tavrix
