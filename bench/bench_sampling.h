// What the benchmarks that run simulated controllers share: a log kept quiet
// (its warnings remembered for the end), the controllers' cycle starts from
// their own hook, a project of simulated counters, and a scratch folder.
#pragma once

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "controller/controller.h"
#include "controller/controller_parts.h"
#include "platform/log.h"

namespace tavrix::bench {

using SteadyClock = std::chrono::steady_clock;

// --- The log: kept quiet, warnings remembered for the end -------------------------

class QuietLog final : public LogSink {
 public:
  void Write(uint32_t level, HRESULT result, std::string_view text) override {
    if (level < 2 && !FAILED(result)) return;
    // Without plug-ins installed every start reports their bridges as absent.
    if (text.find("Init external") != std::string_view::npos) return;
    std::lock_guard lock(mutex_);
    ++problems_;
    if (first_.size() < 5) first_.emplace_back(text);
  }
  void Print() {
    std::lock_guard lock(mutex_);
    if (problems_ == 0) return;
    std::printf("  log: %zu warnings or failures; the first:\n", problems_);
    for (const auto& line : first_) std::printf("    %s", line.c_str());
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;  // guards problems_ and first_
  size_t problems_ = 0;
  std::vector<std::string> first_;
};

// --- Cycle starts, from the controllers' own hook ------------------------------

class CycleLog {
 public:
  // Must run before the engine makes its controllers.
  void Install() {
    ControllerParts::Instance().cycleStarted = [this](CTavrixController& controller) {
      const SteadyClock::time_point now = SteadyClock::now();
      std::lock_guard lock(mutex_);
      std::vector<SteadyClock::time_point>& starts = starts_[&controller];
      if (starts.empty()) starts.reserve(4096);
      starts.push_back(now);
    };
    ControllerParts::Instance().cycleCompleted = [this](const std::string&, uint32_t elapsedMs,
                                                        uint32_t) {
      uint32_t seen = longestScanMs_.load();
      while (elapsedMs > seen && !longestScanMs_.compare_exchange_weak(seen, elapsedMs)) {
      }
    };
  }

  // The longest scan (cycle start to the end of its work, before the sleep).
  uint32_t LongestScanMs() const { return longestScanMs_.load(); }

  // Whether `controllers` controllers have each started `cycles` cycles.
  bool AllStarted(size_t controllers, size_t cycles) {
    std::lock_guard lock(mutex_);
    if (starts_.size() < controllers) return false;
    for (const auto& [c, starts] : starts_) {
      if (starts.size() < cycles) return false;
    }
    return true;
  }

  // Cycle starts of every controller in [from, to).
  size_t CyclesIn(SteadyClock::time_point from, SteadyClock::time_point to) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& [c, starts] : starts_) {
      n += std::count_if(starts.begin(), starts.end(),
                         [&](SteadyClock::time_point t) { return t >= from && t < to; });
    }
    return n;
  }

  // The time between each two successive starts of one controller that
  // both lie in [from, to), in ms.
  std::vector<double> GapsMs(SteadyClock::time_point from, SteadyClock::time_point to) {
    std::lock_guard lock(mutex_);
    std::vector<double> gaps;
    for (const auto& [c, starts] : starts_) {
      for (size_t i = 1; i < starts.size(); ++i) {
        if (starts[i - 1] < from || starts[i] >= to) continue;
        gaps.push_back(std::chrono::duration<double, std::milli>(starts[i] - starts[i - 1]).count());
      }
    }
    return gaps;
  }

  // |gap - interval| of those gaps: the cycle start deviation.
  std::vector<double> DeviationsMs(SteadyClock::time_point from, SteadyClock::time_point to,
                                   double intervalMs) {
    std::vector<double> out = GapsMs(from, to);
    for (double& gap : out) gap = std::fabs(gap - intervalMs);
    return out;
  }

 private:
  std::mutex mutex_;  // guards starts_
  std::map<const void*, std::vector<SteadyClock::time_point>> starts_;
  std::atomic<uint32_t> longestScanMs_{0};
};

// --- The project file -----------------------------------------------------------

struct ProjectShape {
  std::string prefix;  // controller names: prefix + index; items I0, I1...
  int controllers = 1;
  int itemsPerController = 1;
  int samplingMs = 1000;
  std::string historyDatabase;  // empty: history off
  bool changeEvents = false;    // OnChangeItem for every item
  // The simulated variable behind item i.
  std::function<std::string(int item)> variable;
};

inline std::string ControllerName(const ProjectShape& shape, int c) {
  return shape.prefix + std::to_string(c);
}

