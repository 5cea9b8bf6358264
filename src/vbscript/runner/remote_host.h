// What tavrix-vbs adds for the objects of a running Tavrix server, so a client
// script written for them runs unchanged:
//
//   Set eng = CreateObject("TavrixEngine")    ' a proxy of the server's engine
//   Set ctl = eng.Controller("Line1")
//   WScript.ConnectObject ctl, "ctl_"         ' ctl_OnChangeItem(item) ...
//   WScript.Sleep 2000                        ' ... runs while the script sleeps
//
// CreateObject of "TavrixEngine" and "TavrixMessage" (also "Tavrix.TavrixEngine",
// "Tavrix.TavrixEngine.1" and the same for the message, any letter case) makes
// the object on the server (remote/proxy). The connection is opened by the
// first such CreateObject, at the endpoint ResolveEndpoint finds (TAVRIX_SOCKET,
// TAVRIX_URL and TAVRIX_TOKEN, the settings file, /run/tavrix/tavrix.sock),
// and opened again by a CreateObject after it was lost. When the server cannot
// be reached, CreateObject fails with error 462 ("The remote server machine
// does not exist or is unavailable") and a description naming the endpoint
// and the cause; a class the server refuses is error 429 with the server's
// text. Every other ProgID creates a class of this process, as the built-in
// CreateObject does.
//
// WScript.CreateObject(progId, prefix) makes the same objects and connects
// their events to the procedures prefix & event name. Events of connected
// objects wait in the connection until the script calls WScript.Sleep; the
// host's CallProcedure then runs each handler on the script's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"
#include "platform/variant.h"

namespace tavrix::vbs {

class RemoteHost {
 public:
  // Runs the script's procedure for an event (skipping one the script does
  // not have); its failure ends the Sleep with it.
  using CallProcedure =
      std::function<HRESULT(const std::string& procedure, std::vector<Variant>& args)>;
  // `note` is told what a script cannot see (events the server dropped).
  explicit RemoteHost(std::function<void(const std::string& text)> note);
  ~RemoteHost();
  RemoteHost(const RemoteHost&) = delete;
  RemoteHost& operator=(const RemoteHost&) = delete;

  // The object to add to the engine under the name "CreateObject"; it may
  // outlive the host.
  Ref<IDispatch> CreateObjectFunction();

  // What CreateObject(progId) makes, for WScriptOptions::createObject.
  HRESULT CreateObject(const std::string& progId, Ref<IDispatch>* out, ExcepInfo* excep);

  // WScriptOptions::connectObject, disconnectObject and wait (with the
  // script's stop condition and its procedures).
  HRESULT ConnectObject(IDispatch* object, const std::string& prefix, ExcepInfo* excep);
  HRESULT DisconnectObject(IDispatch* object, ExcepInfo* excep);
  HRESULT Wait(int32_t ms, const std::function<bool()>& stop, const CallProcedure& call);

  // What the host shares with its CreateObject object (remote_host.cc).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavrix::vbs
