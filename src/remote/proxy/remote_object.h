// RemoteObject: the proxy of one object of the server, an IDispatch that
// forwards every late-bound call over its session (remote_session.h) to the
// object of its handle.
//
//   Set ctl = eng.Controller("Line1")     ' a proxy of the controller's handle
//   x = ctl.Item("Temp").Value            ' invoke Item (callget), then Value
//   Set ctl = Nothing                     ' the last reference: "release"
//
// GetIDsOfNames answers from the session's name table without asking the
// server; Invoke sends the name (or DISPID_VALUE as 0). Objects among the
// arguments must be proxies of the same session; objects in results become
// new proxies. The last local reference sends "release" (nothing once the
// connection is gone).
//
// For Each (DISPID_NEWENUM): enumerators cannot travel (they are no dispatch
// objects), so for the two collections of the type library the proxy walks
// the names the object lists, fetching each element when the loop reaches it:
// ITavrixEngine's ControllerNames with Controller(name) (controllers come in
// name order, not in the index order of the local enumerator) and
// ITavrixController's ItemNames with Item(name) (the local order). Any other
// object is no collection (DISP_E_NOTACOLLECTION).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/object.h"
#include "platform/ref.h"
#include "platform/unknown.h"
#include "platform/variant.h"
#include "remote/proxy/remote_session.h"

namespace tavrix::remote {

class RemoteObject final : public Object<IDispatch> {
 public:
  // `interfaceName` is what the server said the object is ("ITavrixItem";
  // may be empty).
  RemoteObject(Ref<RemoteSession> session, int64_t handle, std::string interfaceName);

  HRESULT GetIDsOfNames(std::string_view name, DISPID* id) override;
  HRESULT Invoke(DISPID id, uint16_t flags, std::span<Variant> args, Variant* result,
                 ExcepInfo* excep, LCID lcid) override;

  int64_t handle() const { return handle_; }
  const std::string& interfaceName() const { return interface_; }
  RemoteSession& session() const { return *session_; }
  // What error details name as their source: the interface, or "Tavrix".
  std::string_view source() const;

  // The proxy behind `object`, or null for any other object.
  static RemoteObject* From(IUnknown* object);

 private:
  ~RemoteObject() override;

  // _NewEnum: an IEnumVARIANT (see above) as a VT_UNKNOWN in *result.
  HRESULT NewEnum(Variant* result, ExcepInfo* excep);

  const Ref<RemoteSession> session_;
  const int64_t handle_;
  const std::string interface_;
};

}  // namespace tavrix::remote