// A constant: a counter that steps by 0 stays at its start.
inline std::string Constant(int item) { return "counter:" + std::to_string(item) + ":0"; }
// A counter that moves on every read.
inline std::string Counting(int item) { return "counter:" + std::to_string(item * 1000) + ":1"; }

// Writes the project the way the configuration tool lays it out: the
// workspace, then each controller node with its item nodes.
inline bool WriteProject(const std::string& path, const ProjectShape& shape) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  const bool history = !shape.historyDatabase.empty();
  const char* useHistory = history ? "True" : "False";
  std::fprintf(f,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<TavrixProject>\n"
               "  <Version>1.4.0</Version>\n"
               "  <INode Type=\"clsTavrixWorkspace\">\n"
               "    <clsTavrixWorkspace>\n"
               "      <m_strZeltHost>localhost</m_strZeltHost>\n"
               "      <m_lRetryCnt>3</m_lRetryCnt>\n"
               "      <m_lRetryInterval>3000</m_lRetryInterval>\n"
               "      <m_strTableName>TavrixHistory</m_strTableName>\n"
               "      <m_lMaxRecord>0</m_lMaxRecord>\n"
               "      <m_lTableType>0</m_lTableType>\n"
               "      <m_bEnableHistory>%s</m_bEnableHistory>\n"
               "      <m_bSysInfo>True</m_bSysInfo>\n"
               "      <m_bBackupDisabled>True</m_bBackupDisabled>\n"
               "      <m_strHistoryConSetting>HISTORY</m_strHistoryConSetting>\n"
               "      <DBConnectionStringList>\n"
               "        <DBConnectionString>\n"
               "          <key>HISTORY</key>\n"
               "          <value>Provider=SQLite;Data Source=%s</value>\n"
               "          <type>0</type>\n"
               "        </DBConnectionString>\n"
               "      </DBConnectionStringList>\n"
               "    </clsTavrixWorkspace>\n",
               useHistory, history ? shape.historyDatabase.c_str() : "/nonexistent/history.db");
  const char* changeEvent = shape.changeEvents ? "<m_bOnChangeEvent>True</m_bOnChangeEvent>" : "";
  for (int c = 0; c < shape.controllers; ++c) {
    const std::string name = ControllerName(shape, c);
    std::fprintf(f,
                 "    <INode Type=\"clsTavrixController\">\n"
                 "      <clsTavrixController>\n"
                 "        <m_strCtrlName>%s</m_strCtrlName>\n"
                 "        <m_bEnabled>True</m_bEnabled>\n"
                 "        <RSQLCtrlName>%s</RSQLCtrlName>\n"
                 "        <m_strProvider>ZeltProv.Sim</m_strProvider>\n"
                 "        <m_strMachine>%s</m_strMachine>\n"
                 "        <m_lSamplingRate>%d</m_lSamplingRate>\n"
                 "        <m_lTimeStamp>3</m_lTimeStamp>\n"
                 "        <m_bStartup>True</m_bStartup>\n"
                 "        <m_bUseHistory>%s</m_bUseHistory>\n"
                 "        <m_lActivatePriority>1</m_lActivatePriority>\n"
                 "      </clsTavrixController>\n"
                 "      <Text>%s</Text>\n",
                 name.c_str(), name.c_str(), name.c_str(), shape.samplingMs, useHistory,
                 name.c_str());
    for (int i = 0; i < shape.itemsPerController; ++i) {
      std::fprintf(f,
                   "      <INode Type=\"clsTavrixItem\"><clsTavrixItem>"
                   "<m_strItemName>I%d</m_strItemName>"
                   "<m_bEnabled>True</m_bEnabled>"
                   "<m_bVariableEnabled>True</m_bVariableEnabled>"
                   "<m_strVarName>%s</m_strVarName>"
                   "<m_bUseHistory>%s</m_bUseHistory>%s"
                   "</clsTavrixItem></INode>\n",
                   i, shape.variable(i).c_str(), useHistory, changeEvent);
    }
    std::fprintf(f, "    </INode>\n");
  }
  std::fprintf(f, "  </INode>\n</TavrixProject>\n");
  return std::fclose(f) == 0;
}

// --- A scratch folder for one figure's files ---------------------------------------

class ScratchDir {
 public:
  // /tmp/<prefix>-XXXXXX; kept at the end (and named) when `keep` is set.
  explicit ScratchDir(const std::string& prefix, bool keep = false) : keep_(keep) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    if (keep_) {
      std::fprintf(stderr, "  files kept in %s\n", path_.c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  const bool keep_;
  std::string path_;
};

}  // namespace tavrix::bench
