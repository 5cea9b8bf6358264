// The network bridge under load: the listener (remote/server) on an engine
// of simulated controllers, started as the tavrix executable starts them,
// reached over its Unix socket.
//
//   R  Value reads over one WebSocket, pipelined: a batch of `invoke` requests
//      for one item's Value (the item's handle got once) sent without
//      waiting, then the batch's answers read; again and again. Beside it, in
//      the same run, the same client loop against a bare Beast WebSocket
//      server that answers every request with a reply of the same size (no
//      JSON, no session, no engine): the floor of the transport alone.
//   E  50 event-stream clients (GET /api/events) watching every event of 10
//      simulated controllers whose counters change on every 100 ms cycle:
//      the delivery latency (arrival at the client less the item's time
//      stamp in the event), and the cycle-start deviation as
//      tavrix_cycle_bench measures it, without and with the 50 clients.
//
//   tavrix_remote_bench            both, each run in a process of its own,
//                                  medians of the runs
//   tavrix_remote_bench R|E [file] one run of one; figures also to `file`
//
// TAVRIX_BENCH_SECONDS (default 2) sets each measuring window,
// TAVRIX_BENCH_RUNS (default 5) the runs of each figure, and
// TAVRIX_BENCH_EVENT_ITEMS (default 100) the changing items per controller
// of E (10 controllers: 1,000 items).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "automation/automation_install.h"
#include "automation/engine_object.h"
#include "bench/bench_sampling.h"
#include "bench/bench_util.h"
#include "bench/remote_echo_server.h"
#include "bench/remote_event_watch.h"
#include "engine/engine_man.h"
#include "platform/log.h"
#include "platform/text.h"
#include "remote/server/remote_server.h"

extern char** environ;

using namespace tavrix;
using bench::ControllerName;
using bench::CycleLog;
using bench::EchoServer;
using bench::EventWatcher;
using bench::ProjectShape;
using bench::QuietLog;
using bench::ScratchDir;
using bench::SteadyClock;
using bench::WaitUntil;
using bench::WriteProject;
using nlohmann::json;

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using Local = net::local::stream_protocol;

// --- Settings and output ----------------------------------------------------------

int EnvInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text != nullptr ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

std::string Format(const char* format, auto... args) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, format, args...);
  return buffer;
}

