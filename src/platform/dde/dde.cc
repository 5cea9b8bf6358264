// The calls of dde.h: each forwards to the process's DdeLibrary.
#include "platform/dde/dde.h"

#include <utility>

#include "platform/dde/dde_library.h"

namespace tavrix {

// Each call below forwards its arguments unchanged to the DdeLibrary that Get() returns, and
// returns its answer.
uint32_t DdeInitialize(uint32_t* instance, DdeCallback callback, uint32_t flags) {
  // The callback is moved, not copied, into the library call.
  return DdeLibrary::Get().Initialize(instance, std::move(callback), flags);
}
bool DdeUninitialize(uint32_t instance) { return DdeLibrary::Get().Uninitialize(instance); }
uint32_t DdeGetLastError(uint32_t instance) { return DdeLibrary::Get().GetLastError(instance); }
std::string DdeGetLastErrorText(uint32_t instance) {
  return DdeLibrary::Get().GetLastErrorText(instance);
}

HSZ DdeCreateStringHandle(uint32_t instance, std::string_view text, uint32_t codePage) {
  return DdeLibrary::Get().CreateString(instance, text, codePage);
}
// Keep and free change the same per-instance count that a create raises.
bool DdeKeepStringHandle(uint32_t instance, HSZ hsz) {
  return DdeLibrary::Get().KeepString(instance, hsz);
}
bool DdeFreeStringHandle(uint32_t instance, HSZ hsz) {
  return DdeLibrary::Get().FreeString(instance, hsz);
}
uint32_t DdeQueryString(uint32_t instance, HSZ hsz, char* buffer, uint32_t max,
                        uint32_t codePage) {
  return DdeLibrary::Get().QueryString(instance, hsz, buffer, max, codePage);
}
// This call takes no instance: a string handle is the same in every instance, so two handles
// compare on their own.
int DdeCmpStringHandles(HSZ hsz1, HSZ hsz2) {
  return DdeLibrary::Get().CompareStrings(hsz1, hsz2);
}

bool DdeNameService(uint32_t instance, HSZ hsz, uint32_t flags) {
  return DdeLibrary::Get().NameService(instance, hsz, flags);
}

HDDEDATA DdeCreateDataHandle(uint32_t instance, const uint8_t* bytes, uint32_t len,
                             uint32_t offset, HSZ hszItem, uint32_t format, uint32_t flags) {
  return DdeLibrary::Get().CreateData(instance, bytes, len, offset, hszItem, format, flags);
}
// The data-handle calls take only the handle, with no instance named.
uint32_t DdeGetData(HDDEDATA data, uint8_t* dst, uint32_t max, uint32_t offset) {
  return DdeLibrary::Get().GetData(data, dst, max, offset);
}
const uint8_t* DdeAccessData(HDDEDATA data, uint32_t* size) {
  return DdeLibrary::Get().AccessData(data, size);
}
bool DdeUnaccessData(HDDEDATA data) { return DdeLibrary::Get().UnaccessData(data); }
bool DdeFreeDataHandle(HDDEDATA data) { return DdeLibrary::Get().FreeData(data); }

HCONV DdeConnect(uint32_t instance, HSZ hszService, HSZ hszTopic) {
  return DdeLibrary::Get().Connect(instance, hszService, hszTopic);
}
// A conversation handle alone names its side, so either side can end the conversation here.
bool DdeDisconnect(HCONV conv) { return DdeLibrary::Get().Disconnect(conv); }
HDDEDATA DdeClientTransaction(const uint8_t* bytes, uint32_t len, HCONV conv, HSZ hszItem,
                              uint32_t format, uint32_t type, uint32_t timeout,
                              uint32_t* result) {
  // The byte form passes the null data handle, so both overloads reach the same Transaction.
  return DdeLibrary::Get().Transaction(bytes, len, HDDEDATA{}, conv, hszItem, format, type,
                                       timeout, result);
}
HDDEDATA DdeClientTransaction(HDDEDATA data, HCONV conv, HSZ hszItem, uint32_t format,
                              uint32_t type, uint32_t timeout, uint32_t* result) {
  // The handle form passes null bytes and zero length in place of the byte range.
  return DdeLibrary::Get().Transaction(nullptr, 0, data, conv, hszItem, format, type, timeout,
                                       result);
}
// Only the server instance is named; its advise loops are picked out by topic and item.
bool DdePostAdvise(uint32_t instance, HSZ hszTopic, HSZ hszItem) {
  return DdeLibrary::Get().PostAdvise(instance, hszTopic, hszItem);
}

}  // namespace tavrix
