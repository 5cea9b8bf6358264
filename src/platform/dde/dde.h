// The DDE management library of this process: instances, string handles,
// data handles, conversations, transactions and advise loops, with the calls
// and numbers of the platform's DDE management library. The DDE server
// (src/servers) answers through its instance's callback; tests and tools are
// DDE clients of the same library. Everything lives in this process: there is
// no other program to talk to.
//
//   uint32_t server = 0;
//   DdeInitialize(&server, ServerCallback, APPCLASS_STANDARD | APPCMD_FILTERINITS);
//   HSZ service = DdeCreateStringHandle(server, "Tavrix", CP_WINANSI);
//   DdeNameService(server, service, DNS_REGISTER);
//   ...                                        // a client instance:
//   HCONV conv = DdeConnect(client, serviceHsz, topicHsz);
//   HDDEDATA value = DdeClientTransaction(nullptr, 0, conv, itemHsz, CF_TEXT,
//                                         XTYP_REQUEST, 1000, nullptr);
//   ... DdeGetData(value, ...); DdeFreeDataHandle(value);
//
// Threads: every call may come from any thread; one lock guards the
// library's tables. Callbacks run synchronously on the thread whose call
// caused them (DdeConnect, DdeDisconnect, DdeClientTransaction,
// DdePostAdvise, DdeUninitialize) and never with the library's lock held, so
// a callback may call the library again. In Tavrix the main thread owns the
// server's instance and is the one that calls DdePostAdvise (the sampling
// threads post it a message), so the server's callback runs on the main
// thread as it does under the platform's library; ADVDATA reaches a client's
// callback on that same thread.
//
// Differences from the platform's library, all deliberate:
//   - Transactions are synchronous and finish at once; the timeout is not
//     used, and TIMEOUT_ASYNC is refused.
//   - No wildcard connections (a null service or topic in DdeConnect) and no
//     XTYP_REGISTER / XTYP_UNREGISTER notifications.
//   - Texts given to and taken from the library are UTF-8; CP_WINANSI says a
//     string handle lives in Windows-1252 (see DdeCreateStringHandle).
//
// Files: dde_library.h (the tables and their lock), dde_instance.cc,
// dde_strings.cc, dde_data.cc, dde_conversation.cc, dde_ansi.h/.cc
// (UTF-8 <-> Windows-1252), dde.cc (the calls below).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace tavrix {

// Handles. The null handle ({}) means "none"; handles are never reused
// while the process runs.
enum class HSZ : uintptr_t {};       // a string handle (an atom of the process)
enum class HCONV : uintptr_t {};     // one side of a conversation
enum class HDDEDATA : uintptr_t {};  // a data handle, or a callback's answer

// A callback's answer that is a flag or a truth value, not a data handle:
// DdeAnswer(1) for connect and advise start, DdeAnswer(DDE_FACK) for poke.
constexpr HDDEDATA DdeAnswer(uintptr_t value) { return static_cast<HDDEDATA>(value); }
constexpr uintptr_t DdeAnswerValue(HDDEDATA answer) { return static_cast<uintptr_t>(answer); }

// The callback of an instance. `type` is one of the XTYP_ values, `format`
// the clipboard format, `conv` this instance's side of the conversation,
// hsz1 the topic and hsz2 the item (XTYP_CONNECT and XTYP_CONNECT_CONFIRM:
// hsz2 is the service name), `data` the data handle of poke, execute and
// advise data. data1 and data2: see the transaction below.
// Handles given to the callback are valid until it returns; the library frees
// the data handles it lends (freeing one in the callback is harmless).
using DdeCallback = std::function<HDDEDATA(uint32_t type, uint32_t format, HCONV conv, HSZ hsz1,
                                           HSZ hsz2, HDDEDATA data, uintptr_t data1,
                                           uintptr_t data2)>;

// --- Numbers ---------------------------------------------------------------

