// The tavrix executable: the server, and its registration switches.
#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "automation/automation_install.h"
#include "calc/calc_install.h"
#include "controller/controller_parts.h"
#include "engine/engine_man.h"
#include "host/service_module.h"
#include "platform/log.h"
#include "remote/server/remote_server.h"
#include "script/script_holder.h"
#include "script/script_install.h"
#include "scriptobjects/script_objects.h"
#include "trigger/trigger_install.h"

namespace {

using tavrix::CServiceModule;
using tavrix::CTavrixEngineMan;

// The listener of remote clients: bound before the engine starts (a server
// already running on the socket stops this one before it touches the
// project), serving once the engine runs, stopped before the engine stops.
// Main thread only.
std::unique_ptr<tavrix::remote::RemoteServer> g_remote;
// The exit code of a start the listener refused (0: none).
int g_refusedExitCode = 0;

// A local server holds one engine reference of its own from the start until
// the stop signal, as a client's engine object would: without it the engine
// would end as soon as the start gave back its own object's reference.
// Main thread only.
bool g_holdsEngine = false;

tavrix::EngineSettings EngineSettingsOf(const CServiceModule& module) {
  const tavrix::SystemSettings& s = module.settings();
  tavrix::EngineSettings e;
  e.dataPath = s.dataPath;
  e.dataReaderPath = s.dataReaderPath;
  e.serviceMode = module.serviceMode();
  e.ddeEnabled = s.ddeEnabled;
  e.kivServerEnabled = s.kivServerEnabled;
  e.coapServerEnabled = s.coapServerEnabled;
  e.lcid = s.lcid;
  e.notRepeatError = s.notRepeatError;
  e.asyncQueueLimit = static_cast<int32_t>(std::min<uint32_t>(s.asyncQueueLimit, INT32_MAX));
  return e;
}

void DropEngineHold(CServiceModule& module) {
  if (!g_holdsEngine) return;
  g_holdsEngine = false;
  // The last reference terminates and destroys the engine.
  if (CTavrixEngineMan* engine = CTavrixEngineMan::CurrentInstance()) engine->Release();
  module.Unlock();
}

tavrix::HRESULT StartEngine(CServiceModule& module) {
  CTavrixEngineMan* engine = CTavrixEngineMan::GetInstance();
  engine->SetSettings(EngineSettingsOf(module));
  if (!module.serviceMode()) {
    engine->AddRef();
    module.Lock();
    g_holdsEngine = true;
  }
  const tavrix::HRESULT hr = engine->Initialize();
  // A server that failed to start stays off for the rest of the process.
  const tavrix::EngineSettings after = engine->settings();
  tavrix::SystemSettings& settings = module.mutableSettings();
  settings.ddeEnabled = after.ddeEnabled;
  settings.kivServerEnabled = after.kivServerEnabled;
  settings.coapServerEnabled = after.coapServerEnabled;
  // A failed start has terminated the engine already; no message loop follows.
  if (hr.failed()) DropEngineHold(module);
  return hr;
}

// After the message loop: once, on the main thread, in both modes.
void StopEngine(CServiceModule& module) {
  DropEngineHold(module);
  // Service mode, or clients still holding references to a local server that
  // was told to stop: the engine is stopped here (Terminate runs only once).
  if (CTavrixEngineMan* engine = CTavrixEngineMan::CurrentInstance()) engine->Terminate();
}

tavrix::remote::RemoteServerOptions RemoteOptionsOf(const tavrix::SystemSettings& s) {
  tavrix::remote::RemoteServerOptions o;
  o.socketPath = s.rpcSocket;
  o.listen = s.rpcListen;
  o.token = s.rpcToken;
  o.maxConnections = s.rpcMaxConnections;
  o.idleTimeout = std::chrono::seconds(s.rpcIdleTimeout);
  o.allowSql = s.rpcAllowSql;
  o.eventQueueLimit = s.rpcEventQueue;
  o.webRoot = s.rpcWebRoot;
  return o;
}

// Binds the listener. A failure refuses the start: another server on the
// socket, or a TCP listener the settings describe wrongly or that cannot
// listen. A socket that cannot be made (no permission for its folder, say)
// leaves the server running without it.
tavrix::HRESULT OpenRemoteServer(const CServiceModule& module) {
  std::string why;
  const tavrix::HRESULT hr =
      tavrix::remote::RemoteServer::Open(RemoteOptionsOf(module.settings()), &g_remote, &why);
  if (hr == tavrix::S_FALSE) {
    tavrix::Log(3, "RemoteServer : %s; remote clients cannot connect through it.\n", why);
  } else if (hr.failed()) {
    tavrix::LogResult(hr, 3, "RemoteServer : %s. The server does not start.\n", why);
    std::fprintf(stderr, "tavrix: %s\n", why.c_str());
    const int code = static_cast<int>(hr.bits() & 0xFF);
    g_refusedExitCode = code != 0 ? code : 1;
  }
  return hr;
}

tavrix::HRESULT StartServer(CServiceModule& module) {
  RETURN_IF_FAILED(OpenRemoteServer(module));
  const tavrix::HRESULT hr = StartEngine(module);
  if (hr.failed()) {
    g_remote.reset();
    return hr;
  }
  g_remote->Start();
  return hr;
}

void StopServer(CServiceModule& module) {
  // Remote clients' objects go first: the engine counts them.
  g_remote.reset();
  StopEngine(module);
}

void PrintUsage() {
  std::printf(
      "Usage: tavrix [--help | --version | -RegServer | -UnregServer | -Service]\n"
      "Tavrix collects data from industrial controllers into a history database.\n"
      "\n"
      "Without a switch the server starts: as a service when it is registered as one\n"
      "and systemd started it, otherwise as a local server that runs until SIGTERM or\n"
      "SIGINT. Its settings file is $TAVRIX_REGISTRY, else /etc/tavrix/tavrix.reg.\n"
      "Remote clients (tavrixctl, the web view) connect to its Unix socket (setting\n"
      "RpcSocket, default /run/tavrix/tavrix.sock) or, with RpcListen, to TCP.\n"
      "\n"
      "  -RegServer    register as a local server in the settings file\n"
      "  -Service      register as a service (also writes the systemd unit\n"
      "                tavrix.service to /etc/systemd/system or $TAVRIX_UNIT_DIR)\n"
      "  -UnregServer  remove the registration and the unit\n"
      "  --help        print this text and exit\n"
      "  --version     print the version and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) {
      PrintUsage();
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("tavrix %s\n", TAVRIX_VERSION);
      return 0;
    }
  }
  CServiceModule& module = CServiceModule::Instance();
  // Controllers build their trigger trees with the trigger engine, and their
  // items' calculations and calculation lines with the calculation library.
  tavrix::InstallTriggerEngine();
  tavrix::InstallCalculations();
  // Clients' automation objects: controllers' events, the engine manager's
  // own engine object and the history object.
  tavrix::InstallAutomation();
  // Controller scripts and script actions, with the objects scripts may
  // create by ProgID when they run not safe.
  tavrix::InstallScriptObjects();
  tavrix::InstallScripting();
  // Every completed sampling cycle goes to the sampling-time-over log, which
  // writes the ones its settings call too long.
  tavrix::ControllerParts::Instance().cycleCompleted =
      [&module](const std::string& controller, uint32_t elapsedMs, uint32_t periodMs) {
        module.logger().LogSamplingTimeOver(controller, elapsedMs, periodMs);
      };
  tavrix::EngineHooks hooks;
  hooks.initialize = StartServer;
  hooks.terminate = [&module] { StopServer(module); };
  module.SetEngineHooks(std::move(hooks));
  const int exitCode = module.Start(argc, argv);
  tavrix::StopScriptHolder();
  return exitCode != 0 ? exitCode : g_refusedExitCode;
}
