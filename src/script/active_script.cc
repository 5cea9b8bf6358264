/*
 * Runs a script in a fresh engine each time. Initialize only stores the text, name and host
 * objects on the site. Run creates the engine under a process-wide lock, registers the site's
 * named objects, parses, runs the module code and calls Main, and the engine is freed when Run
 * returns. The site supplies objects by name and records the last error for GetResult.
 */
#include "script/active_script.h"

#include <exception>
#include <memory>

#include "platform/log.h"
#include "script/script_dispatch.h"
#include "script/script_objects.h"
#include "script/timeout_manager.h"
#include "vbscript/script.h"

namespace tavrix {

namespace {

// Creating script engines is serialised process-wide.
Mutex& EngineCreateLock() {
  // Allocated once and never deleted, so the lock stays usable while other statics are destroyed.
  static Mutex* lock = new Mutex();
  return *lock;
}

}  // namespace

std::string ScriptErrorDescription(const vbs::ScriptErrorInfo& error) {
  // The watchdog's stop code replaces whatever description the engine gave.
  if (error.code == kScriptTimeoutCode) return "Script timeout occurred.";
  return error.description;
}

void CActiveScriptSite::SetObjects(Ref<IDispatch> controller, Ref<IDispatch> zeltController,
                                   Ref<IDispatch> engine, Ref<IDispatch> functionBlock,
                                   bool notSafeMode) {
  // The controller, Zelt controller and engine object are wrapped; the function block is kept as
  // given.
  controller_ = MakeRef<DispatchWrapper>(std::move(controller));
  zeltController_ = MakeRef<DispatchWrapper>(std::move(zeltController));
  engine_ = MakeRef<DispatchWrapper>(std::move(engine));
  functionBlock_ = std::move(functionBlock);
  notSafeMode_ = notSafeMode;
}

Ref<IDispatch> CActiveScriptSite::GetItemInfo(std::string_view name) const {
  if (name == "MyCtrl") return controller_;
  if (name == "MyZeltCtrl") return zeltController_;
  if (name == "Quorvel") return engine_;
  // CreateObject and Sleep resolve to the same object.
  if (name == "CreateObject" || name == "Sleep") return ScriptCreateObjectObject();
  if (name == "DBG") return ScriptDBGObject();
  if (name == "DAT") return ScriptDATObject();
  if (name == "FB") return functionBlock_;
  return nullptr;
}

void CActiveScriptSite::OnScriptError(const vbs::ScriptErrorInfo& error, uint32_t contextCookie) {
  const std::string description = ScriptErrorDescription(error);
  // The record holds the numeric code, line and description that GetResult later returns.
  error_.Set(error.code.code(), error.line, description);
  // A nonzero cookie marks a failure in the call of Main, so the log names Main rather than a
  // line.
  if (contextCookie != 0) {
    LogResult(error.code, 1, "CTavrixScript::Start() : 0x%08x Sub Main dose not exist.\n",
              error.code);
  } else {
    LogResult(error.code, 1, "CTavrixScript::Start() : [Line:%d] 0x%08x %ls\n", error.line,
              error.code, description);
  }
}

HRESULT CTavrixActiveScript::Initialize(Ref<IDispatch> controller, Ref<IDispatch> zeltController,
                                        const std::string& code, const std::string& name,
                                        Ref<IDispatch> functionBlock, bool notSafeMode) {
  code_ = code;
  name_ = name;
  // Only the presence of a function block is kept here; the object itself lives on the site.
  functionBlock_ = static_cast<bool>(functionBlock);
  notSafeMode_ = notSafeMode;
  // The engine manager's object is handed to the site on each Initialize, and the site wraps it.
  site_.SetObjects(std::move(controller), std::move(zeltController), engineObject_,
                   std::move(functionBlock), notSafeMode);
  return S_OK;
}

HRESULT CTavrixActiveScript::Run() {
  std::unique_ptr<vbs::ScriptEngine> engine;
  try {
    // The lock covers only the engine's construction, the scope of the try block; running is not
    // serialised.
    MutexLock lock(&EngineCreateLock());
    engine = std::make_unique<vbs::ScriptEngine>();
  } catch (const std::exception&) {
    Log(0, "CTavrixActiveScript : ActiveScript object create failed.\n");
    return E_OUTOFMEMORY;
  }
  // Declared after `engine`, so it is destroyed first and the engine leaves the watchdog before it
  // is freed.
  ScriptRunWatch watched(engine.get(), name_);
  // Cleared so GetResult reflects this run only; a failure while adding named objects returns
  // before anything is recorded.
  site_.ClearError();

  struct NamedItem {
    const char* name;
    const char* failure;
  };
  static constexpr NamedItem kAlways[] = {
      {"MyCtrl", "CTavrixActiveScript : MyCtrl object create failed.\n"},
      {"MyZeltCtrl", "CTavrixActiveScript : MyZeltCtrl object create failed.\n"},
      {"Quorvel", "CTavrixActiveScript : Quorvel object create failed.\n"},
  };
  static constexpr NamedItem kSafeOnly[] = {
      {"CreateObject", "CTavrixActiveScript : CreateObject object create failed.\n"},
      {"Sleep", "CTavrixActiveScript : Sleep object create failed.\n"},
  };
  static constexpr NamedItem kShared[] = {
      {"DBG", "CTavrixActiveScript : DBG object create failed.\n"},
      {"DAT", "CTavrixActiveScript : DAT object create failed.\n"},
  };
  const auto add = [&](const NamedItem& item) -> HRESULT {
    const Ref<IDispatch> object = site_.GetItemInfo(item.name);
    // A name with no object fails with TYPE_E_ELEMENTNOTFOUND and stops the run just as a failed
    // AddNamedObject does.
    const HRESULT hr = object ? engine->AddNamedObject(item.name, object) : TYPE_E_ELEMENTNOTFOUND;
    if (FAILED(hr)) Log(0, item.failure);
    return hr;
  };
  // Every named object is added before Parse, and the first failure returns before any script code
  // runs.
  for (const NamedItem& item : kAlways) RETURN_IF_FAILED(add(item));
  // Not-safe mode leaves out CreateObject and Sleep.
  if (!notSafeMode_) {
    for (const NamedItem& item : kSafeOnly) RETURN_IF_FAILED(add(item));
  }
  for (const NamedItem& item : kShared) RETURN_IF_FAILED(add(item));
  if (functionBlock_) {
    RETURN_IF_FAILED(add({"FB", "CTavrixActiveScript : DAT object create failed.\n"}));
  }

  HRESULT hr = engine->Parse(code_);
  if (SUCCEEDED(hr)) hr = engine->RunModule();
  // The cookie stays 0 when Parse or RunModule fails, because that error lies in the text.
  uint32_t cookie = 0;
  if (SUCCEEDED(hr)) {
    hr = engine->CallSub("Main");
    // An error without a place in the text comes from the call itself: no
    // Main, or a Main that takes arguments.
    cookie = engine->lastError().line == 0 ? 1 : 0;
  }
  if (FAILED(hr)) {
    site_.OnScriptError(engine->lastError(), cookie);
    Log(0, "CTavrixActiveScript : Script parse failed.\n");
  }
  return hr;
}

}  // namespace tavrix
