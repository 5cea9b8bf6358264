// Conversations, client transactions and advise loops. Every callback runs
// after the lock is given up; what it may have changed meanwhile (an ended
// conversation, a freed atom, an ended instance) is checked again after.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "platform/dde/dde_ansi.h"
#include "platform/dde/dde_library.h"

namespace tavrix {
namespace {

// Reverses ClientSide and ServerSide: the low bit gives the side and the rest gives the id, so
// handle 7 is id 3 on the server side and handle 6 is id 3 on the client side.
uint64_t ConversationId(HCONV conv) { return static_cast<uintptr_t>(conv) / 2; }
bool IsServerSide(HCONV conv) { return (static_cast<uintptr_t>(conv) & 1) != 0; }

// Formats a transaction type for an error text; for example, type 240 becomes "0x00F0".
std::string TypeText(uint32_t type) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%04X", type);
  return text;
}

}  // namespace

// Decodes the atom's stored single-byte spelling back to UTF-8. An unknown handle gives an empty
// string, so building an error text never fails.
std::string DdeLibrary::AtomText(HSZ hsz) {
  const Atom* atom = FindAtom(hsz);
  return atom == nullptr ? std::string() : WinAnsiToUtf8(atom->ansi);
}

void DdeLibrary::EndConversation(uint64_t id, bool tellClient, bool tellServer,
                                 std::vector<Farewell>* farewells) {
  auto it = conversations_.find(id);
  if (it == conversations_.end()) return;
  const Conversation& conv = it->second;
  // Adds a farewell only for a living instance that did not set CBF_SKIP_DISCONNECTS. The callback
  // itself runs later, through Tell, after the caller has dropped the lock.
  const auto tell = [&](uint32_t instance, HCONV side) REQUIRES(lock_) {
    const Instance* inst = FindInstance(instance);
    if (inst == nullptr || (inst->flags & CBF_SKIP_DISCONNECTS) != 0) return;
    farewells->push_back(Farewell{inst->callback, side, conv.client == conv.server});
  };
  if (tellClient) tell(conv.client, ClientSide(id));
  if (tellServer) tell(conv.server, ServerSide(id));
  // Each loop, the service and the topic hold one library reference, and all are given back before
  // the entry goes. conv refers into the map, so the erase must come last.
  for (const AdviseLoop& loop : conv.loops) ReleaseAtomRef(loop.item);
  ReleaseAtomRef(conv.service);
  ReleaseAtomRef(conv.topic);
  conversations_.erase(it);
}

// Runs without the lock. The handle is the side being told, and the last argument is 1 when one
// instance was both client and server.
void DdeLibrary::Tell(const Farewell& farewell) {
  (*farewell.callback)(XTYP_DISCONNECT, 0, farewell.conv, HSZ{}, HSZ{}, HDDEDATA{}, 0,
                       farewell.self ? 1 : 0);
}

