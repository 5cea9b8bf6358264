// Data handles: byte blocks of at most kDdeMaxDataBytes with an item and a
// format, owned by an instance or by the library while it hands them over.
#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dde/dde_library.h"

namespace tavrix {

DdeLibrary::Data* DdeLibrary::FindData(HDDEDATA data) {
  auto it = data_.find(static_cast<uintptr_t>(data));
  return it == data_.end() ? nullptr : &it->second;
}

// Handles count upward from nextData_, and this counter never hands out the same number twice.
// appOwned starts false and is left for the caller to set.
HDDEDATA DdeLibrary::NewData(std::vector<uint8_t> bytes, HSZ item, uint32_t format,
                             uint32_t owner) {
  const uintptr_t handle = nextData_++;
  Data data;
  data.bytes = std::move(bytes);
  data.item = item;
  data.format = format;
  data.owner = owner;
  data_.emplace(handle, std::move(data));
  return static_cast<HDDEDATA>(handle);
}

HDDEDATA DdeLibrary::TakeAnswer(HDDEDATA answer, uint32_t owner) {
  auto it = data_.find(static_cast<uintptr_t>(answer));
  if (it == data_.end()) return HDDEDATA{};
  const Data& given = it->second;
  const HDDEDATA copy = NewData(given.bytes, given.item, given.format, owner);
  // An app-owned answer stays for its creator to use again. Any other answer is consumed, so the
  // caller holds only the copy.
  if (!given.appOwned) data_.erase(it);
  return copy;
}

HDDEDATA DdeLibrary::CreateData(uint32_t instance, const uint8_t* bytes, uint32_t len,
                                uint32_t offset, HSZ item, uint32_t format, uint32_t flags) {
  MutexLock hold(&lock_);
  // An unknown instance fails without an error, since there is no instance to record it on.
  if (FindInstance(instance) == nullptr) return HDDEDATA{};
  if (len > kDdeMaxDataBytes) {
    SetError(instance, DMLERR_INVALIDPARAMETER,
             std::string("DdeCreateDataHandle: ")
                 .append(std::to_string(len))
                 .append(" bytes, more than the 65536 a data handle holds"));
    return HDDEDATA{};
  }
  if (format == 0) {
    SetError(instance, DMLERR_INVALIDPARAMETER, "DdeCreateDataHandle: no clipboard format");
    return HDDEDATA{};
  }
  std::vector<uint8_t> block(len);
  if (bytes != nullptr && len > 0) std::memcpy(block.data(), bytes + offset, len);
  const HDDEDATA handle = NewData(std::move(block), item, format, instance);
  // Set after NewData, which leaves the flag false. An app-owned block is copied by Transaction
  // and TakeAnswer instead of being taken over.
  FindData(handle)->appOwned = (flags & HDATA_APPOWNED) != 0;
  return handle;
}

uint32_t DdeLibrary::GetData(HDDEDATA data, uint8_t* dst, uint32_t max, uint32_t offset) {
  MutexLock hold(&lock_);
  const Data* found = FindData(data);
  if (found == nullptr) return 0;
  const auto size = static_cast<uint32_t>(found->bytes.size());
  // A null destination asks only for the size. Otherwise at most max bytes are copied from offset:
  // size 10, offset 4, max 100 copies and returns 6. An offset at or past the end copies 0.
  if (dst == nullptr) return size;
  if (offset >= size) return 0;
  const uint32_t n = std::min(max, size - offset);
  if (n > 0) std::memcpy(dst, found->bytes.data() + offset, n);
  return n;
}

const uint8_t* DdeLibrary::AccessData(HDDEDATA data, uint32_t* size) {
  MutexLock hold(&lock_);
  const Data* found = FindData(data);
  if (found == nullptr) {
    if (size != nullptr) *size = 0;
    return nullptr;
  }
  if (size != nullptr) *size = static_cast<uint32_t>(found->bytes.size());
  // A zero-length block still gives a non-null pointer, as a found handle should.
  static const uint8_t kEmpty = 0;
  return found->bytes.empty() ? &kEmpty : found->bytes.data();
}

// AccessData holds nothing open, so this only reports whether the handle still exists.
bool DdeLibrary::UnaccessData(HDDEDATA data) {
  MutexLock hold(&lock_);
  return FindData(data) != nullptr;
}

// Frees the block whoever owns it; returns false if it was already gone.
bool DdeLibrary::FreeData(HDDEDATA data) {
  MutexLock hold(&lock_);
  return data_.erase(static_cast<uintptr_t>(data)) != 0;
}

}  // namespace tavrix
