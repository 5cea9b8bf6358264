// The tables of the DDE library (dde.h) behind its one lock. One object per
// process; the calls of dde.h forward to it. Its methods take the lock,
// collect what a callback needs, release the lock and then call the
// callback, so a callback may call the library again.
//
// Where the methods live: dde_instance.cc (instances, errors, service
// names), dde_strings.cc (atoms), dde_data.cc (data handles),
// dde_conversation.cc (conversations, transactions, advise loops).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/dde/dde.h"
#include "platform/mutex.h"
#include "platform/thread_annotations.h"

namespace tavrix {

class DdeLibrary {
 public:
  static DdeLibrary& Get();

  // Instances (dde_instance.cc).
  uint32_t Initialize(uint32_t* instance, DdeCallback callback, uint32_t flags) EXCLUDES(lock_);
  bool Uninitialize(uint32_t instance) EXCLUDES(lock_);
  uint32_t GetLastError(uint32_t instance) EXCLUDES(lock_);
  std::string GetLastErrorText(uint32_t instance) EXCLUDES(lock_);
  bool NameService(uint32_t instance, HSZ hsz, uint32_t flags) EXCLUDES(lock_);

  // Atoms (dde_strings.cc).
  HSZ CreateString(uint32_t instance, std::string_view text, uint32_t codePage) EXCLUDES(lock_);
  bool KeepString(uint32_t instance, HSZ hsz) EXCLUDES(lock_);
  bool FreeString(uint32_t instance, HSZ hsz) EXCLUDES(lock_);
  uint32_t QueryString(uint32_t instance, HSZ hsz, char* buffer, uint32_t max,
                       uint32_t codePage) EXCLUDES(lock_);
  int CompareStrings(HSZ a, HSZ b) EXCLUDES(lock_);

  // Data handles (dde_data.cc).
  HDDEDATA CreateData(uint32_t instance, const uint8_t* bytes, uint32_t len, uint32_t offset,
                      HSZ item, uint32_t format, uint32_t flags) EXCLUDES(lock_);
  uint32_t GetData(HDDEDATA data, uint8_t* dst, uint32_t max, uint32_t offset) EXCLUDES(lock_);
  const uint8_t* AccessData(HDDEDATA data, uint32_t* size) EXCLUDES(lock_);
  bool UnaccessData(HDDEDATA data) EXCLUDES(lock_);
  bool FreeData(HDDEDATA data) EXCLUDES(lock_);

  // Conversations (dde_conversation.cc).
  HCONV Connect(uint32_t instance, HSZ service, HSZ topic) EXCLUDES(lock_);
  bool Disconnect(HCONV conv) EXCLUDES(lock_);
  HDDEDATA Transaction(const uint8_t* bytes, uint32_t len, HDDEDATA handle, HCONV conv,
                       HSZ item, uint32_t format, uint32_t type, uint32_t timeout,
                       uint32_t* result) EXCLUDES(lock_);
  bool PostAdvise(uint32_t instance, HSZ topic, HSZ item) EXCLUDES(lock_);

 private:
  using Callback = std::shared_ptr<const DdeCallback>;

  struct Atom {
    std::string ansi;    // the text in Windows-1252, first spelling
    std::string folded;  // the UTF-8 text case-folded: the key of byText_
    uint64_t refs = 0;   // instances' references plus the library's own
  };
  struct Instance {
    Callback callback;
    uint32_t flags = 0;
    bool filter = false;                         // APPCMD_FILTERINITS / DNS_FILTERON
    std::unordered_map<uintptr_t, uint32_t> strings;  // atom -> references held
    std::set<uintptr_t> services;               // registered names (one library ref each)
    uint32_t lastError = DMLERR_NO_ERROR;
    std::string lastErrorText;
  };
  struct Data {
    std::vector<uint8_t> bytes;
    HSZ item{};
    uint32_t format = 0;
    bool appOwned = false;
    uint32_t owner = 0;  // the instance that frees it at its end; 0: the library
  };
  struct AdviseLoop {
    uintptr_t item = 0;  // one library ref on the atom
    uint32_t format = 0;
    bool noData = false;
  };
  struct Conversation {
    uint32_t client = 0;
    uint32_t server = 0;
    uintptr_t service = 0;  // one library ref each on service and topic
    uintptr_t topic = 0;
    std::vector<AdviseLoop> loops;
  };
  // One side of an ending conversation whose callback is still to be told.
  struct Farewell {
    Callback callback;
    HCONV conv{};
    bool self = false;  // client and server are one instance
  };

  DdeLibrary() = default;

  // Conversation handles: the client's side is 2*id, the server's 2*id+1.
  static HCONV ClientSide(uint64_t id) { return static_cast<HCONV>(id * 2); }
  static HCONV ServerSide(uint64_t id) { return static_cast<HCONV>(id * 2 + 1); }

  // REQUIRES: lock_ held, for every helper below.
  Instance* FindInstance(uint32_t instance) REQUIRES(lock_);
  void SetError(uint32_t instance, uint32_t code, std::string text) REQUIRES(lock_);
  Atom* FindAtom(HSZ hsz) REQUIRES(lock_);
  void AddAtomRef(uintptr_t atom) REQUIRES(lock_);
  void ReleaseAtomRef(uintptr_t atom) REQUIRES(lock_);
  Data* FindData(HDDEDATA data) REQUIRES(lock_);
  HDDEDATA NewData(std::vector<uint8_t> bytes, HSZ item, uint32_t format, uint32_t owner)
      REQUIRES(lock_);
  // A copy owned by `owner` of a callback's answer `answer`; frees the answer
  // unless it is app-owned. Null when `answer` is no data handle.
  HDDEDATA TakeAnswer(HDDEDATA answer, uint32_t owner) REQUIRES(lock_);
  // Removes a conversation and its loops, and adds the sides to tell (those
  // asked for whose instance did not ask to skip disconnects) to *farewells.
  void EndConversation(uint64_t id, bool tellClient, bool tellServer,
                       std::vector<Farewell>* farewells) REQUIRES(lock_);
  // The UTF-8 text of an atom for error texts ("" for none).
  std::string AtomText(HSZ hsz) REQUIRES(lock_);
  static void Tell(const Farewell& farewell);

  mutable Mutex lock_;  // guards every member below
  uint32_t nextInstance_ GUARDED_BY(lock_) = 1;
  uintptr_t nextAtom_ GUARDED_BY(lock_) = 0xC000;  // where the platform's atoms start
  uintptr_t nextData_ GUARDED_BY(lock_) = 0x100000;  // above every flag answer
  uint64_t nextConversation_ GUARDED_BY(lock_) = 1;
  std::map<uint32_t, Instance> instances_ GUARDED_BY(lock_);  // in start order
  std::unordered_map<uintptr_t, Atom> atoms_ GUARDED_BY(lock_);
  std::unordered_map<std::string, uintptr_t> byText_ GUARDED_BY(lock_);  // folded -> atom
  std::unordered_map<uintptr_t, Data> data_ GUARDED_BY(lock_);
  std::map<uint64_t, Conversation> conversations_ GUARDED_BY(lock_);
};

}  // namespace tavrix
