// Automation objects: what late binding costs, and whether clients wait for
// sampling.
//
//   V  one late-bound Value read through the engine object, as a script does
//      Controller(name).Item(name).Value: three Invokes by dispatch id with
//      the names as text, the two intermediate objects made and dropped.
//      Beside the same three calls early-bound (the typed ITavrixEngine,
//      ITavrixController and ITavrixItem members: what late binding adds),
//      the same lookups on the runtime objects in C++ (FindController,
//      FindItem, get_Value), and the bare get_Value of an item at hand.
//   L  a client's Item(name) (late-bound, through the controller object)
//      while 10 controllers sample 10,000 items each every 100 ms, their
//      devices taking 1 ms per 1,000 reads: p50, p99 and the worst of the
//      lookups, beside the same lookups with sampling stopped and beside the
//      controllers' cycle times (what a lookup that waited for a cycle's
//      reads would take).
//
// Each figure is the median of several runs, beside its baseline from the
// same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "automation/engine_object.h"
#include "bench/bench_engine.h"
#include "bench/bench_util.h"
#include "controller/controller.h"
#include "engine/engine_man.h"
#include "item/item.h"
#include "platform/log.h"

using namespace tavrix;

namespace {

constexpr int kControllers = 10;
constexpr int kItems = 10000;

std::string ControllerXml(const std::string& name, int rateMs, const std::string& option) {
  std::string xml = "<INode Type=\"clsTavrixController\"><clsTavrixController><m_strCtrlName>bench_" +
                    name + "_" + std::to_string(getpid()) + "</m_strCtrlName><RSQLCtrlName>" +
                    name +
                    "</RSQLCtrlName><m_bEnabled>True</m_bEnabled><m_strProvider>ZeltProv.Sim"
                    "</m_strProvider><m_strParam>" + option + "</m_strParam><m_lSamplingRate>" +
                    std::to_string(rateMs) +
                    "</m_lSamplingRate><m_bStartup>True</m_bStartup></clsTavrixController><Text>" +
                    name + "</Text>\n";
  for (int i = 0; i < kItems; ++i) {
    xml += "<INode Type=\"clsTavrixItem\"><clsTavrixItem><m_strItemName>I" + std::to_string(i) +
           "</m_strItemName><m_bEnabled>True</m_bEnabled><m_bVariableEnabled>True"
           "</m_bVariableEnabled><m_strVarName>counter:" + std::to_string(i) +
           ":1</m_strVarName></clsTavrixItem></INode>\n";
  }
  return xml + "</INode>\n";
}

std::string WriteProject() {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<TavrixProject><Version>1.2.0</Version>\n"
      "<INode Type=\"clsTavrixWorkspace\"><clsTavrixWorkspace></clsTavrixWorkspace>\n";
  // Q samples rarely: the V figures read its cache undisturbed.
  xml += ControllerXml("Q", 1000000, "");
  for (int c = 0; c < kControllers; ++c) {
    xml += ControllerXml("C" + std::to_string(c), 100, "read_latency_us=1");
  }
  xml += "</INode></TavrixProject>\n";
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("tavrix_automation_bench_" + std::to_string(getpid()) +
                                      ".xml");
  std::ofstream(path) << xml;
  return path.string();
}

void WaitActive(CTavrixController& c) {
  for (int i = 0; i < 6000 && c.State() != tvCtrlThreadActive; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

HRESULT Invoke(IDispatch* object, DISPID id, uint16_t flags, Variant arg, Variant* result) {
  Variant args[1] = {std::move(arg)};
  const size_t count = args[0].vt() == VT_EMPTY ? 0 : 1;
  return object->Invoke(id, flags, std::span<Variant>(args, count), result);
}

class SilentLog final : public LogSink {
 public:
  void Write(uint32_t, HRESULT, std::string_view) override {}
};

double Percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

}  // namespace

int main() {
  SilentLog silent;
  SetLogSink(&silent);
  const std::string path = WriteProject();
  bench::EngineRun run(path);
  std::filesystem::remove(path);
  if (!run.started()) {
    std::printf("the engine did not start\n");
    return 1;
  }
  CTavrixEngineMan& manager = run.engine();
  const std::vector<Ref<CTavrixController>> controllers = manager.Controllers();
  for (const auto& c : controllers) WaitActive(*c);
  Ref<CTavrixEngine> engine = MakeRef<CTavrixEngine>(manager);
  IDispatch* engineDispatch = static_cast<ITavrixEngine*>(engine.get());

  // V: the same item through the three paths.
  DISPID controllerId = 0, itemId = 0;
  (void)engineDispatch->GetIDsOfNames("Controller", &controllerId);
  Ref<CTavrixItem> item = manager.FindController("Q")->FindItem("I5000");
  std::vector<double> lateNs, typedNs, chainNs, bareNs;
  for (int r = 0; r < 7; ++r) {
    lateNs.push_back(bench::NsPerOp(20000, [&](size_t) {
      Variant controller, found, value;
      (void)Invoke(engineDispatch, controllerId, DISPATCH_METHOD, Variant::Text("Q"), &controller);
      IDispatch* c = controller.dispatch();
      if (itemId == 0) (void)c->GetIDsOfNames("Item", &itemId);
      (void)Invoke(c, itemId, DISPATCH_METHOD, Variant::Text("I5000"), &found);
      (void)Invoke(found.dispatch(), DISPID_VALUE, DISPATCH_PROPERTYGET, Variant(), &value);
      bench::KeepAlive(value.vt());
    }, 1));
    typedNs.push_back(bench::NsPerOp(20000, [&](size_t) {
      Ref<IDispatch> controller, found;
      Variant value;
      (void)engine->Controller(Variant::Text("Q"), &controller);
      auto* c = static_cast<ITavrixController*>(controller.get());
      (void)c->Item(Variant::Text("I5000"), &found);
      (void)static_cast<ITavrixItem*>(found.get())->get_Value(&value);
      bench::KeepAlive(value.vt());
    }, 1));
    chainNs.push_back(bench::NsPerOp(20000, [&](size_t) {
      Variant value;
      (void)manager.FindController("Q")->FindItem("I5000")->get_Value(&value);
      bench::KeepAlive(value.vt());
    }, 1));
    bareNs.push_back(bench::NsPerOp(20000, [&](size_t) {
      Variant value;
      (void)item->get_Value(&value);
      bench::KeepAlive(value.vt());
    }, 1));
  }
  bench::Report("V late-bound Controller().Item().Value", bench::Median(lateNs),
                "the same calls early-bound", bench::Median(typedNs));
  bench::Report("V late-bound Controller().Item().Value", bench::Median(lateNs),
                "the same lookups in C++", bench::Median(chainNs));
  bench::Report("V late-bound Controller().Item().Value", bench::Median(lateNs),
                "get_Value of an item at hand", bench::Median(bareNs));

  // L: lookups from a client thread while the others sample.
  std::vector<Ref<IDispatch>> objects;
  for (int c = 0; c < kControllers; ++c) {
    Ref<IDispatch> object;
    (void)engine->Controller(Variant::Text("C" + std::to_string(c)), &object);
    objects.push_back(object);
  }
  auto lookups = [&](int count) {
    std::mt19937 random(7);
    std::vector<double> us;
    us.reserve(count);
    for (int i = 0; i < count; ++i) {
      IDispatch* c = objects[random() % kControllers].get();
      const Variant name = Variant::Text("I" + std::to_string(random() % kItems));
      Variant found;
      const auto start = std::chrono::steady_clock::now();
      (void)Invoke(c, itemId, DISPATCH_METHOD, name, &found);
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() -
                                                             start).count());
      // Spread over several cycles.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return us;
  };
  std::vector<double> p50, p99, worst, idleP99, cycleMs;
  for (int r = 0; r < 5; ++r) {
    const std::vector<double> busy = lookups(5000);
    p50.push_back(Percentile(busy, 0.50));
    p99.push_back(Percentile(busy, 0.99));
    worst.push_back(*std::max_element(busy.begin(), busy.end()));
    for (int c = 1; c <= kControllers; ++c) {
      cycleMs.push_back(static_cast<double>(controllers[c]->scanTimes().last));
    }
  }
  for (int c = 1; c <= kControllers; ++c) (void)controllers[c]->Stop();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  for (int r = 0; r < 5; ++r) idleP99.push_back(Percentile(lookups(2000), 0.99));
  std::printf("L Item(name) while %d x %d items sample at 100 ms: p50 %.1f us, p99 %.1f us, "
              "worst %.1f us   baseline p99 with sampling stopped %.1f us   a cycle takes "
              "%.1f ms\n",
              kControllers, kItems, bench::Median(p50), bench::Median(p99), bench::Median(worst),
              bench::Median(idleP99), bench::Median(cycleMs));
  return 0;
}