double SecondsBetween(SteadyClock::time_point a, SteadyClock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// The p-th percentile (nearest rank) of `v`, sorted here; 0 for none.
template <class T>
double Percentile(std::vector<T> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t rank = static_cast<size_t>(std::ceil(p / 100.0 * v.size()));
  return static_cast<double>(v[std::min(rank == 0 ? 0 : rank - 1, v.size() - 1)]);
}

// One run's figures, "name value" lines, for the parent's medians.
class Figures {
 public:
  explicit Figures(const char* path) : path_(path != nullptr ? path : "") {}
  void Add(const std::string& name, double value) { lines_ += Format("%s %.6f\n", name.c_str(), value); }
  bool Save() const {
    if (path_.empty()) return true;
    std::ofstream out(path_);
    out << lines_;
    return static_cast<bool>(out);
  }

 private:
  std::string path_;
  std::string lines_;
};

// --- The engine and the listener ---------------------------------------------------

// The engine and the listener, as the tavrix executable runs them: the
// listener bound, the engine started (the server's own engine reference
// held), the listener serving; at the end the listener stops first.
class ServerRun {
 public:
  ~ServerRun() { Stop(); }

  bool Start(const std::string& dir, const std::string& project, CycleLog& cycles,
             const ProjectShape& shape, std::string* why) {
    RemoteServerOptionsFor(dir);
    if (FAILED(remote::RemoteServer::Open(options_, &server_, why))) return false;
    engine_ = CTavrixEngineMan::GetInstance();
    EngineSettings settings;
    settings.dataPath = project;
    engine_->SetSettings(settings);
    engine_->AddRef();
    if (FAILED(engine_->Initialize())) {
      *why = "the engine did not start on " + project;
      return false;
    }
    if (!WaitUntil([&] { return cycles.AllStarted(shape.controllers, 3); }, 60)) {
      *why = "the controllers did not sample within 60 s";
      return false;
    }
    server_->Start();
    return true;
  }

  void Stop() {
    server_.reset();
    if (engine_ == nullptr) return;
    engine_->Release();
    engine_ = nullptr;
    if (CTavrixEngineMan* left = CTavrixEngineMan::CurrentInstance()) left->Terminate();
  }

  const std::string& socketPath() const { return options_.socketPath; }

 private:
  void RemoteServerOptionsFor(const std::string& dir) {
    options_.socketPath = dir + "/tavrix.sock";
    options_.webRoot = dir;
    // Remote clients get engine objects of the engine run here.
    options_.create = [this](std::string_view name, Ref<IDispatch>* out) {
      if (!EqualsNoCase(name, "TavrixEngine") || engine_ == nullptr) {
        return HRESULT(REGDB_E_CLASSNOTREG);
      }
      Ref<CTavrixEngine> engine = MakeRef<CTavrixEngine>(*engine_);
      *out = Ref<IDispatch>(static_cast<IDispatch*>(static_cast<ITavrixEngine*>(engine.get())));
      return HRESULT(S_OK);
    };
    options_.historyRows = [] { return std::optional<int64_t>(); };
  }

  remote::RemoteServerOptions options_;
  std::unique_ptr<remote::RemoteServer> server_;
  CTavrixEngineMan* engine_ = nullptr;
};

// --- R: pipelined Value reads ------------------------------------------------------

constexpr int kPipelineDepth = 64;

// A raw Beast WebSocket client on a Unix socket: RpcChannel waits for each
// answer, this one sends a whole batch first.
class PipelinedClient {
 public:
  explicit PipelinedClient(const std::string& socketPath) : ws_(io_) {
    beast::get_lowest_layer(ws_).connect(Local::endpoint(socketPath));
    ws_.handshake("localhost", "/ws");
    ws_.text(true);
  }
  ~PipelinedClient() {
    beast::error_code ignored;
    ws_.close(websocket::close_code::normal, ignored);
  }

  std::string Exchange(const std::string& text) {
    ws_.write(net::buffer(text));
    return ReadOne();
  }

  struct Rate {
    double perSecond = 0;
    uint64_t answers = 0;
    uint64_t failed = 0;  // answers without a result
  };
  // Batches of `requests` (each sent, then each answer read) for `seconds`.
  Rate Measure(const std::vector<std::string>& requests, double seconds) {
    Rate rate;
    const auto start = SteadyClock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    auto now = start;
    while (now < end) {
      for (const std::string& r : requests) ws_.write(net::buffer(r));
      for (size_t i = 0; i < requests.size(); ++i) {
        buffer_.clear();
        ws_.read(buffer_);
        const auto data = buffer_.cdata();
        const std::string_view text(static_cast<const char*>(data.data()), data.size());
        if (text.find("\"result\":") == std::string_view::npos) ++rate.failed;
      }
      rate.answers += requests.size();
      now = SteadyClock::now();
    }
    rate.perSecond = static_cast<double>(rate.answers) / SecondsBetween(start, now);
    return rate;
  }

 private:
  std::string ReadOne() {
    buffer_.clear();
    ws_.read(buffer_);
    return beast::buffers_to_string(buffer_.data());
  }

  net::io_context io_;
  websocket::stream<Local::socket> ws_;
  beast::flat_buffer buffer_;
};

std::string RpcRequest(int id, const std::string& method, const json& params) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", params}}.dump();
}

// The handle in a `create` or `invoke` answer; throws when there is none.
int64_t HandleIn(const std::string& answer) {
  const json j = json::parse(answer);
  if (!j.contains("result") || !j["result"].contains("$object")) {
    throw std::runtime_error("no object in the answer " + answer.substr(0, 300));
  }
  return j["result"]["$object"].get<int64_t>();
}

