// The classes of this process that can be created by ProgID: the script
// language's CreateObject (in scripts allowed to create objects) and, later,
// remote clients create objects only through this table. Whoever provides a
// class registers it at start-up: the automation library its TavrixEngine and
// TavrixMessage, the script object library Scripting.Dictionary, RegExp, the
// file system, ADODB and WScript.Shell objects.
//
// ProgIDs are compared without regard to letter case. The table may be read
// and changed from any thread; a factory runs outside the table's lock, so it
// may itself create objects through the registry.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/mutex.h"
#include "platform/ref.h"
#include "platform/result.h"
#include "platform/text.h"
#include "platform/unknown.h"

namespace tavrix {

class ClassRegistry {
 public:
  // Makes one new object; a failure is returned as it is.
  using Factory = std::function<HRESULT(Ref<IDispatch>* out)>;

  static ClassRegistry& Instance();

  // Registers `factory` under `progId`, replacing an earlier one of that name.
  void Register(std::string_view progId, Factory factory) EXCLUDES(lock_);
  void Unregister(std::string_view progId) EXCLUDES(lock_);
  bool IsRegistered(std::string_view progId) const EXCLUDES(lock_);
  // The registered ProgIDs, sorted without regard to case.
  std::vector<std::string> ProgIds() const EXCLUDES(lock_);

  // A new object of the class: S_OK with *out set, REGDB_E_CLASSNOTREG for a
  // ProgID nobody registered, E_POINTER without out, or the factory's failure
  // (then *out is left null). A factory that succeeds without an object is
  // reported as E_UNEXPECTED.
  HRESULT Create(std::string_view progId, Ref<IDispatch>* out) const EXCLUDES(lock_);

 private:
  ClassRegistry() = default;

  mutable Mutex lock_;
  std::unordered_map<std::string, Factory, NoCaseHash, NoCaseEqual> classes_ GUARDED_BY(lock_);
};

}  // namespace tavrix
