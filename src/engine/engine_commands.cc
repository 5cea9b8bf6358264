// The engine commands: recognising a command text, the refusal rule, the
// permission test, and the commands that act on the manager and re-read the
// project into running controllers. "GetItemValues" is engine_item_values.cc.
#include "engine/engine_commands.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <new>
#include <utility>

#include "config/project_reader.h"
#include "config/value_kinds.h"
#include "engine/engine_man.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/text.h"

namespace tavrix {

namespace {

// A command recognised only when the whole text equals `text` exactly, letter case included; it
// never carries arguments.
struct WholeCommand {
  std::string_view text;
  EngineCommandKind kind;
};

constexpr WholeCommand kWholeCommands[] = {
    {"GetCurrentTime", EngineCommandKind::kGetCurrentTime},
    {"Dispose", EngineCommandKind::kDispose},
    {"ResetPerformanceData", EngineCommandKind::kResetPerformanceData},
    {"StartService", EngineCommandKind::kStartService},
};

// Stands for "no upper limit": no vector can reach this size, so the maxFields test never refuses
// a command that uses it.
constexpr size_t kAnyCount = std::numeric_limits<size_t>::max();

// minFields and maxFields count the command's own name too, so "SetApplicationPermission,App,3"
// has 3 fields and fits its range of 3 to 3.
struct FieldCommand {
  std::string_view name;
  EngineCommandKind kind;
  size_t minFields;  // the name included
  size_t maxFields;
};

constexpr FieldCommand kFieldCommands[] = {
    {"SetApplicationPermission", EngineCommandKind::kSetApplicationPermission, 3, 3},
    {"ReloadTrigger", EngineCommandKind::kReloadTrigger, 3, kAnyCount},
    {"GetItemValues", EngineCommandKind::kGetItemValues, 2, kAnyCount},
    {"UpdateController", EngineCommandKind::kUpdateController, 3, kAnyCount},
    {"ReconnectController", EngineCommandKind::kReconnectController, 3, kAnyCount},
};

// The controller names of a re-read: every field after the path.
std::vector<std::string> ControllerNames(const std::vector<std::string>& arguments) {
  // arguments[0] is the path. Each command that uses this needs at least 3 fields, so at least one
  // name remains: "UpdateController,p,A,B" gives {"A", "B"}.
  return std::vector<std::string>(arguments.begin() + 1, arguments.end());
}

}  // namespace

// For "a,,b" the separators are found at 1 and 2, giving "a", "" and "b". The last field is taken
// when find returns npos, because substr(0, npos) keeps the whole rest.
std::vector<std::string> SplitFields(std::string_view text, char separator) {
  std::vector<std::string> fields;
  for (;;) {
    const size_t at = text.find(separator);
    fields.emplace_back(text.substr(0, at));
    if (at == std::string_view::npos) return fields;
    text.remove_prefix(at + 1);
  }
}

EngineCommand ParseEngineCommand(std::string_view text) {
  for (const WholeCommand& command : kWholeCommands) {
    // The comparison is exact, so "dispose" misses here. Split at commas, it then matches no field
    // command either, and it is refused.
    if (text == command.text) return {command.kind, {}};
  }
  std::vector<std::string> fields = SplitFields(text, ',');
  for (const FieldCommand& command : kFieldCommands) {
    // fields is never empty, because SplitFields returns at least one field, so front() is valid
    // even for an empty text.
    if (!EqualsNoCase(fields.front(), command.name)) continue;
    // A recognised name with the wrong field count returns kNone at once; later table entries are
    // not tried.
    if (fields.size() < command.minFields || fields.size() > command.maxFields) return {};
    // Dropping the name makes arguments[0] the first field after it, which is how Execute indexes
    // the arguments.
    fields.erase(fields.begin());
    return {command.kind, std::move(fields)};
  }
  return {};
}

// --- The manager's commands -------------------------------------------------------

HRESULT CTavrixEngineMan::Execute(std::string_view application, std::string_view command,
                                  Variant* out) {
  // The output is cleared first, so every refusal and failure leaves an empty Variant behind.
  if (out != nullptr) *out = Variant();
  // Commands run only on a versioned project and only for the internal application. An empty text
  // is refused before parsing.
  if (!IsVersionedProject() || !ApplicationPermissions::IsInternal(application) ||
      command.empty()) {
    return E_FAIL;
  }
  try {
    const EngineCommand parsed = ParseEngineCommand(command);
    const std::vector<std::string>& arguments = parsed.arguments;
    switch (parsed.kind) {
      case EngineCommandKind::kNone:
        return E_FAIL;
      case EngineCommandKind::kGetCurrentTime:
        if (out == nullptr) return E_POINTER;
        *out = Variant::UI4(SystemClock().TickCount());
        return S_OK;
      case EngineCommandKind::kDispose:
        return Dispose();
      case EngineCommandKind::kResetPerformanceData:
        return ResetPerformanceData();
      case EngineCommandKind::kStartService:
        // Sets the same event that SetWorkspaceInfo sets when the reader delivers the workspace.
        settingsReceived_.Set();
        return S_OK;
      case EngineCommandKind::kSetApplicationPermission:
        // A mask that is not a whole decimal number stores 0.
        permissions_.Set(arguments[0], static_cast<uint32_t>(ReadStrictNumber(arguments[1])));
        return S_OK;
      case EngineCommandKind::kReloadTrigger:
        return ReloadTriggers(arguments[0], ControllerNames(arguments));
      case EngineCommandKind::kGetItemValues:
        // Receives every field after the name, and each field is answered as a separate request.
        return GetItemValues(application, arguments, out);
      case EngineCommandKind::kUpdateController:
        return UpdateControllers(arguments[0], ControllerNames(arguments));
      case EngineCommandKind::kReconnectController:
        return ReconnectControllers(arguments[0], ControllerNames(arguments));
    }
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  // Reached only if parsed.kind holds a value that is none of the enumerators.
  return E_FAIL;
}

bool CTavrixEngineMan::IsPermitted(std::string_view application, std::string_view controller,
                                   std::string_view item) {
  if (ApplicationPermissions::IsInternal(application)) return true;
  // A controller name that is not found passes null, and Allows refuses null for any application
  // that is not internal.
  const Ref<CTavrixController> found = FindController(controller);
  return permissions_.Allows(application, found.get(), item);
}

HRESULT CTavrixEngineMan::Dispose() {
  // A terminate that has begun deactivates by itself; not waiting for it here
  // keeps a plug-in's thread from holding up a terminate that waits for the
  // plug-in.
  if (terminating_.load()) return S_OK;
  // A start still running finishes first: the deactivation joins the
  // activation thread the start makes.
  MutexLock lock(&terminateLock_);
  Deactivate();
  return S_OK;
}

HRESULT CTavrixEngineMan::ResetPerformanceData() {
  // Every controller is reset even after a failure. The first failing result is returned, and S_OK
  // when all succeed or there are no controllers.
  HRESULT first = S_OK;
  for (const Ref<CTavrixController>& c : Controllers()) {
    const HRESULT hr = c->ResetPerformanceData();
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

HRESULT CTavrixEngineMan::ReloadTriggers(std::string_view path,
                                         const std::vector<std::string>& names) {
  // memberLock_ serialises reloads, updates and reconnects, and terminating_ is checked while it
  // is held.
  MutexLock lock(&memberLock_);
  // The controllers are being released.
  if (terminating_.load()) return E_FAIL;
  HRESULT hr;
  int32_t matched = 0;
  try {
    CTavrixReader reader(names, ReaderMode::kReloadTrigger,
                         {.dataReaderPath = settings().dataReaderPath});
    hr = reader.parse(path, consumer_.get());
    // A matched count of 0 is logged and returned as E_FAIL, whatever parse returned.
    matched = reader.MatchedCount();
  } catch (...) {
    // A throw returns at once, without the not-found log.
    return E_FAIL;
  }
  if (matched == 0) {
    LogResult(E_FAIL, 3, "TavrixEngine : Reload controller is not found.\n");
    return E_FAIL;
  }
  return hr;
}

HRESULT CTavrixEngineMan::UpdateControllers(std::string_view path,
                                            const std::vector<std::string>& names) {
  MutexLock lock(&memberLock_);
  if (terminating_.load()) return E_FAIL;
  Log(0, "TavrixEngineMan : UpdateControllers start.\n");
  const HRESULT hr = ReadForUpdate(path, names, ReaderMode::kUpdateControllers);
  Log(0, "TavrixEngineMan : UpdateControllers end.\n");
  // Under memberLock_: the terminate ends the external trigger bridge only
  // after its deactivation, which waits for this lock.
  StartAutoRewrite();
  return hr;
}

HRESULT CTavrixEngineMan::ReconnectControllers(std::string_view path,
                                               const std::vector<std::string>& names) {
  MutexLock lock(&memberLock_);
  if (terminating_.load()) return E_FAIL;
  Log(0, "TavrixEngineMan : ReconnectControllers start.\n");
  const HRESULT hr = ReadForUpdate(path, names, ReaderMode::kReconnectControllers);
  StartAutoRewrite();
  Log(0, "TavrixEngineMan : ReconnectControllers end.\n");
  return hr;
}

HRESULT CTavrixEngineMan::ReadForUpdate(std::string_view path,
                                        const std::vector<std::string>& names, ReaderMode mode) {
  {
    // updated_ is engaged before the parse so that OnControllerUpdated records the names of
    // controllers as they update. Outside this window updated_ is empty and nothing is recorded.
    MutexLock lock(&updatedLock_);
    updated_.emplace();
  }
  HRESULT hr;
  try {
    CTavrixReader reader(names, mode, {.dataReaderPath = settings().dataReaderPath});
    hr = reader.parse(path, consumer_.get());
  } catch (...) {
    // A throw still falls through to the block below, so the collection window is always closed.
    hr = E_FAIL;
  }
  std::vector<std::string> updated;
  {
    MutexLock lock(&updatedLock_);
    // Moving the names out and resetting updated_ in one locked step closes the window, and later
    // notifications are dropped.
    updated = std::move(*updated_);
    updated_.reset();
  }
  // Names are matched without regard to case. Each requested name with no record is logged at
  // level 2, but the result is still the parse's.
  for (const std::string& name : names) {
    const bool done = std::any_of(updated.begin(), updated.end(), [&name](const std::string& u) {
      return EqualsNoCase(u, name);
    });
    if (!done) Log(2, "TavrixEngineMan : Controller [%ls] is not updated.\n", name);
  }
  return hr;
}

void CTavrixEngineMan::FinishReconnect(CTavrixController& controller) {
  // started is decided under controllersLock_, by identity against started_, and the lock is let
  // go before the controller call. A started controller on an engine that is not deactivated is
  // reloaded; any other controller gets _DoUpdate.
  bool started;
  {
    MutexLock lock(&controllersLock_);
    started = std::any_of(started_.begin(), started_.end(),
                          [&controller](const Ref<CTavrixController>& c) {
                            return c.get() == &controller;
                          });
  }
  // deactivated_ changes only under memberLock_, which the caller holds.
  if (started && !deactivated_.load()) {
    (void)controller._DoReload();
  } else {
    (void)controller._DoUpdate();
  }
}

}  // namespace tavrix
