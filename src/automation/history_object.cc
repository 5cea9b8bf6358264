/*
 * Implements the TavrixHistory automation object as a thin forwarder: each member checks its
 * output pointer, then hands the call to the history manager the object was made on, so every
 * value and every failure code a client sees comes from that manager.
 */
#include "automation/history_object.h"

namespace tavrix {

Ref<IDispatch> TavrixHistoryObject::Create(CTavrixHistoryMan& manager) {
  Ref<TavrixHistoryObject> object = MakeRef<TavrixHistoryObject>(manager);
  // The cast goes through ITavrixHistory first so the IDispatch pointer handed out is the one that
  // interface inherits.
  return Ref<IDispatch>(static_cast<IDispatch*>(static_cast<ITavrixHistory*>(object.get())));
}

HRESULT TavrixHistoryObject::Execute(const std::string& command, Variant* out) {
  if (out == nullptr) return E_POINTER;
  return manager_.Execute(command, out);
}

HRESULT TavrixHistoryObject::get_ConnectionString(int32_t index, std::string* out) {
  if (out == nullptr) return E_POINTER;
  return manager_.ConnectionString(index, out);
}

HRESULT TavrixHistoryObject::get_Enable(bool* out) {
  if (out == nullptr) return E_POINTER;
  *out = manager_.Enable();
  return S_OK;
}

HRESULT TavrixHistoryObject::get_MaxRecord(int32_t index, int32_t* out) {
  if (out == nullptr) return E_POINTER;
  return manager_.MaxRecord(index, out);
}

HRESULT TavrixHistoryObject::get_TableName(int32_t index, std::string* out) {
  if (out == nullptr) return E_POINTER;
  return manager_.TableName(index, out);
}

}  // namespace tavrix