int RunReads(double seconds, Figures& figures) {
  ScratchDir dir("tavrix-remote-bench");
  ProjectShape shape;
  shape.prefix = "Reads";
  shape.controllers = 1;
  shape.itemsPerController = 10;
  shape.samplingMs = 100;
  shape.variable = bench::Counting;
  const std::string project = dir.path() + "/project.xml";
  if (dir.path().empty() || !WriteProject(project, shape)) {
    std::fprintf(stderr, "R: cannot write the project\n");
    return 1;
  }
  QuietLog log;
  SetLogSink(&log);
  CycleLog cycles;
  cycles.Install();
  ServerRun run;
  std::string why;
  if (!run.Start(dir.path(), project, cycles, shape, &why)) {
    std::fprintf(stderr, "R: %s\n", why.c_str());
    run.Stop();
    SetLogSink(nullptr);
    log.Print();
    return 1;
  }

  int status = 0;
  try {
    std::vector<std::string> requests;
    std::string sampleAnswer;
    PipelinedClient::Rate remote;
    {
      PipelinedClient client(run.socketPath());
      const int64_t engine = HandleIn(client.Exchange(RpcRequest(1, "create", {{"class", "TavrixEngine"}})));
      const int64_t controller = HandleIn(client.Exchange(RpcRequest(
          2, "invoke", {{"handle", engine}, {"member", "Controller"}, {"args", {ControllerName(shape, 0)}}})));
      const int64_t item = HandleIn(client.Exchange(RpcRequest(
          3, "invoke", {{"handle", controller}, {"member", "Item"}, {"args", {"I0"}}})));
      for (int i = 0; i < kPipelineDepth; ++i) {
        requests.push_back(RpcRequest(1000 + i, "invoke",
                                      {{"handle", item}, {"member", "Value"}, {"kind", "get"}}));
      }
      sampleAnswer = client.Exchange(requests.back());
      if (json::parse(sampleAnswer, nullptr, false).value("result", json()).is_number() == false) {
        throw std::runtime_error("the Value read answered " + sampleAnswer);
      }
      client.Measure(requests, 0.2);  // warm-up
      remote = client.Measure(requests, seconds);
    }

    // The floor: the same requests, answered with a reply of the real answer's size.
    PipelinedClient::Rate floor;
    {
      EchoServer echo(dir.path() + "/echo.sock", sampleAnswer);
      {
        PipelinedClient client(echo.path());
        client.Measure(requests, 0.2);
        floor = client.Measure(requests, seconds);
      }
    }
    std::printf("  R: remote %10.0f reads/s (%llu answers, %llu without result)   "
                "bare echo %10.0f /s   ratio %.2f   [request %zu B, answer %zu B]\n",
                remote.perSecond, static_cast<unsigned long long>(remote.answers),
                static_cast<unsigned long long>(remote.failed), floor.perSecond,
                remote.perSecond / floor.perSecond, requests.back().size(), sampleAnswer.size());
    std::fflush(stdout);
    figures.Add("reads_per_s", remote.perSecond);
    figures.Add("echo_per_s", floor.perSecond);
    figures.Add("ratio", remote.perSecond / floor.perSecond);
    figures.Add("failed", static_cast<double>(remote.failed));
    if (remote.failed != 0 || remote.answers == 0) status = 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "R: %s\n", e.what());
    status = 1;
  }
  run.Stop();
  SetLogSink(nullptr);
  log.Print();
  return status;
}

// --- E: events to 50 clients beside the sampling ------------------------------

constexpr int kEventControllers = 10;
constexpr int kEventClients = 50;

