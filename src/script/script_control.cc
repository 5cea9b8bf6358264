/*
 * Keeps one engine for the object's whole life. Initialize adds the named objects, parses the text
 * and runs its module code once; each Run then calls Main in that same engine, so module-level
 * state carries over between runs. A failure in Initialize frees the engine, after which both
 * methods return E_FAIL. Script failures are recorded in error_ through Failed and logged.
 */
#include "script/script_control.h"

#include "platform/log.h"
#include "script/active_script.h"
#include "script/script_dispatch.h"
#include "script/script_objects.h"
#include "script/timeout_manager.h"
#include "vbscript/script.h"

namespace tavrix {

CTavrixScript::CTavrixScript(Ref<IDispatch> engineObject, bool versionedProject)
    : engineObject_(std::move(engineObject)),
      versionedProject_(versionedProject),
      engine_(std::make_unique<vbs::ScriptEngine>()) {}

CTavrixScript::~CTavrixScript() = default;

// The error's own number is preferred; its result code is used only when the number is 0.
HRESULT CTavrixScript::Failed(HRESULT hr) {
  const vbs::ScriptErrorInfo& error = engine_->lastError();
  const std::string description = ScriptErrorDescription(error);
  error_.Set(error.number != 0 ? error.number : error.code.code(), error.line, description);
  LogResult(hr, 1, "CTavrixScript::Start() : 0x%08x %ls\n", hr, description);
  return hr;
}

HRESULT CTavrixScript::Initialize(Ref<IDispatch> controller, Ref<IDispatch> zeltController,
                                  const std::string& code, const std::string& name,
                                  Ref<IDispatch> /*functionBlock*/, bool notSafeMode) {
  if (!engine_) return E_FAIL;
  name_ = name;
  error_.Clear();
  HRESULT hr = S_OK;
  // CreateObject is added only in safe mode. Failures here and for MyCtrl are the only ones that
  // abort Initialize.
  if (!notSafeMode) hr = engine_->AddNamedObject("CreateObject", ScriptCreateObjectObject());
  if (SUCCEEDED(hr)) hr = engine_->AddNamedObject("MyCtrl", MakeRef<DispatchWrapper>(controller));
  if (FAILED(hr)) {
    LogResult(hr, 1, "CTavrixScript::Start() : 0x%08x %ls\n", hr, ResultDescription(hr));
    // With the engine freed, a later Run returns E_FAIL.
    engine_.reset();
    return hr;
  }
  // The other objects are added before the text is parsed: the engine binds
  // names once, when it parses.
  const auto add = [&](const char* objectName, Ref<IDispatch> object, const char* added,
                       const char* failed) {
    // For these objects a failure is only logged, and Initialize goes on.
    Log(0, SUCCEEDED(engine_->AddNamedObject(objectName, std::move(object))) ? added : failed);
  };
  add("Quorvel", MakeRef<DispatchWrapper>(engineObject_), "CTavrixScript : Quorvel object added.\n",
      "CTavrixScript : Quorvel object add failed.\n");
  if (zeltController) {
    add("MyZeltCtrl", MakeRef<DispatchWrapper>(zeltController),
        "CTavrixScript : ZeltController object added.\n",
        "CTavrixScript : ZeltController object add failed.\n");
  }
  // DBG and DAT are given only to versioned projects.
  if (versionedProject_) {
    add("DBG", ScriptDBGObject(), "CTavrixScript : DBG object added.\n",
        "CTavrixScript : DBG object add failed.\n");
    add("DAT", ScriptDATObject(), "CTavrixScript : DAT object added.\n",
        "CTavrixScript : DAT object add failed.\n");
  }
  {
    // The watch covers parsing and module code only and ends before Failed and the reset.
    ScriptRunWatch watched(engine_.get(), name_);
    hr = engine_->Parse(code);
    if (SUCCEEDED(hr)) hr = engine_->RunModule();
  }
  if (FAILED(hr)) {
    (void)Failed(hr);
    engine_.reset();
  }
  return hr;
}

HRESULT CTavrixScript::Run() {
  if (!engine_) return E_FAIL;
  // Cleared so the result reflects this call of Main only.
  error_.Clear();
  HRESULT hr;
  {
    // The watchdog covers only the call of Main.
    ScriptRunWatch watched(engine_.get(), name_);
    hr = engine_->CallSub("Main");
  }
  return FAILED(hr) ? Failed(hr) : hr;
}

}  // namespace tavrix
