/*
 * Keeps one SimState per controller name in a process-wide registry, and guards each state's
 * counters, cells, random generator and online flag with that state's own mutex. Read and Write
 * stamp each access with device time, which is host UTC shifted by the clock offset. Read first
 * sleeps off the configured latency without the lock, then checks online and evaluates the cell
 * under the lock. SimStateFor creates a state on its first lookup, and ResetZeltSimulator empties
 * the registry while existing holders keep their states.
 */
#include "zelt/sim_state.h"

#include <cmath>
#include <utility>

#include "platform/clock.h"

namespace tavrix {
namespace {

struct StateRegistry {
  std::mutex mutex;  // guards states; a leaf lock
  std::unordered_map<std::string, std::shared_ptr<SimState>, NoCaseHash, NoCaseEqual> states;
};

StateRegistry& Registry() {
  static StateRegistry* registry = new StateRegistry;  // for the process: used at exit too
  return *registry;
}

}  // namespace

SimState::SimState(std::string name, const SimOptions& options)
    : name_(std::move(name)), options_(options), random_(options.seed) {}

HRESULT SimState::CountOpen(std::string* error) {
  uint32_t open = 0;
  {
    std::lock_guard lock(mutex_);
    // opens_ stops at UINT32_MAX instead of wrapping to 0, which would fall back into the failing
    // range.
    if (opens_ < UINT32_MAX) ++opens_;
    open = opens_;
  }
  // With openFailures=2, opens 1 and 2 fail and open 3 and every later open succeed; with 0, even
  // the first open succeeds.
  if (open > options_.openFailures) return S_OK;
  *error = "ZeltProv.Sim: open " + std::to_string(open) + " of controller '" + name_ +
           "' fails (open_failures=" + std::to_string(options_.openFailures) + ")";
  return E_FAIL;
}

std::shared_ptr<SimCell> SimState::Cell(std::string_view scopeKey, std::string_view name,
                                        const SimVarShape& shape) {
  std::string key(scopeKey);
  key += FoldCase(name);
  std::lock_guard lock(mutex_);
  std::shared_ptr<SimCell>& cell = cells_[key];
  // shape is used only when the cell is first made; a later call with another shape gets the
  // existing cell unchanged.
  if (!cell) cell = std::make_shared<SimCell>(shape);
  return cell;
}

int64_t SimState::ToDevice(int64_t hostUtcMicros) const {
  // The offset is rounded to whole microseconds: clock_offset_s=1.5 adds 1500000.
  return hostUtcMicros + std::llround(options_.clockOffsetS * 1e6);
}

int64_t SimState::DeviceUtcMicros() const { return ToDevice(SystemClock().UtcMicros()); }

HRESULT SimState::Read(SimCell& cell, Variant* value, int64_t* utcMicros) {
  if (options_.readLatencyMs > 0) SystemClock().SleepMs(options_.readLatencyMs);
  if (options_.readLatencyUs > 0) {
    uint32_t sleepMs = 0;
    {
      std::lock_guard lock(mutex_);
      // The debt carries the remainder between reads. With readLatencyUs=300, reads 1 to 3 leave
      // debts of 300, 600 and 900 and do not sleep; read 4 reaches 1200, sleeps 1 ms and keeps
      // 200.
      latencyDebtUs_ += options_.readLatencyUs;
      sleepMs = static_cast<uint32_t>(latencyDebtUs_ / 1000);
      latencyDebtUs_ %= 1000;
    }
    // The sleep happens with mutex_ released, so other reads and writes of this state go on
    // meanwhile.
    if (sleepMs > 0) SystemClock().SleepMs(sleepMs);
  }
  const int64_t host = SystemClock().UtcMicros();
  const int64_t device = ToDevice(host);
  Variant v;
  {
    std::lock_guard lock(mutex_);
    // online_ is checked after the sleeps, so a controller set offline during the wait fails this
    // read.
    if (!online_) return E_FAIL;
    v = ReadSimCell(cell, host, device, random_);
  }
  *value = std::move(v);
  *utcMicros = device;
  return S_OK;
}

HRESULT SimState::Write(SimCell& cell, const Variant& value, int64_t* utcMicros,
                        std::string* error) {
  // Device time is taken before the lock is taken.
  const int64_t device = DeviceUtcMicros();
  std::lock_guard lock(mutex_);
  if (!online_) {
    *error = "ZeltProv.Sim: controller '" + name_ + "' is offline";
    return E_FAIL;
  }
  RETURN_IF_FAILED(WriteSimCell(cell, value, error));
  *utcMicros = device;
  return S_OK;
}

void SimState::SetOnline(bool online) {
  std::lock_guard lock(mutex_);
  online_ = online;
}

bool SimState::online() const {
  std::lock_guard lock(mutex_);
  return online_;
}

int32_t SimState::NextSerial() {
  std::lock_guard lock(mutex_);
  // After INT32_MAX the serial wraps to 1, so it never yields 0 or a negative value.
  serial_ = serial_ == INT32_MAX ? 1 : serial_ + 1;
  return serial_;
}

std::shared_ptr<SimState> SimStateFor(std::string_view name, const SimOptions& options) {
  StateRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  auto it = r.states.find(name);
  if (it != r.states.end()) return it->second;
  auto state = std::make_shared<SimState>(std::string(name), options);
  // The stored key is the name as first given; later lookups match it without regard to case
  // through NoCaseHash and NoCaseEqual.
  r.states.emplace(std::string(name), state);
  return state;
}

void ResetZeltSimulator() {
  // old is declared before the lock, so the swapped-out states are released only after the
  // registry mutex has been unlocked.
  std::unordered_map<std::string, std::shared_ptr<SimState>, NoCaseHash, NoCaseEqual> old;
  StateRegistry& r = Registry();
  std::lock_guard lock(r.mutex);
  old.swap(r.states);
}

}  // namespace tavrix