HCONV DdeLibrary::Connect(uint32_t instance, HSZ service, HSZ topic) {
  struct Candidate {
    uint32_t instance;
    Callback callback;
  };
  // Candidates are gathered under the lock together with a shared copy of their callback. The
  // XTYP_CONNECT calls can then run unlocked, and an instance that ends meanwhile still leaves a
  // live callback object.
  std::vector<Candidate> candidates;
  {
    MutexLock hold(&lock_);
    if (FindInstance(instance) == nullptr) return HCONV{};
    if (FindAtom(service) == nullptr || FindAtom(topic) == nullptr) {
      SetError(instance, DMLERR_INVALIDPARAMETER,
               "DdeConnect: the service and the topic must be string handles (no wildcards)");
      return HCONV{};
    }
    // The instance map is ordered by number, which is start order, so the earliest started
    // instance that answers non-null gets the conversation.
    for (const auto& [id, inst] : instances_) {
      // Skips client-only instances, instances failing every connection, the caller itself when it
      // refuses self-connections, and, while filtering, any instance that has not registered this
      // service.
      if ((inst.flags & (APPCMD_CLIENTONLY | CBF_FAIL_CONNECTIONS)) != 0) continue;
      if (id == instance && (inst.flags & CBF_FAIL_SELFCONNECTIONS) != 0) continue;
      if (inst.filter && inst.services.count(static_cast<uintptr_t>(service)) == 0) continue;
      candidates.push_back(Candidate{id, inst.callback});
    }
  }
  for (const Candidate& candidate : candidates) {
    const uintptr_t self = candidate.instance == instance ? 1 : 0;
    // The topic is passed before the service. The last argument tells the candidate whether it is
    // its own client.
    const HDDEDATA answer =
        (*candidate.callback)(XTYP_CONNECT, 0, HCONV{}, topic, service, HDDEDATA{}, 0, self);
    if (answer == HDDEDATA{}) continue;
    uint64_t id = 0;
    bool confirm = false;
    {
      MutexLock hold(&lock_);
      // State is checked again after the unlocked call. An ended client stops the attempt, an
      // ended candidate is passed over, and a freed service or topic atom stops the search and
      // falls through to the error.
      if (FindInstance(instance) == nullptr) return HCONV{};
      const Instance* server = FindInstance(candidate.instance);
      if (server == nullptr) continue;
      if (FindAtom(service) == nullptr || FindAtom(topic) == nullptr) break;
      // The conversation takes its own reference on the service and on the topic, so both handles
      // stay valid for it even after the callers free theirs.
      id = nextConversation_++;
      Conversation conv;
      conv.client = instance;
      conv.server = candidate.instance;
      conv.service = static_cast<uintptr_t>(service);
      conv.topic = static_cast<uintptr_t>(topic);
      AddAtomRef(conv.service);
      AddAtomRef(conv.topic);
      conversations_.emplace(id, std::move(conv));
      confirm = (server->flags & CBF_SKIP_CONNECT_CONFIRMS) == 0;
    }
    if (confirm) {
      (*candidate.callback)(XTYP_CONNECT_CONFIRM, 0, ServerSide(id), topic, service, HDDEDATA{},
                            0, self);
    }
    // The client gets the even handle; the server got the odd one in the confirm.
    return ClientSide(id);
  }
  // Reached when no candidate accepted, or when an atom vanished during a callback. The error is
  // recorded on the calling instance.
  MutexLock hold(&lock_);
  SetError(instance, DMLERR_NO_CONV_ESTABLISHED,
           std::string("DdeConnect: no server took service \"")
               .append(AtomText(service))
               .append("\" with topic \"")
               .append(AtomText(topic))
               .append("\""));
  return HCONV{};
}

// Ending from one side tells only the other side: a server-side handle tells the client, and a
// client-side handle tells the server.
bool DdeLibrary::Disconnect(HCONV conv) {
  std::vector<Farewell> farewells;
  {
    MutexLock hold(&lock_);
    if (conversations_.count(ConversationId(conv)) == 0 || conv == HCONV{}) return false;
    const bool serverEnds = IsServerSide(conv);
    EndConversation(ConversationId(conv), serverEnds, !serverEnds, &farewells);
  }
  // The disconnect callbacks run after the lock is released, so they may call the library again.
  for (const Farewell& farewell : farewells) Tell(farewell);
  return true;
}

