/*
 * Writes a controller's members, followed by each item's members, as text lines to a new file, and
 * logs an estimate of the memory that its items and temporary items use. DumpFile owns one
 * descriptor. Open creates the file afresh, Append buffers lines and writes them in chunks, and
 * Close writes the rest and closes it; the destructor closes the descriptor only when Close was
 * not reached. WriteMemberDump drives DumpFile with ControllerDumpMembers and each item's
 * ItemReport members. ReportMemoryUsage sums per-item estimates and tracks the largest.
 */
#include "controller/controller_dump.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "platform/log.h"

namespace tavrix {

namespace {

// What a temporary item holds beside its value and texts: the value slot,
// the two text handles, the index and the reference count.
constexpr uint64_t kTemporaryItemBaseBytes = 40;
// Lines are collected up to this size before they are written.
constexpr size_t kWriteChunkBytes = 64 * 1024;

// A dump file, written in chunks and closed once.
class DumpFile {
 public:
  ~DumpFile() {
    // This closes the descriptor when an early return skipped Close; an error from close is
    // ignored here.
    if (fd_ >= 0) (void)close(fd_);
  }

  // See WriteMemberDump for what is refused.
  HRESULT Open(const std::string& path) {
    // lstat rather than stat, so a symbolic link at path is seen as a link and refused, not
    // followed.
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
      // Only a regular file is replaced; anything else answers E_ACCESSDENIED. The existing file
      // is unlinked so that the exclusive create below can succeed.
      if (!S_ISREG(st.st_mode)) return E_ACCESSDENIED;
      if (unlink(path.c_str()) != 0 && errno != ENOENT) return ResultFromErrno(errno);
    } else if (errno != ENOENT) {
      // Any lstat failure other than a missing path stops the dump here.
      return ResultFromErrno(errno);
    }
    // O_EXCL with O_NOFOLLOW makes the open fail if something has appeared at path since the
    // unlink, instead of writing through it. Mode 0600 gives read and write to the owner only.
    fd_ = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd_ < 0 ? ResultFromErrno(errno) : S_OK;
  }

  HRESULT Append(std::string_view text) {
    buffer_.append(text);
    // Lines accumulate until the buffer reaches kWriteChunkBytes; for example, 100-byte lines are
    // written in batches of 656 lines (65,600 bytes).
    return buffer_.size() >= kWriteChunkBytes ? Flush() : S_OK;
  }

  HRESULT Close() {
    // A flush error takes precedence over a close error. fd_ is reset either way, so the
    // destructor does not close the descriptor a second time.
    HRESULT hr = Flush();
    if (close(fd_) != 0 && SUCCEEDED(hr)) hr = ResultFromErrno(errno);
    fd_ = -1;
    return hr;
  }

 private:
  HRESULT Flush() {
    std::string_view rest = buffer_;
    while (!rest.empty()) {
      // write may accept fewer bytes than asked for, so the loop continues from the remainder and
      // retries the call after EINTR.
      const ssize_t written = write(fd_, rest.data(), rest.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        return ResultFromErrno(errno);
      }
      rest.remove_prefix(static_cast<size_t>(written));
    }
    // The buffer is cleared only after every byte has been written; on an error it keeps its
    // content.
    buffer_.clear();
    return S_OK;
  }

  int fd_ = -1;
  std::string buffer_;
};

}  // namespace

