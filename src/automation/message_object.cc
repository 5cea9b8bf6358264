/*
 * Holds one Zelt message's seven fields behind a small mutex. Init replaces them all in one step,
 * and fields() and each getter copy out under the same lock, so a reader on any thread sees either
 * the set from before an Init or the whole set after it, never a mix of the two.
 */
#include "automation/message_object.h"

namespace tavrix {

void CTavrixMessage::Init(ZeltMessageFields fields) {
  SmallMutexLock lock(&lock_);
  // Moving under the lock replaces the whole set at once, so no reader can observe a half-written
  // message.
  fields_ = std::move(fields);
}

ZeltMessageFields CTavrixMessage::fields() const {
  SmallMutexLock lock(&lock_);
  // Returned by value, so the caller keeps a consistent copy after the lock is dropped.
  return fields_;
}

HRESULT CTavrixMessage::get_DateTime(Variant* out) {
  if (out == nullptr) return E_POINTER;
  // Locking even for one field keeps a read from overlapping an Init on another thread.
  SmallMutexLock lock(&lock_);
  *out = fields_.dateTime;
  return S_OK;
}

HRESULT CTavrixMessage::get_Description(std::string* out) {
  if (out == nullptr) return E_POINTER;
  SmallMutexLock lock(&lock_);
  *out = fields_.description;
  return S_OK;
}

HRESULT CTavrixMessage::get_Destination(std::string* out) {
  if (out == nullptr) return E_POINTER;
  SmallMutexLock lock(&lock_);
  *out = fields_.destination;
  return S_OK;
}

HRESULT CTavrixMessage::get_Number(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  SmallMutexLock lock(&lock_);
  *out = fields_.number;
  return S_OK;
}

HRESULT CTavrixMessage::get_SerialNumber(int32_t* out) {
  if (out == nullptr) return E_POINTER;
  SmallMutexLock lock(&lock_);
  *out = fields_.serialNumber;
  return S_OK;
}

HRESULT CTavrixMessage::get_Source(std::string* out) {
  if (out == nullptr) return E_POINTER;
  SmallMutexLock lock(&lock_);
  *out = fields_.source;
  return S_OK;
}

HRESULT CTavrixMessage::get_Value(Variant* out) {
  if (out == nullptr) return E_POINTER;
  SmallMutexLock lock(&lock_);
  *out = fields_.value;
  return S_OK;
}

}  // namespace tavrix
