// tavrix-vbs FILE [ARGS...]: runs a script file from the command line with a
// WScript object (wscript_object.h). Exit code: the script's WScript.Quit
// code, 0 after a normal end, 1 after an uncaught error (printed to standard
// error as "FILE(LINE, COLUMN) SOURCE: DESCRIPTION (NUMBER)") or when the
// file cannot be read.
//
// Scripts run here are trusted: CreateObject and New RegExp reach every
// built-in script object (script_objects.h), and CreateObject("TavrixEngine")
// the running server's objects (remote_host.h). An uncaught error in an event
// handler ends the script the same way.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "scriptobjects/script_objects.h"
#include "vbscript/runner/remote_host.h"
#include "vbscript/runner/wscript_object.h"
#include "vbscript/script.h"

namespace {

void PrintError(const std::string& path, const tavrix::vbs::ScriptErrorInfo& e) {
  std::cout << std::flush;
  std::cerr << path << "(" << e.line << ", " << e.column << ") " << e.source << ": "
            << e.description << " (" << e.number << ")\n";
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tavrix;
  if (argc < 2) {
    std::cerr << "usage: tavrix-vbs FILE [ARGS...]\n";
    return 1;
  }
  const std::string path = argv[1];
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << path << ": cannot open the file\n";
    return 1;
  }
  std::stringstream text;
  text << in.rdbuf();

  InstallScriptObjects();
  // Declared before the engine: the script's proxies go before the connection.
  vbs::RemoteHost remote([](const std::string& note) { std::cerr << "tavrix-vbs: " << note << '\n'; });
  vbs::ScriptEngine engine;
  std::atomic<bool> quit{false};
  int32_t quitCode = 0;
  const auto stop = [&](int32_t code) {
    quitCode = code;
    quit = true;
    engine.Interrupt(E_ABORT);
  };
  // An event's handler: skipped when the script has none; its uncaught error
  // is reported and ends the script.
  const vbs::RemoteHost::CallProcedure handle = [&](const std::string& procedure,
                                                    std::vector<Variant>& args) -> HRESULT {
    if (!engine.HasProcedure(procedure)) return S_OK;
    const HRESULT hr = engine.CallSub(procedure, args);
    if (hr.succeeded()) return S_OK;
    if (!quit) {
      PrintError(path, engine.lastError());
      quitCode = 1;
      quit = true;
    }
    // The handler's run used up any interrupt: this one stops the script.
    engine.Interrupt(E_ABORT);
    return E_ABORT;
  };

  vbs::WScriptOptions options;
  options.scriptFullName = path;
  const size_t slash = path.find_last_of('/');
  options.scriptName = slash == std::string::npos ? path : path.substr(slash + 1);
  for (int i = 2; i < argc; ++i) options.arguments.emplace_back(argv[i]);
  options.out = &std::cout;
  options.err = &std::cerr;
  options.quit = stop;
  options.interrupted = [&] { return quit.load(); };
  options.wait = [&](int32_t ms) { return remote.Wait(ms, [&] { return quit.load(); }, handle); };
  options.createObject = [&](const std::string& progId, Ref<IDispatch>* out, ExcepInfo* excep) {
    return remote.CreateObject(progId, out, excep);
  };
  options.connectObject = [&](IDispatch* object, const std::string& prefix, ExcepInfo* excep) {
    return remote.ConnectObject(object, prefix, excep);
  };
  options.disconnectObject = [&](IDispatch* object, ExcepInfo* excep) {
    return remote.DisconnectObject(object, excep);
  };
  (void)engine.AddNamedObject("WScript", vbs::MakeWScript(std::move(options)));
  (void)engine.AddNamedObject("CreateObject", remote.CreateObjectFunction());

  HRESULT hr = engine.Parse(text.str());
  if (hr.succeeded()) hr = engine.RunModule();
  if (quit) return quitCode;
  if (hr.failed()) {
    PrintError(path, engine.lastError());
    return 1;
  }
  return 0;
}
