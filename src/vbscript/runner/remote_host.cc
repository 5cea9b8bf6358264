/*
 * Gives the command-line runner its CreateObject. ProgIDs in kServerClasses are made on a Tavrix
 * server through one remote session, opened lazily and reopened when closed; every other ProgID
 * goes to this process's ClassRegistry. The session and the EventRouter live in a State that is
 * shared through a shared_ptr by the RemoteHost and every ObjectCreator, so the script-visible
 * CreateObject object can outlive the host. Connect, Disconnect and Wait forward straight to the
 * router. Failures reach the script as a DISP_E_EXCEPTION whose scode is the language error.
 */
#include "vbscript/runner/remote_host.h"

#include <string_view>
#include <utility>

#include "platform/class_registry.h"
#include "platform/convert.h"
#include "platform/object.h"
#include "platform/text.h"
#include "remote/client/endpoint.h"
#include "remote/proxy/event_router.h"
#include "remote/proxy/invoke_mapping.h"
#include "remote/proxy/remote_session.h"
#include "vbscript/errors.h"

namespace tavrix::vbs {
namespace {

// The language's "The remote server machine does not exist or is unavailable".
constexpr int kErrServerUnavailable = 462;

// Compared without regard to letter case; a name not in this list never opens a connection.
constexpr std::string_view kServerClasses[] = {
    "TavrixEngine",  "Tavrix.TavrixEngine",  "Tavrix.TavrixEngine.1",
    "TavrixMessage", "Tavrix.TavrixMessage", "Tavrix.TavrixMessage.1",
};

bool IsServerClass(std::string_view progId) {
  for (std::string_view name : kServerClasses) {
    if (EqualsNoCase(progId, name)) return true;
  }
  return false;
}

}  // namespace

struct RemoteHost::State {
  explicit State(std::function<void(const std::string&)> note) : router(std::move(note)) {}

  // A new object of class `progId` (see remote_host.h); *excep describes a
  // DISP_E_EXCEPTION.
  HRESULT Create(const std::string& progId, Ref<IDispatch>* out, ExcepInfo* excep) {
    // A local class that fails to be created gives a plain script error with *excep untouched,
    // whatever HRESULT the registry returned.
    if (!IsServerClass(progId)) {
      return ClassRegistry::Instance().Create(progId, out).failed() ? ScriptError(kErrCannotCreate)
                                                                    : S_OK;
    }
    // A session that is null, or one that was open and has since closed, is dropped and replaced
    // before the create.
    if (!session || !session->IsOpen()) {
      session.reset();
      const remote::Endpoint endpoint = remote::ResolveEndpoint("", "", "");
      if (remote::RemoteSession::Connect(endpoint, &session, excep).failed()) {
        // Only scode is replaced with 462; any description Connect put in *excep stays.
        excep->scode = ScriptError(kErrServerUnavailable);
        return DISP_E_EXCEPTION;
      }
    }
    const HRESULT hr = session->Create(progId, out, excep);
    // A disconnected-object error passes through as it is instead of becoming a cannot-create
    // error.
    if (hr == DISP_E_EXCEPTION && excep->scode == remote::kObjectDisconnected) return hr;
    if (hr.failed()) {
      // The server's refusal, as the language reports a class it cannot make.
      if (hr != DISP_E_EXCEPTION) {
        excep->source = progId;
        excep->description = ResultDescription(hr);
      }
      excep->scode = ScriptError(kErrCannotCreate);
      return DISP_E_EXCEPTION;
    }
    return S_OK;
  }

  Ref<remote::RemoteSession> session;  // null until the first server object
  remote::EventRouter router;
};

namespace {

// State::Create for a caller whose excep may be null.
HRESULT CreateOrDescribe(RemoteHost::State& state, const std::string& progId, Ref<IDispatch>* out,
                         ExcepInfo* excep) {
  // State::Create always gets a real ExcepInfo to write into. For a caller without one, only the
  // scode comes back, so the error number still reaches the script. Results that are not
  // DISP_E_EXCEPTION pass through unchanged.
  ExcepInfo details;
  const HRESULT hr = state.Create(progId, out, &details);
  if (hr != DISP_E_EXCEPTION) return hr;
  if (excep == nullptr) return details.scode;
  *excep = std::move(details);
  return hr;
}

// CreateObject(progId [, server]) of tavrix-vbs (see remote_host.h).
class ObjectCreator final : public Object<IDispatch> {
 public:
  explicit ObjectCreator(std::shared_ptr<RemoteHost::State> state)
      : state_(std::move(state)) {}

  HRESULT GetIDsOfNames(std::string_view, DISPID*) override { return DISP_E_UNKNOWNNAME; }

  HRESULT Invoke(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep, LCID lcid) override {
    // GetIDsOfNames knows no names, so the object only answers DISPID_VALUE, as a call or a
    // property get.
    if (id != DISPID_VALUE || (flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET)) == 0) {
      return DISP_E_MEMBERNOTFOUND;
    }
    if (args.empty() || args.size() > 2) return ScriptError(kErrWrongArgCount);
    Variant progId;
    RETURN_IF_FAILED(ChangeType(args[0], VT_BSTR, &progId, 0, lcid));
    // A missing or empty server name means this machine; any other server name fails with
    // cannot-create before anything is made.
    if (args.size() > 1 && !args[1].Deref().IsMissing()) {
      Variant server;
      RETURN_IF_FAILED(ChangeType(args[1], VT_BSTR, &server, 0, lcid));
      if (!server.text().empty()) return ScriptError(kErrCannotCreate);
    }
    Ref<IDispatch> object;
    RETURN_IF_FAILED(CreateOrDescribe(*state_, progId.text(), &object, excep));
    // Called as a statement, with no result wanted, the new object is released on return.
    if (result != nullptr) *result = Variant::Dispatch(std::move(object));
    return S_OK;
  }

 private:
  const std::shared_ptr<RemoteHost::State> state_;
};

}  // namespace

RemoteHost::RemoteHost(std::function<void(const std::string& text)> note)
    : state_(std::make_shared<State>(std::move(note))) {}

RemoteHost::~RemoteHost() = default;

// Each call makes a new creator, but all share this host's State and so the same session.
Ref<IDispatch> RemoteHost::CreateObjectFunction() {
  return Ref<IDispatch>(MakeRef<ObjectCreator>(state_));
}

HRESULT RemoteHost::CreateObject(const std::string& progId, Ref<IDispatch>* out,
                                 ExcepInfo* excep) {
  return CreateOrDescribe(*state_, progId, out, excep);
}

HRESULT RemoteHost::ConnectObject(IDispatch* object, const std::string& prefix,
                                  ExcepInfo* excep) {
  return state_->router.Connect(object, prefix, excep);
}

HRESULT RemoteHost::DisconnectObject(IDispatch* object, ExcepInfo* excep) {
  return state_->router.Disconnect(object, excep);
}

HRESULT RemoteHost::Wait(int32_t ms, const std::function<bool()>& stop,
                         const CallProcedure& call) {
  return state_->router.Wait(ms, stop, call);
}

}  // namespace tavrix::vbs