// Transactions (type class in the high bits, as the platform's library).
inline constexpr uint32_t XTYPF_NOBLOCK = 0x0002;
inline constexpr uint32_t XTYPF_NODATA = 0x0004;
inline constexpr uint32_t XTYPF_ACKREQ = 0x0008;
inline constexpr uint32_t XCLASS_BOOL = 0x1000;
inline constexpr uint32_t XCLASS_DATA = 0x2000;
inline constexpr uint32_t XCLASS_FLAGS = 0x4000;
inline constexpr uint32_t XCLASS_NOTIFICATION = 0x8000;
inline constexpr uint32_t XTYP_ERROR = 0x8002;
inline constexpr uint32_t XTYP_ADVDATA = 0x4010;
inline constexpr uint32_t XTYP_ADVREQ = 0x2022;
inline constexpr uint32_t XTYP_ADVSTART = 0x1030;
inline constexpr uint32_t XTYP_ADVSTOP = 0x8040;
inline constexpr uint32_t XTYP_EXECUTE = 0x4050;
inline constexpr uint32_t XTYP_CONNECT = 0x1062;
inline constexpr uint32_t XTYP_CONNECT_CONFIRM = 0x8072;
inline constexpr uint32_t XTYP_POKE = 0x4090;
inline constexpr uint32_t XTYP_REQUEST = 0x20B0;
inline constexpr uint32_t XTYP_DISCONNECT = 0x80C2;

// Answers of poke, execute and advise data (the low word of *result).
inline constexpr uint32_t DDE_FACK = 0x8000;
inline constexpr uint32_t DDE_FBUSY = 0x4000;
inline constexpr uint32_t DDE_FNOTPROCESSED = 0x0000;

inline constexpr uint32_t CF_TEXT = 1;
inline constexpr uint32_t CP_WINANSI = 1004;
inline constexpr uint32_t TIMEOUT_ASYNC = 0xFFFFFFFF;

// DdeInitialize flags.
inline constexpr uint32_t APPCLASS_STANDARD = 0x00000000;
inline constexpr uint32_t APPCMD_CLIENTONLY = 0x00000010;   // never a server
inline constexpr uint32_t APPCMD_FILTERINITS = 0x00000020;  // connect only to registered names
inline constexpr uint32_t CBF_FAIL_SELFCONNECTIONS = 0x00001000;
inline constexpr uint32_t CBF_FAIL_CONNECTIONS = 0x00002000;
inline constexpr uint32_t CBF_FAIL_ADVISES = 0x00004000;
inline constexpr uint32_t CBF_FAIL_EXECUTES = 0x00008000;
inline constexpr uint32_t CBF_FAIL_POKES = 0x00010000;
inline constexpr uint32_t CBF_FAIL_REQUESTS = 0x00020000;
inline constexpr uint32_t CBF_FAIL_ALLSVRXACTIONS = 0x0003F000;
inline constexpr uint32_t CBF_SKIP_CONNECT_CONFIRMS = 0x00040000;
inline constexpr uint32_t CBF_SKIP_DISCONNECTS = 0x00200000;

// DdeNameService flags.
inline constexpr uint32_t DNS_REGISTER = 0x0001;
inline constexpr uint32_t DNS_UNREGISTER = 0x0002;
inline constexpr uint32_t DNS_FILTERON = 0x0004;
inline constexpr uint32_t DNS_FILTEROFF = 0x0008;

// DdeCreateDataHandle flags.
inline constexpr uint32_t HDATA_APPOWNED = 0x0001;

// Errors (DdeInitialize's result, DdeGetLastError).
inline constexpr uint32_t DMLERR_NO_ERROR = 0;
inline constexpr uint32_t DMLERR_BUSY = 0x4001;
inline constexpr uint32_t DMLERR_DLL_NOT_INITIALIZED = 0x4003;
inline constexpr uint32_t DMLERR_DLL_USAGE = 0x4004;
inline constexpr uint32_t DMLERR_INVALIDPARAMETER = 0x4006;
inline constexpr uint32_t DMLERR_MEMORY_ERROR = 0x4008;
inline constexpr uint32_t DMLERR_NOTPROCESSED = 0x4009;
inline constexpr uint32_t DMLERR_NO_CONV_ESTABLISHED = 0x400A;