int RunEvents(double seconds, Figures& figures) {
  ScratchDir dir("tavrix-remote-bench");
  ProjectShape shape;
  shape.prefix = "Ev";
  shape.controllers = kEventControllers;
  shape.itemsPerController = EnvInt("TAVRIX_BENCH_EVENT_ITEMS", 100);
  shape.samplingMs = 100;
  shape.variable = bench::Counting;
  shape.changeEvents = true;
  const std::string project = dir.path() + "/project.xml";
  if (dir.path().empty() || !WriteProject(project, shape)) {
    std::fprintf(stderr, "E: cannot write the project\n");
    return 1;
  }
  QuietLog log;
  SetLogSink(&log);
  CycleLog cycles;
  cycles.Install();
  ServerRun run;
  std::string why;
  if (!run.Start(dir.path(), project, cycles, shape, &why)) {
    std::fprintf(stderr, "E: %s\n", why.c_str());
    run.Stop();
    SetLogSink(nullptr);
    log.Print();
    return 1;
  }
  const auto window = std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::duration<double>(seconds));

  // Without clients.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto quietFrom = SteadyClock::now();
  std::this_thread::sleep_for(window);
  const auto quietTo = SteadyClock::now();

  // With 50 clients, once all are subscribed and their streams run.
  std::vector<std::unique_ptr<EventWatcher>> watchers;
  for (int i = 0; i < kEventClients; ++i) {
    watchers.push_back(std::make_unique<EventWatcher>(run.socketPath()));
  }
  const bool subscribed = WaitUntil(
      [&] {
        return std::all_of(watchers.begin(), watchers.end(),
                           [](const auto& w) { return w->subscribed(); });
      },
      20);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  for (auto& w : watchers) w->Record(true);
  const auto busyFrom = SteadyClock::now();
  std::this_thread::sleep_for(window);
  const auto busyTo = SteadyClock::now();
  for (auto& w : watchers) w->Record(false);
  for (auto& w : watchers) w->Stop();
  run.Stop();
  SetLogSink(nullptr);

  std::vector<int64_t> latencies;
  uint64_t events = 0;
  uint64_t unreadable = 0;
  uint64_t dropped = 0;
  for (const auto& w : watchers) {
    latencies.insert(latencies.end(), w->latenciesMicros().begin(), w->latenciesMicros().end());
    events += w->events();
    unreadable += w->unreadable();
    dropped += w->dropped();
  }
  const std::vector<double> quiet = cycles.DeviationsMs(quietFrom, quietTo, shape.samplingMs);
  const std::vector<double> busy = cycles.DeviationsMs(busyFrom, busyTo, shape.samplingMs);
  const double busySeconds = SecondsBetween(busyFrom, busyTo);
  // Every counter changes on every cycle: each cycle offers one event per
  // item to each client.
  const size_t busyCycles = cycles.CyclesIn(busyFrom, busyTo);
  const double offered =
      static_cast<double>(busyCycles) * shape.itemsPerController * kEventClients;
  // The cycles the schedule asks for in the window, all controllers.
  const double scheduled = busySeconds * shape.controllers * 1000.0 / shape.samplingMs;
  const double p50 = Percentile(latencies, 50) / 1000.0;
  const double p99 = Percentile(latencies, 99) / 1000.0;
  const double maxMs = latencies.empty() ? 0 : *std::max_element(latencies.begin(), latencies.end()) / 1000.0;
  std::printf("  E: latency p50 %6.2f ms p99 %6.2f ms max %7.2f ms; %.0f events/s to %d clients "
              "(%.1f %% of those offered), %llu dropped, %llu unreadable%s; "
              "cycles %.1f %% of schedule; cycle deviation p50/p99 without %.3f/%.3f ms, with %.3f/%.3f ms\n",
              p50, p99, maxMs, events / busySeconds, kEventClients,
              offered > 0 ? 100.0 * events / offered : 0.0, static_cast<unsigned long long>(dropped),
              static_cast<unsigned long long>(unreadable), subscribed ? "" : "; NOT ALL SUBSCRIBED",
              100.0 * busyCycles / scheduled, Percentile(quiet, 50), Percentile(quiet, 99), Percentile(busy, 50),
              Percentile(busy, 99));
  std::fflush(stdout);
  figures.Add("latency_p50_ms", p50);
  figures.Add("latency_p99_ms", p99);
  figures.Add("latency_max_ms", maxMs);
  figures.Add("events_per_s", events / busySeconds);
  figures.Add("delivered_pct", offered > 0 ? 100.0 * events / offered : 0.0);
  figures.Add("dropped", static_cast<double>(dropped));
  figures.Add("cycles_pct", 100.0 * busyCycles / scheduled);
  figures.Add("quiet_p50_ms", Percentile(quiet, 50));
  figures.Add("quiet_p99_ms", Percentile(quiet, 99));
  figures.Add("busy_p50_ms", Percentile(busy, 50));
  figures.Add("busy_p99_ms", Percentile(busy, 99));
  log.Print();
  return subscribed && !latencies.empty() && unreadable == 0 ? 0 : 1;
}

// --- Driver ------------------------------------------------------------------------

int RunPhase(const std::string& phase, const char* file) {
  const double seconds = EnvInt("TAVRIX_BENCH_SECONDS", 2);
  Figures figures(file);
  // Controllers fire their events on the automation objects' connection points.
  InstallAutomation();
  int status = 2;
  if (phase == "R") status = RunReads(seconds, figures);
  if (phase == "E") status = RunEvents(seconds, figures);
  if (status == 2) std::fprintf(stderr, "usage: tavrix_remote_bench [R|E [file]]\n");
  return figures.Save() ? status : 1;
}