std::vector<DumpMember> ControllerDumpMembers(CTavrixController& controller) {
  // One settings snapshot serves the whole list, so every field comes from the same update.
  const ControllerSettingsPtr settings = controller.settings();
  const ControllerSettings& s = *settings;
  // The order of these rows is the order of the controller's lines in the dump file.
  return {
      {"m_bstrCtrlName", DumpText(s.m_bstrCtrlName)},
      {"m_bEnabled", DumpBool(controller.enabled())},
      {"m_lType", DumpNumber(controller.ControllerType())},
      {"m_bstrTVXCtrlName", DumpText(controller.name())},
      {"m_bstrProvider", DumpText(s.m_bstrProvider)},
      {"m_bstrMachine", DumpText(s.m_bstrMachine)},
      {"m_bstrParam", DumpText(s.m_bstrParam)},
      {"m_bstrDescription", DumpText(s.m_bstrDescription)},
      {"m_bDescription", DumpBool(s.m_bDescription)},
      {"m_lSamplingRate", DumpNumber(s.m_lSamplingRate)},
      {"m_bDistribute", DumpBool(controller.distribute())},
      {"m_iThreadPriority", DumpNumber(s.m_iThreadPriority)},
      {"m_lTimeStamp", DumpNumber(s.m_lTimeStamp)},
      {"m_bStartup", DumpBool(s.m_bStartup)},
      {"m_bUseHistory", DumpBool(s.m_bUseHistory)},
      {"m_bWriteToCache", DumpBool(s.m_bWriteToCache)},
      {"m_bWDT", DumpBool(s.m_bWDT)},
      {"m_lWDTCount", DumpNumber(s.m_lWDTCount)},
      {"m_lWDTAction", DumpNumber(s.m_lWDTAction)},
      {"m_bUseTrigger", DumpBool(s.m_bUseTrigger)},
      {"m_bAutoReconn", DumpBool(s.m_bAutoReconn)},
      {"m_lRecCount", DumpNumber(s.m_lRecCount)},
      {"m_lRecInterval", DumpNumber(s.m_lRecInterval)},
      {"m_bScript", DumpBool(controller.scriptEnabled())},
      {"m_bstrScript", DumpText(controller.scriptText())},
      {"m_bNotSafeMode", DumpBool(controller.notSafeMode())},
      {"m_bEventBinding", DumpBool(s.m_bEventBinding)},
      {"m_bOutputActionLog", DumpBool(s.m_bOutputActionLog)},
      {"m_lRecWaitTime", DumpNumber(s.m_lRecWaitTime)},
      {"m_lRecType", DumpNumber(s.m_lRecType)},
      {"m_bVariableSync", DumpBool(s.m_bVariableSync)},
      {"m_bWDTDS", DumpBool(s.m_bWDTDS)},
      {"m_lWDTTime", DumpNumber(s.m_lWDTTime)},
      {"m_bTriggerDisable", DumpBool(controller.triggerDisabled())},
      {"m_bCalcDisable", DumpBool(controller.calcDisabled())},
      {"m_bSlowSamplingEnable", DumpBool(s.m_bSlowSamplingEnable)},
      {"m_lSlowSamplingRate", DumpNumber(s.m_lSlowSamplingRate)},
      {"m_AccessibleApplication", DumpNumber(s.m_AccessibleApplication)},
      {"m_lActivatePriority", DumpNumber(s.m_lActivatePriority)},
      {"m_lDeactivatePriority", DumpNumber(s.m_lDeactivatePriority)},
  };
}

HRESULT WriteMemberDump(CTavrixController& controller, const std::string& path) {
  DumpFile file;
  // The file is opened before any member is read, so a refused path causes no reads.
  RETURN_IF_FAILED(file.Open(path));
  const std::string zeltName = controller.zeltName();
  for (const DumpMember& member : ControllerDumpMembers(controller)) {
    RETURN_IF_FAILED(file.Append(DumpLine(zeltName, "", member)));
  }
  for (const Ref<CTavrixItem>& item : controller.Items()) {
    std::vector<DumpMember> members;
    {
      // An update applies item settings under the items lock.
      RecursiveMutexLock items(&controller.itemsLock());
      members = ItemReport::Members(*item);
    }
    for (const DumpMember& member : members) {
      RETURN_IF_FAILED(file.Append(DumpLine(zeltName, item->name(), member)));
    }
  }
  // Close's result is the dump's result, so a failure of the final flush or of close is reported
  // even when every Append succeeded. An earlier failure returns from the function and leaves the
  // destructor to close the file.
  return file.Close();
}

uint64_t TemporaryItemMemoryEstimate(const CTavrixTemporaryItem& item) {
  Variant value;
  (void)item.get_Value(&value);
  return kTemporaryItemBaseBytes + VariantMemorySize(value) + TextMemorySize(item.name()) +
         TextMemorySize(item.controllerName());
}

HRESULT ReportMemoryUsage(CTavrixController& controller) {
  uint64_t total = 0;
  uint64_t largest = 0;
  std::string largestName;
  auto count = [&](uint64_t size, const std::string& name) {
    total += size;
    // The strict comparison keeps the first of several equally large items as the largest.
    if (size > largest) {
      largest = size;
      largestName = name;
    }
  };
  for (const Ref<CTavrixItem>& item : controller.Items()) {
    uint64_t size;
    {
      // An update applies item settings under the items lock.
      RecursiveMutexLock items(&controller.itemsLock());
      size = ItemReport::MemoryEstimate(*item);
    }
    count(size, item->name());
  }
  for (const Ref<CTavrixTemporaryItem>& item : controller.temporaryItems().All()) {
    count(TemporaryItemMemoryEstimate(*item), item->name());
  }
  // With no items and no temporary items the log shows a total of 0, an empty name and a size of
  // 0.
  Log(1, "CTavrixController[%ls] : MemoryUsage : Total %dBytes, MaxUseItem [%ls], Size %dBytes\n",
      controller.name(), total, largestName, largest);
  return S_OK;
}

}  // namespace tavrix