// The most a data handle holds; DdeCreateDataHandle refuses more.
inline constexpr uint32_t kDdeMaxDataBytes = 64 * 1024;
// The most characters a string handle holds (the platform's atoms).
inline constexpr uint32_t kDdeMaxStringChars = 255;

// --- Instances -------------------------------------------------------------

// Starts an instance: *instance must be 0 and receives its number. With a
// *instance already running, changes its callback and flags instead.
// Returns DMLERR_NO_ERROR, or DMLERR_INVALIDPARAMETER (null instance or
// callback, an unknown *instance).
uint32_t DdeInitialize(uint32_t* instance, DdeCallback callback, uint32_t flags);

// Ends an instance: each of its conversations ends (the partner's callback
// gets XTYP_DISCONNECT; its own callback is not called), its service names
// are unregistered, its string handles and the data handles it owns are
// freed. False for an unknown instance.
bool DdeUninitialize(uint32_t instance);

// The last error of the instance's calls, cleared by this call.
uint32_t DdeGetLastError(uint32_t instance);
// What the last error of the instance was about ("DdeCreateDataHandle: 70000
// bytes, more than the 65536 a data handle holds"); empty when none. Not
// cleared by DdeGetLastError.
std::string DdeGetLastErrorText(uint32_t instance);

// --- String handles --------------------------------------------------------

// The handle of a UTF-8 text in code page `codePage` (CP_WINANSI, or 0 for
// it): the text is held in Windows-1252, characters that page lacks become
// "?". The same text without regard to case gives the same handle in every
// instance; the first spelling is kept. Each call counts one reference of the
// instance, released by DdeFreeStringHandle or DdeUninitialize. An empty text
// gives the null handle without error. Null with DMLERR_INVALIDPARAMETER for
// another code page, a zero byte in the text or more than 255 characters.
HSZ DdeCreateStringHandle(uint32_t instance, std::string_view text, uint32_t codePage);
// Adds one reference of the instance, as DdeCreateStringHandle would.
bool DdeKeepStringHandle(uint32_t instance, HSZ hsz);
// Releases one reference of the instance; false when it holds none.
bool DdeFreeStringHandle(uint32_t instance, HSZ hsz);

// The text of a handle as UTF-8. Writes at most `max` bytes into `buffer`,
// the terminating zero included, never cutting a character; returns the
// bytes written without the zero. With a null buffer returns the full length
// in bytes. 0 for the null handle, and 0 with DMLERR_INVALIDPARAMETER for an
// unknown handle or code page.
uint32_t DdeQueryString(uint32_t instance, HSZ hsz, char* buffer, uint32_t max,
                        uint32_t codePage);

// 0 when the texts are equal without regard to case, -1 / 1 when the first
// sorts before / after the second (case-folded, by code point); the null
// handle, and a handle no longer held by anyone, sort first.
int DdeCmpStringHandles(HSZ hsz1, HSZ hsz2);

// --- Service names ---------------------------------------------------------

// DNS_REGISTER registers `hsz` as a service of the instance, DNS_UNREGISTER
// takes it back (all of them for the null handle); DNS_FILTERON / OFF turn
// the connection filter of APPCMD_FILTERINITS on or off. False with
// DMLERR_INVALIDPARAMETER for an unknown handle or a name not registered.
bool DdeNameService(uint32_t instance, HSZ hsz, uint32_t flags);

// --- Data handles ----------------------------------------------------------

// A data handle owned by the instance holding `len` bytes copied from
// bytes + offset (`len` zero bytes when bytes is null), for item hszItem in
// `format`. HDATA_APPOWNED keeps it the instance's after it is handed to the
// library (the instance frees it); otherwise handing it over (a callback's
// answer, DdeClientTransaction) gives it to the library. Null with
// DMLERR_INVALIDPARAMETER above kDdeMaxDataBytes or without a format.
HDDEDATA DdeCreateDataHandle(uint32_t instance, const uint8_t* bytes, uint32_t len,
                             uint32_t offset, HSZ hszItem, uint32_t format, uint32_t flags);