// One run in a fresh process (the engine is one per process); its figures.
std::map<std::string, double> RunChild(const char* phase, const std::string& file, bool* ok) {
  std::fflush(stdout);
  char* argv[] = {const_cast<char*>("tavrix_remote_bench"), const_cast<char*>(phase),
                  const_cast<char*>(file.c_str()), nullptr};
  pid_t pid = 0;
  int status = 1;
  *ok = posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) == 0 &&
        waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::map<std::string, double> figures;
  std::ifstream in(file);
  std::string name;
  double value = 0;
  while (in >> name >> value) figures[name] = value;
  std::remove(file.c_str());
  return figures;
}

std::map<std::string, double> Medians(const std::vector<std::map<std::string, double>>& runs) {
  std::map<std::string, std::vector<double>> all;
  for (const auto& run : runs) {
    for (const auto& [name, value] : run) all[name].push_back(value);
  }
  std::map<std::string, double> out;
  for (auto& [name, values] : all) out[name] = Percentile(values, 50);
  return out;
}

void Line(const char* name, double value, const char* unit, const std::string& beside) {
  std::printf("%-44s %12.2f %-10s %s\n", name, value, unit, beside.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) return RunPhase(argv[1], argc > 2 ? argv[2] : nullptr);
  const int runs = EnvInt("TAVRIX_BENCH_RUNS", 5);
  const int seconds = EnvInt("TAVRIX_BENCH_SECONDS", 2);
  const int items = EnvInt("TAVRIX_BENCH_EVENT_ITEMS", 100);
  std::printf("the network bridge over its Unix socket; %d runs of each, windows of %d s\n", runs,
              seconds);
  const std::string file = Format("/tmp/tavrix-remote-bench-%d.figures", static_cast<int>(getpid()));
  int failed = 0;
  std::map<std::string, std::vector<std::map<std::string, double>>> results;
  for (const char* phase : {"R", "E"}) {
    for (int r = 0; r < runs; ++r) {
      bool ok = false;
      auto figures = RunChild(phase, file, &ok);
      if (!ok) {
        std::fprintf(stderr, "run %d of %s failed\n", r + 1, phase);
        ++failed;
      }
      if (!figures.empty()) results[phase].push_back(std::move(figures));
    }
  }

  std::printf("\nmedians of %zu runs (R) and %zu runs (E)\n", results["R"].size(),
              results["E"].size());
  if (!results["R"].empty()) {
    auto m = Medians(results["R"]);
    std::printf("R. Value reads, %d pipelined per batch, one WebSocket\n", kPipelineDepth);
    Line("R. remote Value reads", m["reads_per_s"], "reads/s",
         Format("baseline bare Beast echo %.0f /s", m["echo_per_s"]));
    Line("R. remote / echo (median of the runs' ratios)", m["ratio"], "",
         "(target >= 0.5)");
  }
  if (!results["E"].empty()) {
    auto m = Medians(results["E"]);
    std::printf("E. %d event-stream clients, %d controllers x %d counters at 100 ms\n",
                kEventClients, kEventControllers, items);
    Line("E. event latency p50", m["latency_p50_ms"], "ms", "");
    Line("E. event latency p99", m["latency_p99_ms"], "ms", "(target < 50 ms)");
    Line("E. event latency max", m["latency_max_ms"], "ms", "");
    Line("E. events delivered per second (all clients)", m["events_per_s"], "events/s",
         Format("(%.1f %% of those the cycles offered, %.0f dropped; the schedule offers %d)",
                m["delivered_pct"], m["dropped"], kEventControllers * items * 10 * kEventClients));
    Line("E. cycles run with clients", m["cycles_pct"], "% of sched", "");
    Line("E. cycle start deviation p50 with clients", m["busy_p50_ms"], "ms",
         Format("baseline without clients %.3f ms", m["quiet_p50_ms"]));
    Line("E. cycle start deviation p99 with clients", m["busy_p99_ms"], "ms",
         Format("baseline without clients %.3f ms (target < 2 ms)", m["quiet_p99_ms"]));
  }
  return failed == 0 ? 0 : 1;
}