HDDEDATA DdeLibrary::Transaction(const uint8_t* bytes, uint32_t len, HDDEDATA handle,
                                 HCONV hconv, HSZ item, uint32_t format, uint32_t type,
                                 uint32_t timeout, uint32_t* result) {
  // Cleared first, so every early failure reports 0 flags.
  if (result != nullptr) *result = 0;
  bool noData = false;
  // The no-data and ack flags are stripped only from an advise start. XTYP_ADVSTART with
  // XTYPF_NODATA becomes plain XTYP_ADVSTART with noData set; any other type keeps its flags and
  // meets the switch unchanged.
  if ((type & ~(XTYPF_NODATA | XTYPF_ACKREQ)) == XTYP_ADVSTART) {
    noData = (type & XTYPF_NODATA) != 0;
    type = XTYP_ADVSTART;
  }
  const uint64_t id = ConversationId(hconv);
  uint32_t client = 0;
  Callback server;
  HSZ topic{};
  HDDEDATA lent{};
  {
    MutexLock hold(&lock_);
    auto it = conversations_.find(id);
    if (it == conversations_.end() || hconv == HCONV{}) return HDDEDATA{};
    Conversation& conv = it->second;
    client = conv.client;
    // Errors found before the server is called are recorded on the conversation's client instance.
    const auto fail = [&](uint32_t code, std::string text) REQUIRES(lock_) {
      SetError(client, code, std::string("DdeClientTransaction: ").append(text));
      return HDDEDATA{};
    };
    if (IsServerSide(hconv)) {
      SetError(conv.server, DMLERR_INVALIDPARAMETER,
               "DdeClientTransaction: the server's side of a conversation sends no transactions");
      return HDDEDATA{};
    }
    if (timeout == TIMEOUT_ASYNC) {
      return fail(DMLERR_INVALIDPARAMETER, "asynchronous transactions are not supported");
    }
    uint32_t failFlag = 0;
    // Maps each client transaction to the flag by which a server refuses it. XTYP_ADVSTOP has
    // none, so its failFlag of 0 never refuses it.
    switch (type) {
      case XTYP_REQUEST: failFlag = CBF_FAIL_REQUESTS; break;
      case XTYP_POKE: failFlag = CBF_FAIL_POKES; break;
      case XTYP_EXECUTE: failFlag = CBF_FAIL_EXECUTES; break;
      case XTYP_ADVSTART: failFlag = CBF_FAIL_ADVISES; break;
      case XTYP_ADVSTOP: break;
      default:
        return fail(DMLERR_INVALIDPARAMETER,
                    std::string("transaction type ").append(TypeText(type)).append(
                        " is not one a client sends"));
    }
    // Every type except an execute must name an item and a clipboard format.
    if (type != XTYP_EXECUTE) {
      if (FindAtom(item) == nullptr) return fail(DMLERR_INVALIDPARAMETER, "no item string handle");
      if (format == 0) return fail(DMLERR_INVALIDPARAMETER, "no clipboard format");
    }
    const Instance* serverInst = FindInstance(conv.server);
    if (serverInst == nullptr) return fail(DMLERR_NO_CONV_ESTABLISHED, "the server has ended");
    if ((serverInst->flags & failFlag) != 0) {
      return fail(DMLERR_NOTPROCESSED, "the server takes no transactions of this type");
    }
    const auto sameLoop = [&](const AdviseLoop& loop) {
      return loop.item == static_cast<uintptr_t>(item) && loop.format == format;
    };
    // A loop is keyed by item and format together. A second start on the same pair only updates
    // noData and succeeds without asking the server.
    auto loop = std::find_if(conv.loops.begin(), conv.loops.end(), sameLoop);
    if (type == XTYP_ADVSTART && loop != conv.loops.end()) {
      loop->noData = noData;
      return DdeAnswer(1);
    }
    // The loop and its item reference are removed before the server hears of the stop, so the loop
    // is gone whatever the server answers.
    if (type == XTYP_ADVSTOP) {
      if (loop == conv.loops.end()) {
        return fail(DMLERR_NOTPROCESSED,
                    std::string("no advise loop on item \"").append(AtomText(item)).append("\""));
      }
      ReleaseAtomRef(loop->item);
      conv.loops.erase(loop);
    }
    // Poke and execute lend data to the server. An app-owned handle is copied, so its creator
    // keeps it. Any other handle is taken over with owner 0. Raw bytes become a new library-owned
    // block.
    if (type == XTYP_POKE || type == XTYP_EXECUTE) {
      if (handle != HDDEDATA{}) {
        Data* given = FindData(handle);
        if (given == nullptr) return fail(DMLERR_INVALIDPARAMETER, "no such data handle");
        if (given->appOwned) {
          lent = NewData(given->bytes, item, format, 0);
        } else {
          lent = handle;
          given->owner = 0;
        }
      } else {
        if (len > kDdeMaxDataBytes) {
          return fail(DMLERR_INVALIDPARAMETER,
                      std::to_string(len).append(" bytes, more than the 65536 a data handle holds"));
        }
        // A null bytes pointer with a nonzero len sends len zero bytes.
        std::vector<uint8_t> block(len);
        if (bytes != nullptr && len > 0) std::copy(bytes, bytes + len, block.begin());
        lent = NewData(std::move(block), item, format, 0);
      }
    }
    // The callback and the topic are copied out so the server can run without the lock.
    server = serverInst->callback;
    topic = static_cast<HSZ>(conv.topic);
  }

  const HDDEDATA answer =
      (*server)(type, format, ServerSide(id), topic, item, lent, 0, 0);

  MutexLock hold(&lock_);
  // The lent block is freed as soon as the callback returns, so the server must copy anything it
  // wants to keep.
  if (lent != HDDEDATA{}) data_.erase(static_cast<uintptr_t>(lent));
  switch (type) {
    case XTYP_REQUEST: {
      if (answer == HDDEDATA{}) {
        SetError(client, DMLERR_NOTPROCESSED,
                 std::string("DdeClientTransaction: the server gave no data for item \"")
                     .append(AtomText(item))
                     .append("\""));
        return HDDEDATA{};
      }
      // The answer is copied into a block owned by the client, which frees it when that instance
      // ends. TakeAnswer consumes the server's block unless it is app-owned.
      const HDDEDATA copy = TakeAnswer(answer, client);
      if (copy == HDDEDATA{}) {
        SetError(client, DMLERR_NOTPROCESSED,
                 "DdeClientTransaction: the server's answer to a request is no data handle");
        return HDDEDATA{};
      }
      // If the client ended during the callback, nothing would ever free the copy, so it is
      // dropped here.
      if (FindInstance(client) == nullptr) {
        data_.erase(static_cast<uintptr_t>(copy));
        return HDDEDATA{};
      }
      return copy;
    }
    case XTYP_POKE:
    case XTYP_EXECUTE: {
      // Only the low 16 bits of the answer are read as flags. DDE_FACK means success; without it,
      // DDE_FBUSY reports busy and anything else reports not processed.
      const auto flags = static_cast<uint32_t>(DdeAnswerValue(answer) & 0xFFFF);
      if (result != nullptr) *result = flags;
      if ((flags & DDE_FACK) != 0) return DdeAnswer(1);
      SetError(client, (flags & DDE_FBUSY) != 0 ? DMLERR_BUSY : DMLERR_NOTPROCESSED,
               (flags & DDE_FBUSY) != 0 ? "DdeClientTransaction: the server was busy"
                                        : "DdeClientTransaction: the server did not take the data");
      return HDDEDATA{};
    }
    case XTYP_ADVSTART: {
      if (answer == HDDEDATA{}) {
        SetError(client, DMLERR_NOTPROCESSED,
                 std::string("DdeClientTransaction: the server refused to advise item \"")
                     .append(AtomText(item))
                     .append("\""));
        return HDDEDATA{};
      }
      // The conversation and the item are looked up again, because the server's callback could
      // have ended one or freed the other. A loop added meanwhile by a reentrant call is updated
      // rather than duplicated.
      auto it = conversations_.find(id);
      if (it == conversations_.end() || FindAtom(item) == nullptr) {
        SetError(client, DMLERR_NO_CONV_ESTABLISHED,
                 "DdeClientTransaction: the conversation ended during the advise start");
        return HDDEDATA{};
      }
      auto& loops = it->second.loops;
      auto loop = std::find_if(loops.begin(), loops.end(), [&](const AdviseLoop& l) {
        return l.item == static_cast<uintptr_t>(item) && l.format == format;
      });
      if (loop != loops.end()) {
        loop->noData = noData;
      } else {
        // Each loop holds its own library reference on the item atom. ADVSTOP or EndConversation
        // gives it back.
        AddAtomRef(static_cast<uintptr_t>(item));
        loops.push_back(AdviseLoop{static_cast<uintptr_t>(item), format, noData});
      }
      return DdeAnswer(1);
    }
    default:  // XTYP_ADVSTOP: a notification, its answer does not count
      return DdeAnswer(1);
  }
}