// Copies up to `max` bytes from `offset` into dst; returns the bytes copied,
// or with a null dst the size of the data. 0 for an unknown handle.
uint32_t DdeGetData(HDDEDATA data, uint8_t* dst, uint32_t max, uint32_t offset);
// The data in place and its size; valid until DdeUnaccessData or the handle is
// freed. Null for an unknown handle.
const uint8_t* DdeAccessData(HDDEDATA data, uint32_t* size);
bool DdeUnaccessData(HDDEDATA data);
// Frees a data handle; false for an unknown (or already freed) one.
bool DdeFreeDataHandle(HDDEDATA data);

// --- Conversations and transactions ---------------------------------------

// Connects the instance as client to the first server instance that takes
// the service and topic: each candidate's callback gets XTYP_CONNECT
// (hsz1 topic, hsz2 service, data2 1 when client and server are one
// instance) until one answers non-zero; that one then gets
// XTYP_CONNECT_CONFIRM with its side of the conversation. A candidate is an
// instance not APPCMD_CLIENTONLY or CBF_FAIL_CONNECTIONS that, with its
// filter on, registered the service. Null with DMLERR_NO_CONV_ESTABLISHED
// when nobody accepts, DMLERR_INVALIDPARAMETER for null or unknown handles.
HCONV DdeConnect(uint32_t instance, HSZ hszService, HSZ hszTopic);

// Ends a conversation from either side: its advise loops end with it, and
// the other side's callback gets XTYP_DISCONNECT (never XTYP_ADVSTOP).
bool DdeDisconnect(HCONV conv);

// A synchronous transaction of a client's conversation:
//   XTYP_REQUEST  the server's XTYP_REQUEST answer as a new data handle the
//                 client owns and frees; null when the server gave none.
//   XTYP_POKE     the bytes (or `data`) as a data handle to the server's
//   XTYP_EXECUTE  XTYP_POKE / XTYP_EXECUTE; *result gets the server's flags
//                 and the call returns non-null when they hold DDE_FACK.
//   XTYP_ADVSTART starts an advise loop on item and format when the server's
//                 XTYP_ADVSTART answers non-zero (| XTYPF_NODATA: the client
//                 gets XTYP_ADVDATA without data). A second start of a
//                 running loop only changes its flags; the server is not
//                 asked again, so it sees one start per loop.
//   XTYP_ADVSTOP  ends that loop (the server gets XTYP_ADVSTOP); null when
//                 there is none.
// Returns null on failure with DdeGetLastError of the client's instance:
// DMLERR_NOTPROCESSED (the server refused), DMLERR_BUSY (it answered
// DDE_FBUSY), DMLERR_INVALIDPARAMETER (bad handle, type, format, timeout,
// more than kDdeMaxDataBytes), DMLERR_NO_CONV_ESTABLISHED (the conversation
// ended during the call). An ended or unknown conversation gives null and no
// error code: no instance is left to hold it. The library takes the data
// handle overload's handle unless it is HDATA_APPOWNED.
HDDEDATA DdeClientTransaction(const uint8_t* bytes, uint32_t len, HCONV conv, HSZ hszItem,
                              uint32_t format, uint32_t type, uint32_t timeout,
                              uint32_t* result);
HDDEDATA DdeClientTransaction(HDDEDATA data, HCONV conv, HSZ hszItem, uint32_t format,
                              uint32_t type, uint32_t timeout, uint32_t* result);

// For every advise loop of the server instance on the topic and item (null:
// any), asks the server's callback with XTYP_ADVREQ (data1: how many
// requests of this call remain after it) and hands the answer to the
// client's callback as XTYP_ADVDATA; the library frees it afterwards. A
// null answer delivers nothing. False for an unknown instance.
// A delivery already under way when its conversation ends on another thread
// may still reach the client's callback once.
bool DdePostAdvise(uint32_t instance, HSZ hszTopic, HSZ hszItem);

}  // namespace tavrix
