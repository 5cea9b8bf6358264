// Stand-ins for server objects in session tests: a dispatch object with a
// member table and a connection point, and a history object, each counting
// how many of its kind are alive so a test sees every reference given back.
#pragma once

#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "automation/tavrix_lib.h"
#include "platform/connection_point.h"
#include "platform/dispatch.h"
#include "platform/safearray.h"

namespace tavrix::remote::testing {

inline std::atomic<int> gadgetsAlive{0};
inline std::atomic<int> historiesAlive{0};

// Members: Value (default, get/put of any value), Add(a, b) of two I4,
// Child (a new gadget), Pair (an array of two new gadgets), Same(o) (whether
// o is this gadget), Target (get/put of an object), Fail (throws "boom").
// Raises controller events on its connection point, fired by the test.
class Gadget final : public DispatchObject<Gadget, IDispatch, IConnectionPointContainer> {
 public:
  Gadget() : point_(MakeRef<ConnectionPoint>(IID__ITavrixControllerEvents)) {
    ++gadgetsAlive;
    std::lock_guard hold(LiveLock());
    Live().insert(this);
  }

  // Empties the Value and Target of every live gadget: a client may store a
  // gadget in itself (or in a ring of gadgets), which counting alone never
  // frees. Not for use while other threads drop gadgets.
  static void BreakCycles() {
    std::vector<Ref<Gadget>> all;
    {
      std::lock_guard hold(LiveLock());
      for (Gadget* g : Live()) all.emplace_back(g);
    }
    std::vector<Variant> values;
    std::vector<Ref<IDispatch>> targets;
    for (const Ref<Gadget>& g : all) {
      values.push_back(std::move(g->value_));
      targets.push_back(std::move(g->target_));
    }
  }

  static const DispatchTable<Gadget>& DispatchMembers() {
    using D = DispatchTable<Gadget>;
    static const D table("Gadget", {
        D::Property("Value", 0, &Gadget::get_Value, &Gadget::put_Value),
        D::Method("Add", 1, &Gadget::Add),
        D::Get("Child", 2, &Gadget::get_Child),
        D::Get("Pair", 3, &Gadget::get_Pair),
        D::Method("Same", 4, &Gadget::Same),
        D::Property("Target", 5, &Gadget::get_Target, &Gadget::put_Target),
        D::Method("Fail", 6, &Gadget::Fail),
    });
    return table;
  }

  HRESULT get_Value(Variant* out) { *out = value_; return S_OK; }
  HRESULT put_Value(const Variant& v) { value_ = v; return S_OK; }
  HRESULT Add(int32_t a, int32_t b, int32_t* out) { *out = a + b; return S_OK; }
  HRESULT get_Child(Ref<IDispatch>* out) {
    *out = Ref<IDispatch>(MakeRef<Gadget>());
    return S_OK;
  }
  HRESULT get_Pair(Variant* out) {
    *out = VariantArrayOf({Variant::Dispatch(Ref<IDispatch>(MakeRef<Gadget>())),
                           Variant::Dispatch(Ref<IDispatch>(MakeRef<Gadget>()))});
    return S_OK;
  }
  HRESULT Same(Ref<IDispatch> other, bool* out) {
    *out = other.get() == static_cast<IDispatch*>(this);
    return S_OK;
  }
  HRESULT get_Target(Ref<IDispatch>* out) { *out = target_; return S_OK; }
  HRESULT put_Target(Ref<IDispatch> o) { target_ = std::move(o); return S_OK; }
  HRESULT Fail() { throw std::runtime_error("boom"); }

  HRESULT FindConnectionPoint(const IID& iid, Ref<IConnectionPoint>* out) override {
    if (!(iid == IID__ITavrixControllerEvents)) return CONNECT_E_NOCONNECTION;
    *out = Ref<IConnectionPoint>(point_.get());
    return S_OK;
  }

  ConnectionPoint& point() { return *point_; }
  void FireState(int32_t state) {
    Variant args[] = {Variant::I4(state)};
    (void)point_->Fire(kDispidOnChangeState, args);
  }

 private:
  ~Gadget() override {
    --gadgetsAlive;
    std::lock_guard hold(LiveLock());
    Live().erase(this);
  }
  static std::mutex& LiveLock() {
    static std::mutex lock;  // guards Live()
    return lock;
  }
  static std::set<Gadget*>& Live() {
    static std::set<Gadget*> live;
    return live;
  }

  Variant value_;
  Ref<IDispatch> target_;
  const Ref<ConnectionPoint> point_;
};

// An ITavrixHistory whose Execute answers the command back.
class FakeHistory final : public DispatchObject<FakeHistory, ITavrixHistory> {
 public:
  FakeHistory() { ++historiesAlive; }
  HRESULT Execute(const std::string& command, Variant* out) override {
    *out = Variant::Text("ran " + command);
    return S_OK;
  }
  HRESULT get_ConnectionString(int32_t, std::string* out) override { *out = ""; return S_OK; }
  HRESULT get_Enable(bool* out) override { *out = true; return S_OK; }
  HRESULT get_MaxRecord(int32_t, int32_t* out) override { *out = 0; return S_OK; }
  HRESULT get_TableName(int32_t, std::string* out) override { *out = "T"; return S_OK; }

 private:
  ~FakeHistory() override { --historiesAlive; }
};

// The `create` of sessions under test: "Gadget" and "History".
inline HRESULT CreateFake(std::string_view name, Ref<IDispatch>* out) {
  if (name == "Gadget") {
    *out = Ref<IDispatch>(MakeRef<Gadget>());
  } else if (name == "History") {
    *out = Ref<IDispatch>(static_cast<IDispatch*>(MakeRef<FakeHistory>().get()));
  } else {
    return REGDB_E_CLASSNOTREG;
  }
  return S_OK;
}

}  // namespace tavrix::remote::testing