bool DdeLibrary::PostAdvise(uint32_t instance, HSZ topic, HSZ item) {
  struct Job {
    uint64_t id;
    HSZ topic;
    HSZ item;
    uint32_t format;
    bool noData;
  };
  Callback server;
  // Jobs are snapshots of the matching loops taken under the lock. A null topic or item matches
  // all, so passing a null topic with an item covers that item on every topic the instance serves.
  std::vector<Job> jobs;
  {
    MutexLock hold(&lock_);
    const Instance* inst = FindInstance(instance);
    if (inst == nullptr) return false;
    server = inst->callback;
    for (const auto& [id, conv] : conversations_) {
      if (conv.server != instance) continue;
      if (topic != HSZ{} && conv.topic != static_cast<uintptr_t>(topic)) continue;
      for (const AdviseLoop& loop : conv.loops) {
        if (item != HSZ{} && loop.item != static_cast<uintptr_t>(item)) continue;
        jobs.push_back(Job{id, static_cast<HSZ>(conv.topic), static_cast<HSZ>(loop.item),
                           loop.format, loop.noData});
      }
    }
  }
  // The count passed to XTYP_ADVREQ is the number of jobs left after this one; with 3 jobs it is
  // 2, then 1, then 0.
  for (size_t i = 0; i < jobs.size(); ++i) {
    const Job& job = jobs[i];
    // A loop without data needs no value: the client is only told of the change.
    const HDDEDATA answer =
        job.noData ? HDDEDATA{}
                   : (*server)(XTYP_ADVREQ, job.format, ServerSide(job.id), job.topic, job.item,
                               HDDEDATA{}, jobs.size() - 1 - i, 0);
    Callback client;
    HDDEDATA delivered{};
    {
      MutexLock hold(&lock_);
      if (!job.noData) {
        // The server's answer becomes a library-owned block (owner 0). A null or unknown answer
        // skips this job.
        delivered = TakeAnswer(answer, 0);
        if (delivered == HDDEDATA{}) continue;
      }
      // After the unlocked server call, the conversation, the loop and the client are checked
      // again. If any is gone, the block is freed and nothing is sent.
      auto it = conversations_.find(job.id);
      const bool loopRuns =
          it != conversations_.end() &&
          std::any_of(it->second.loops.begin(), it->second.loops.end(), [&](const AdviseLoop& l) {
            return l.item == static_cast<uintptr_t>(job.item) && l.format == job.format;
          });
      const Instance* clientInst = loopRuns ? FindInstance(it->second.client) : nullptr;
      if (clientInst == nullptr) {
        data_.erase(static_cast<uintptr_t>(delivered));
        continue;
      }
      client = clientInst->callback;
    }
    (*client)(XTYP_ADVDATA, job.format, ClientSide(job.id), job.topic, job.item, delivered, 0, 0);
    // The delivered block lives only for the client's callback, so the client must copy what it
    // keeps. A no-data loop delivers a null handle, which needs no freeing.
    if (delivered != HDDEDATA{}) {
      MutexLock hold(&lock_);
      data_.erase(static_cast<uintptr_t>(delivered));
    }
  }
  return true;
}

}  // namespace tavrix
