// HandleTable: the objects one RPC session holds for its client, by handle,
// and the event subscription (advise) of each.
//
// Handles count up from 1 and are never reused within a session. The table
// only keeps references: objects are called, and references and
// subscriptions given up, by the caller with no lock of the table held (a
// call may take long, fire events, or end the engine with its last
// reference), so Remove, TakeAdvise and Close hand what they take out back
// to the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/mutex.h"
#include "platform/ref.h"
#include "platform/result.h"
#include "platform/unknown.h"
#include "remote/session/event_subscription.h"

namespace tavrix::remote {

class HandleTable {
 public:
  // The event subscription of a handle's object (null: not advised).
  struct Advise {
    std::unique_ptr<EventSubscription> subscription;
    explicit operator bool() const { return subscription != nullptr; }
  };
  // Everything a closed table held.
  struct Contents {
    std::vector<Ref<IDispatch>> objects;
    std::vector<Advise> advises;
  };

  // Holds at most `limit` handles at once.
  explicit HandleTable(size_t limit) : limit_(limit) {}

  // A new handle for `object` in *handle: S_OK; E_OUTOFMEMORY when the table
  // holds `limit` handles; E_UNEXPECTED after Close.
  HRESULT Add(Ref<IDispatch> object, int64_t* handle) EXCLUDES(lock_);
  // The object of `handle`: S_OK, or E_HANDLE when there is none.
  HRESULT Find(int64_t handle, Ref<IDispatch>* out) const EXCLUDES(lock_);
  // Takes `handle` out of the table with its object and its advise (if any),
  // which the caller ends and releases. E_HANDLE when there is none.
  HRESULT Remove(int64_t handle, Ref<IDispatch>* object, Advise* advise) EXCLUDES(lock_);

  // The cookie of the advise on `handle`: S_OK; S_FALSE when not advised;
  // E_HANDLE when there is no such handle.
  HRESULT AdviseOf(int64_t handle, uint32_t* cookie) const EXCLUDES(lock_);
  // Records `advise` on `handle`: S_OK; S_FALSE, with *existing the cookie
  // of the advise already recorded (`advise` is not kept); E_HANDLE when
  // the handle is gone. What was not kept goes back to the caller.
  HRESULT SetAdvise(int64_t handle, Advise advise, uint32_t* existing) EXCLUDES(lock_);
  // Takes the advise of `handle` out for the caller to end: S_OK;
  // CONNECT_E_NOCONNECTION when not advised; E_HANDLE when no such handle.
  HRESULT TakeAdvise(int64_t handle, Advise* out) EXCLUDES(lock_);

  // Empties the table for good (Add fails afterwards) and hands its contents out.
  Contents Close() EXCLUDES(lock_);

  size_t size() const EXCLUDES(lock_);
  size_t limit() const { return limit_; }

 private:
  struct Entry {
    Ref<IDispatch> object;
    Advise advise;
  };

  const size_t limit_;  // constant after construction

  mutable Mutex lock_;  // guards entries_, lastHandle_ and closed_; never held while calling out
  std::map<int64_t, Entry> entries_ GUARDED_BY(lock_);
  int64_t lastHandle_ GUARDED_BY(lock_) = 0;
  bool closed_ GUARDED_BY(lock_) = false;
};

}  // namespace tavrix::remote
