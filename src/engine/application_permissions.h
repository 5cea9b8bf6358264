// The application permissions of the engine: which outside applications (the
// external trigger plug-in's callers, message-server clients) may use which
// controllers and items.
//
// Every application has a 32-bit mask, 0 until "SetApplicationPermission"
// stores one; every controller and item carries the mask of the
// applications allowed to use it (`m_AccessibleApplication` of their
// settings). An application may use a controller, or an item of it, when the
// masks share a bit. The internal application (the engine object's own
// commands) may use everything.
//
//   permissions.Set("Reporter", 0x2);
//   bool ok = permissions.Allows("Reporter", controller.get(), "Level");
//
// Thread-safe. lock_ (the engine's "permission lock") guards the table only
// and is a leaf: Allows copies the application's mask under it and lets it go
// before it looks at the controller.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/mutex.h"
#include "platform/text.h"

namespace tavrix {

class CTavrixController;

class ApplicationPermissions {
 public:
  // The name the engine object's commands run under (21 characters).
  static constexpr std::string_view kInternalApplication = "_Q7PLM3@K_@ZR4V1W@X8Y";

  // Whether `application` names the internal application (without regard to
  // letter case).
  static bool IsInternal(std::string_view application);

  ApplicationPermissions() = default;
  ApplicationPermissions(const ApplicationPermissions&) = delete;
  ApplicationPermissions& operator=(const ApplicationPermissions&) = delete;

  // Stores `mask` for `application` (names compared without regard to letter
  // case), replacing an earlier one. Entries are never removed.
  void Set(std::string_view application, uint32_t mask) EXCLUDES(lock_);
  // The mask of `application`; 0 when none was stored.
  uint32_t Mask(std::string_view application) const EXCLUDES(lock_);

  // The permission test. The internal application passes. Any other one needs
  // `controller` (null: no such controller) whose mask shares a bit with the
  // application's and, when `item` is not empty, an item of that name in
  // `controller` whose mask shares one too. The item is looked up and its
  // mask read under the controller's items lock (an update replaces item
  // settings under it), so the caller must hold no lock of any controller.
  bool Allows(std::string_view application, CTavrixController* controller,
              std::string_view item) const EXCLUDES(lock_);

 private:
  mutable Mutex lock_;  // the permission lock: guards masks_ (a leaf)
  std::map<std::string, uint32_t, NoCaseLess> masks_ GUARDED_BY(lock_);
};

}  // namespace tavrix
