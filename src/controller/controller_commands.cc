// The keyword table of the controller's command channel and the commands
// small enough to live beside it.
#include "controller/controller_commands.h"

#include <atomic>
#include <new>
#include <string_view>
#include <vector>

#include "controller/backup_folder.h"
#include "controller/controller_dump.h"
#include "controller/controller_performance_output.h"
#include "controller/controller_zelt_command.h"
#include "platform/convert.h"
#include "platform/log.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace tavrix {

namespace {

// Process-wide. Only EnterTestMode sets it and only the test hook clears it.
std::atomic<bool> g_testMode{false};

// The code "$TVX_ENTER_TEST_MODE$" must be given (compared with case).
constexpr std::string_view kTestModeAccessCode = "Gm?w#rTq8~";

using Handler = HRESULT (*)(CTavrixController& controller, const Variant& parameter, Variant* out);

// The text a parameter holds, or null for any other value.
const std::string* TextOf(const Variant& parameter) {
  // Deref lets a text passed by reference count as text. The returned pointer points into
  // parameter and is valid only as long as parameter is.
  const Variant& given = parameter.Deref();
  return given.IsText() ? &given.text() : nullptr;
}

HRESULT ResetScanTime(CTavrixController& controller, const Variant&, Variant*) {
  controller.ResetScanTimes();
  return S_OK;
}

HRESULT ScanOneTime(CTavrixController& controller, const Variant&, Variant*) {
  // Never between a cycle's reads and its script. An update changes item
  // settings only under this lock too, so they are read safely here.
  RecursiveMutexLock sampling(&controller.samplingLock());
  HRESULT result = S_OK;
  // Sub-items are skipped. When the stop event is set, the scan ends early and returns the last
  // read's result, or S_OK if no read has run yet.
  for (const Ref<CTavrixItem>& item : controller.Items()) {
    if (item->settings().m_bSubItem) continue;
    if (controller.stopEvent().IsSet()) break;
    bool deviceRead = false;
    // The read is forced. A failing read ends the scan and its failure is returned, leaving the
    // later items unread. deviceRead is required by the call but not examined.
    result = item->ReadValue(kReadForced, &deviceRead);
    if (FAILED(result)) break;
  }
  return result;
}

HRESULT ScriptError(CTavrixController& controller, const Variant&, Variant* out) {
  return controller.ScriptErrorInfo(out);
}

HRESULT ScriptEnabled(CTavrixController& controller, const Variant& parameter, Variant*) {
  Variant on;
  // The parameter is converted to VT_BOOL with the controller's locale, so numbers and texts that
  // convert are accepted. A failed conversion is returned unchanged.
  RETURN_IF_FAILED(ChangeType(parameter.Deref(), VT_BOOL, &on, 0, controller.Lcid()));
  return controller.EnableScript(on.isTrue());
}

HRESULT BackupEnabled(CTavrixController&, const Variant&, Variant* out) {
  *out = Variant::Bool(GetBackupFolder());
  return S_OK;
}

HRESULT BackupCount(CTavrixController& controller, const Variant& parameter,
                    ITriggerRoot::BackupCountCommand command) {
  // This is the shared body of the three backup count commands: the parameter must be a non-empty
  // text, which is passed as the name to the trigger root.
  const std::string* name = TextOf(parameter);
  if (name == nullptr || name->empty()) return E_INVALIDARG;
  // A versioned project's cycle runs whole under the cycle lock.
  OptionalLock<RecursiveMutex> cycle(controller.IsVersionedProject() ? &controller.cycleLock()
                                                                     : nullptr);
  // hasRoot separates a missing trigger root (WithTriggerRoot's E_FAIL) from a failure inside
  // RunBackupCount, so that only the missing root is turned into E_INVALIDARG.
  bool hasRoot = false;
  const HRESULT hr = controller.WithTriggerRoot([&](ITriggerRoot& root) {
    hasRoot = true;
    return root.RunBackupCount(command, *name);
  });
  return hasRoot ? hr : E_INVALIDARG;
}

HRESULT InitBackupCount(CTavrixController& controller, const Variant& parameter, Variant*) {
  return BackupCount(controller, parameter, ITriggerRoot::BackupCountCommand::kInit);
}

HRESULT DecrementBackupCount(CTavrixController& controller, const Variant& parameter, Variant*) {
  return BackupCount(controller, parameter, ITriggerRoot::BackupCountCommand::kDecrement);
}

HRESULT ResetBackupCount(CTavrixController& controller, const Variant& parameter, Variant*) {
  return BackupCount(controller, parameter, ITriggerRoot::BackupCountCommand::kReset);
}

HRESULT GetPerformanceData(CTavrixController& controller, const Variant&, Variant* out) {
  return GetCycleRecords(controller, out);
}

HRESULT GetAsyncPerformanceData(CTavrixController& controller, const Variant&, Variant* out) {
  return GetAsyncRecords(controller, out);
}

HRESULT ResetPerformanceData(CTavrixController& controller, const Variant&, Variant*) {
  return controller.ResetPerformanceData();
}

HRESULT ResetItemPerformanceData(CTavrixController& controller, const Variant& parameter,
                                 Variant*) {
  const std::string* name = TextOf(parameter);
  // A non-text parameter, or a name that FindItem does not know, gives E_INVALIDARG.
  Ref<CTavrixItem> item = name ? controller.FindItem(*name) : nullptr;
  if (!item) return E_INVALIDARG;
  return controller.ResetItemPerformanceData(*item);
}

// The commands about the cycle records answer E_INVALIDARG before the first
// reset.
HRESULT CollectCompleted(CTavrixController& controller, const Variant&, Variant* out) {
  PerformanceSet::Snapshot set;
  if (!controller.PerformanceData(&set)) return E_INVALIDARG;
  *out = Variant::Bool(set.index >= static_cast<int32_t>(set.records.size()));
  return S_OK;
}

HRESULT MaxPerformanceCount(CTavrixController& controller, const Variant&, Variant* out) {
  PerformanceSet::Snapshot set;
  if (!controller.PerformanceData(&set)) return E_INVALIDARG;
  *out = Variant::UI4(static_cast<uint32_t>(set.records.size()));
  return S_OK;
}

HRESULT CurrentPerformanceIndex(CTavrixController& controller, const Variant&, Variant* out) {
  PerformanceSet::Snapshot set;
  if (!controller.PerformanceData(&set)) return E_INVALIDARG;
  *out = Variant::I4(set.index);
  return S_OK;
}

HRESULT PerformanceSetIndex(CTavrixController& controller, const Variant&, Variant* out) {
  *out = Variant::UI4(controller.PerformanceSetCounter());
  return S_OK;
}

// The names of an array of texts (or of variants that are all texts).
HRESULT NamesOf(const Variant& parameter, std::vector<std::string>* names) {
  const Variant& given = parameter.Deref();
  // Only an array of VT_BSTR or of VT_VARIANT that is not itself by reference gets past these
  // checks.
  if (!given.IsArray() || given.IsByRef()) return E_INVALIDARG;
  const SafeArray& array = given.array();
  // A text array is copied whole, replacing whatever names held.
  if (array.elementType() == VT_BSTR) {
    *names = array.texts();
    return S_OK;
  }
  if (array.elementType() != VT_VARIANT) return E_INVALIDARG;
  // names is cleared first. A non-text element stops the loop with E_INVALIDARG and leaves names
  // partly filled.
  names->clear();
  for (const Variant& element : array.variants()) {
    const Variant& name = element.Deref();
    if (!name.IsText()) return E_INVALIDARG;
    names->push_back(name.text());
  }
  return S_OK;
}

// Each name's value; unknown names and failed reads leave their element
// Empty. S_FALSE when any read failed, so one bad item among many is not
// reported as a success.
HRESULT ItemValueArray(CTavrixController& controller, const Variant& parameter, Variant* out) {
  std::vector<std::string> names;
  RETURN_IF_FAILED(NamesOf(parameter, &names));
  // Element i answers names[i], so a duplicated name is looked up and read once for each
  // occurrence.
  Ref<SafeArray> values = SafeArray::Create1D(VT_VARIANT, static_cast<uint32_t>(names.size()));
  if (!values) return E_OUTOFMEMORY;
  HRESULT result = S_OK;
  for (size_t i = 0; i < names.size(); ++i) {
    Ref<CTavrixItem> item = controller.FindItem(names[i]);
    // An unknown name leaves result unchanged, so unknown names alone still give S_OK.
    if (!item) continue;
    Variant value;
    if (FAILED(item->get_Value(&value))) {
      result = S_FALSE;
      continue;
    }
    (void)values->Put(i, value);
  }
  *out = Variant::Array(std::move(values));
  return result;
}

HRESULT Reconnect(CTavrixController& controller, const Variant& parameter, Variant*) {
  Variant seconds;
  // The seconds are converted to a 32-bit integer with the controller's locale; a failed
  // conversion is returned as it is.
  RETURN_IF_FAILED(ChangeType(parameter.Deref(), VT_I4, &seconds, 0, controller.Lcid()));
  // Checked before anything happens: a refused wait must not deactivate.
  if (seconds.i4() < 0) return E_INVALIDARG;
  return controller.ReconnectNow(seconds.i4());
}

HRESULT DumpMembers(CTavrixController& controller, const Variant& parameter, Variant*) {
  // Outside test mode this command answers E_NOTIMPL, the same as a refused EnterTestMode.
  if (!ControllerTestMode()) return E_NOTIMPL;
  const std::string* path = TextOf(parameter);
  if (path == nullptr) return E_INVALIDARG;
  return WriteMemberDump(controller, *path);
}

HRESULT EnterTestMode(CTavrixController&, const Variant& parameter, Variant*) {
  const std::string* code = TextOf(parameter);
  // The code is compared byte for byte. A non-text parameter or any other text answers E_NOTIMPL
  // and leaves test mode as it was.
  if (code == nullptr || *code != kTestModeAccessCode) return E_NOTIMPL;
  // Once set, no command of this channel switches it off again.
  g_testMode.store(true);
  return S_OK;
}

HRESULT ApplyOption(CTavrixController& controller, const Variant& parameter, Variant*) {
  const std::string* option = TextOf(parameter);
  if (option == nullptr) return E_INVALIDARG;
  return controller.ApplyOption(*option);
}

HRESULT DumpMemory(CTavrixController& controller, const Variant&, Variant*) {
  return ReportMemoryUsage(controller);
}

// One row of the keyword table: the keyword text, which is matched without regard to case, and the
// handler it runs.
struct Command {
  std::string_view keyword;
  Handler run;
  // Recognised only while backups are enabled; otherwise the text goes to
  // the Zelt controller like any other.
  bool needsBackups = false;
};

// FindCommand searches these rows in order and the first case-insensitive match decides.
constexpr Command kCommands[] = {
    {"$TVX_RESET_SCANTIME$", ResetScanTime},
    {"$TVX_SCAN_ONETIME$", ScanOneTime},
    {"$TVX_SCRIPT_ERROR$", ScriptError},
    {"$TVX_SCRIPT_ENABLED$", ScriptEnabled},
    {"$TVX_BACKUP_ENABLED$", BackupEnabled},
    {"$TVX_INIT_BACKUP_COUNT$", InitBackupCount, true},
    {"$TVX_DECREMENT_BACKUP_COUNT$", DecrementBackupCount, true},
    {"$TVX_RESET_BACKUP_COUNT$", ResetBackupCount, true},
    {"$TVX_GET_PERFORMANCE_DATA$", GetPerformanceData},
    {"$TVX_GET_TRIGGER_PERFORMANCE_DATA$", GetTriggerRecords},
    {"$TVX_GET_ASYNC_PERFORMANCE_DATA$", GetAsyncPerformanceData},
    {"$TVX_GET_ITEM_PERFORMANCE_DATA$", GetItemRecords},
    {"$TVX_GET_ALL_PERFORMANCE_DATA$", GetAllRecords},
    {"$TVX_RESET_PERFORMANCE_DATA$", ResetPerformanceData},
    {"$TVX_RESET_ITEM_PERFORMANCE_DATA$", ResetItemPerformanceData},
    {"$TVX_PERFORMANCE_COLLECT_COMPLETED$", CollectCompleted},
    {"$TVX_GET_MAX_PERFORMANCE_COUNT$", MaxPerformanceCount},
    {"$TVX_GET_CURRENT_PERFORMANCE_INDEX$", CurrentPerformanceIndex},
    {"$TVX_GET_PERFORMANCE_SET_INDEX$", PerformanceSetIndex},
    {"$TVX_GET_ITEM_VALUE_ARRAY$", ItemValueArray},
    {"$TVX_RECONNECT$", Reconnect},
    {"$TVX_DUMP_MEMBER$", DumpMembers},
    {"$TVX_ENTER_TEST_MODE$", EnterTestMode},
    {"$TVX_APPLY_OPTION$", ApplyOption},
    {"$TVX_DUMP_MEMORY$", DumpMemory},
};

const Command* FindCommand(std::string_view text) {
  for (const Command& command : kCommands) {
    if (!EqualsNoCase(text, command.keyword)) continue;
    // A backup keyword while backups are off yields null without trying any later row, so Run
    // hands the text to ZeltCommand.
    if (command.needsBackups && !GetBackupFolder()) return nullptr;
    return &command;
  }
  return nullptr;
}

HRESULT Run(CTavrixController& controller, const std::string* command, const Variant& parameter,
            Variant* out) {
  // A null command skips the keyword table entirely and goes to PassThroughCommand.
  if (command == nullptr) return PassThroughCommand(controller, parameter, out);
  if (const Command* keyword = FindCommand(*command)) return keyword->run(controller, parameter, out);
  // Text that matches no keyword is passed with its parameter to the Zelt controller.
  return ZeltCommand(controller, *command, parameter, out);
}

}  // namespace

bool ControllerTestMode() { return g_testMode.load(); }

void ResetControllerTestModeForTesting() { g_testMode.store(false); }

HRESULT ExecuteControllerCommand(CTavrixController& controller, const std::string* command,
                                 const Variant& parameter, Variant* out) {
  // A null command is logged as an empty text.
  const std::string_view text = command ? std::string_view(*command) : std::string_view();
  Log(0, "TavrixController[%ls] : Execute In[%ls].\n", controller.name(), text);
  // Handlers write to this local variant. It is moved to *out whether the handler succeeded,
  // failed or threw, and stays Empty when the handler set nothing.
  Variant output;
  HRESULT hr;
  // No exception leaves the channel: an allocation failure becomes E_OUTOFMEMORY and anything else
  // becomes E_FAIL.
  try {
    hr = Run(controller, command, parameter, &output);
  } catch (const std::bad_alloc&) {
    hr = E_OUTOFMEMORY;
  } catch (...) {
    hr = E_FAIL;
  }
  // out may be null; the command still runs and its output is discarded.
  if (out != nullptr) *out = std::move(output);
  Log(0, "TavrixController[%ls] : Execute Out[%ls], hr[%x].\n", controller.name(), text, hr);
  return hr;
}

}  // namespace tavrix
