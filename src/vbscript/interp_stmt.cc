// Statements: blocks with On Error, assignments, calls, branches and loops.
#include "platform/arith.h"
#include "platform/convert.h"
#include "platform/enumerator.h"
#include "platform/safearray.h"
#include "vbscript/errors.h"
#include "vbscript/interp.h"
#include "vbscript/slots.h"

namespace tavrix::vbs {
namespace {

// Integer and Long are the two types that the Select Case and For fast paths treat as machine
// integers. IntOf widens either of them to 64 bits, so an Integer 5 and a Long 5 compare equal.
bool IsInt(VARTYPE vt) { return vt == VT_I2 || vt == VT_I4; }
int64_t IntOf(const Variant& v) { return v.vt() == VT_I2 ? v.i2() : v.i4(); }

// These are the types For accepts as they are. Empty counts as numeric, so an unset variable
// passes without conversion. Null is checked before this is called, and any other type (a string,
// for instance) is converted to Double by ExecFor.
bool IsNumeric(VARTYPE vt) {
  switch (vt) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_BOOL:
    case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
    case VT_INT: case VT_UINT: case VT_EMPTY:
      return true;
    default:
      return false;
  }
}

// Arrays past this many elements fail with "Out of memory" instead of
// taking the server's memory (a script's typo such as ReDim a(2000000000)).
constexpr uint64_t kMaxArrayElements = uint64_t{1} << 26;

// Multiplies the element counts one dimension at a time and stops as soon as the product passes
// the limit. The running total is at most 2^26 before each multiply, so it cannot overflow. For
// example, counts 100000 and 1000 reach 10^8 at the second step and give true. A zero count makes
// the total 0 for good.
bool TooLarge(const std::vector<SafeArrayBound>& bounds) {
  uint64_t total = 1;
  for (const SafeArrayBound& b : bounds) {
    total *= b.count;
    if (total > kMaxArrayElements) return true;
  }
  return false;
}

}  // namespace

// Let: the statement most scripts are made of, run inline by ExecBlock.
[[gnu::always_inline]] inline HRESULT Interpreter::ExecAssign(const Stmt& s, Frame& f) {
  const Expr* target = s.target.get();
  const Expr* value = s.value.get();
  // The fast paths apply only when the target is a plain name that has a slot; every other target
  // falls through to the general path below.
  if (target->kind == ExprKind::kName) {
    if (Variant* slot = Slot(target->ref, f)) {
      // Operators leave their result alone when they fail and never give
      // an object: they may write straight into the variable.
      if (value->kind == ExprKind::kBinary) {
        // Direct gives a pointer to an operand's value when it can be read without evaluating.
        // When both operands can be read that way, Apply computes the result straight into the
        // slot. Otherwise the expression's numeric flag chooses between EvalOperands and
        // EvalBinary.
        const Variant* a = Direct(value->left.get(), f);
        const Variant* b = Direct(value->right.get(), f);
        if (a != nullptr && b != nullptr) return Apply(value->op, *a, *b, slot);
        if (!value->numeric) return EvalOperands(value, f, a, b, slot);
        return EvalBinary(value, f, slot);
      }
      if (value->kind == ExprKind::kUnary) return EvalUnary(value, f, slot);
      // A value read in place that is not an object is copied into the slot. Objects, and values
      // that cannot be read in place, go through EvalValue.
      if (const Variant* v = Direct(value, f); v != nullptr && !v->IsObject()) {
        StoreCopy(slot, *v);
        return S_OK;
      }
      Variant v;
      RETURN_IF_FAILED(EvalValue(value, f, &v));
      Store(slot, std::move(v));
      return S_OK;
    }
  }
  // Elements, members and names without a slot evaluate the value first. The final false passed to
  // Assign marks a Let; Exec passes true for Set.
  Variant v;
  RETURN_IF_FAILED(EvalValue(value, f, &v));
  // An element of a Variant array at plain indexes is stored in place; the
  // indexes are read after the value, which may have changed the array.
  if (Variant* element = ElementToChange(target, f)) {
    Store(element, std::move(v));
    return S_OK;
  }
  return Assign(target, f, std::move(v), false);
}

// The statements of a block in order, with the frame's On Error handling;
// inlined into the loops that run a body many times.
[[gnu::always_inline]] inline HRESULT Interpreter::RunBlock(const Block& block, Frame& f,
                                                            Flow* flow) {
  for (const StmtPtr& s : block) {
    // The stop request is checked before every statement. A failure here jumps straight to the
    // error position below, so On Error Resume Next never swallows a stop.
    HRESULT hr = StopRequested();
    if (hr.succeeded()) {
      switch (s->kind) {
        // Assignments and Ifs are dispatched here directly; every other kind goes through Exec.
        case StmtKind::kAssign: hr = ExecAssign(*s, f); break;
        case StmtKind::kIf: hr = ExecIf(*s, f, flow); break;
        default: hr = Exec(*s, f, flow); break;
      }
      if (hr.succeeded()) {
        // An Exit stops this block and reports success; the enclosing loop or procedure reads the
        // flow and consumes it.
        if (*flow != Flow::kNormal) return S_OK;
        continue;
      }
      // Under Resume Next, and when the error is not fatal, Handle records the error and the next
      // statement runs.
      if (f.resumeNext && !fatal_) {
        Handle(hr);
        continue;
      }
    }
    // Only the first statement to fail records its position. As the error climbs through the
    // enclosing blocks, located_ stays true, so the innermost statement's line and column are the
    // ones kept.
    if (!located_) {
      located_ = true;
      errLine_ = s->line;
      errColumn_ = s->column;
    }
    return hr;
  }
  return S_OK;
}

// The out-of-line entry to the same statement loop, used by statements that run a block once.
HRESULT Interpreter::ExecBlock(const Block& block, Frame& f, Flow* flow) {
  return RunBlock(block, f, flow);
}

HRESULT Interpreter::RunBody(const Proc* p, Variant** refs, ClassInstance* self, Variant* out) {
  // Each call gets a fresh frame with Resume Next off, so a caller's On Error does not carry into
  // the callee. The flow is local, so an Exit Sub or Exit Function ends only this body.
  Frame frame{refs, p, self, false};
  ++depth_;
  Flow flow = Flow::kNormal;
  HRESULT hr = RunBlock(p->body, frame, &flow);
  --depth_;
  // On success, and only when the caller wants a result, the result slot's value is moved out. A
  // procedure without a result slot resets out instead. The depth counter is decremented whether
  // or not the body failed.
  if (hr.succeeded() && out != nullptr) {
    if (p->resultSlot >= 0) {
      Store(out, std::move(*refs[p->resultSlot]));
    } else {
      Reset(out);
    }
  }
  return hr;
}

HRESULT Interpreter::MakeArrays(const std::vector<ArrayInit>& arrays, Frame& f) {
  for (const ArrayInit& init : arrays) {
    // A Dim run again (in a loop) keeps the array it made.
    if (Slot(init.ref, f)->IsArray()) continue;
    std::vector<SafeArrayBound> bounds;
    // Dim a() makes one dimension with zero elements.
    if (init.upper.empty()) bounds.push_back({0, 0});  // Dim a(): no elements until ReDim
    for (int32_t upper : init.upper) {
      // An upper bound of -1 gives a dimension with no elements, and anything lower is a subscript
      // error. For example, Dim a(3) has 4 elements. Widening to 64 bits keeps upper + 1 from
      // overflowing when upper is the largest int32 value.
      if (upper < -1) return Raise(ScriptError(kErrSubscript));
      bounds.push_back({0, static_cast<uint32_t>(int64_t{upper} + 1)});
    }
    if (TooLarge(bounds)) return Raise(ScriptError(kErrOutOfMemory));
    Ref<SafeArray> arr = SafeArray::Create(VT_VARIANT, bounds);
    if (!arr) return Raise(ScriptError(kErrOutOfMemory));
    Store(Slot(init.ref, f), Variant::Array(std::move(arr)));
  }
  return S_OK;
}

HRESULT Interpreter::Exec(const Stmt& s, Frame& f, Flow* flow) {
  switch (s.kind) {
    case StmtKind::kAssign:
      return ExecAssign(s, f);
    case StmtKind::kSet: {
      Variant v;
      // Eval rather than EvalValue keeps the object reference; Assign with true performs the Set.
      RETURN_IF_FAILED(Eval(s.value.get(), f, &v));
      return Assign(s.target.get(), f, std::move(v), true);
    }
    case StmtKind::kCall:
      return ExecCall(s, f);
    case StmtKind::kIf:
      return ExecIf(s, f, flow);
    case StmtKind::kSelect:
      return ExecSelect(s, f, flow);
    case StmtKind::kFor:
      return ExecFor(s, f, flow);
    case StmtKind::kForEach:
      return ExecForEach(s, f, flow);
    case StmtKind::kDo:
      return ExecDo(s, f, flow);
    case StmtKind::kExit:
      switch (s.exit) {
        case ExitKind::kDo: *flow = Flow::kExitDo; break;
        case ExitKind::kFor: *flow = Flow::kExitFor; break;
        // Any exit that is not Exit Do or Exit For ends the procedure.
        default: *flow = Flow::kExitProc; break;
      }
      return S_OK;
    case StmtKind::kReDim:
      return ExecReDim(s, f);
    case StmtKind::kErase:
      return ExecErase(s, f);
    case StmtKind::kOnError:
      // The flag turns Resume Next on or off, and either form clears the current error.
      f.resumeNext = s.flag;
      err_->Clear();
      return S_OK;
    case StmtKind::kWith: {
      // The With target is evaluated into a hidden slot for the body's member references. The slot
      // is reset after the body whether the body succeeded or failed.
      RETURN_IF_FAILED(Eval(s.target.get(), f, Slot(s.withRef, f)));
      const HRESULT hr = ExecBlock(s.body, f, flow);
      Reset(Slot(s.withRef, f));
      return hr;
    }
    case StmtKind::kDim:
      // Only Dims with array bounds need work at run time.
      return s.arrays.empty() ? S_OK : MakeArrays(s.arrays, f);
    case StmtKind::kConst:
    case StmtKind::kNop:
      return S_OK;
  }
  return S_OK;
}

HRESULT Interpreter::ExecCall(const Stmt& s, Frame& f) {
  const Expr* t = s.target.get();
  // A call written with arguments arrives as an index expression whose left side is the callee;
  // any other form passes no arguments.
  const Expr* callee = t->kind == ExprKind::kIndex ? t->left.get() : t;
  std::span<const ExprPtr> args;
  if (t->kind == ExprKind::kIndex) args = t->args;
  if (callee->kind == ExprKind::kName) {
    if (const Proc* p = CalledProc(callee, f)) {
      // The current instance is passed only to a procedure that belongs to a class.
      return CallProc(p, args, f, nullptr, p->owner != nullptr ? f.self : nullptr);
    }
    switch (callee->ref.kind) {
      case RefKind::kBuiltin: return CallBuiltin(callee->ref.builtin, args, f, nullptr);
      case RefKind::kMember: return GetProperty(callee->ref, args, f, nullptr);
      case RefKind::kUndefined: return Raise(ScriptError(kErrUndefinedVariable));
      default: break;
    }
    // A variable holding an object is called through its default member, DISPID_VALUE.
    Variant* v = Slot(callee->ref, f);
    if (v != nullptr && (v->vt() == VT_DISPATCH || v->vt() == VT_UNKNOWN)) {
      Ref<IDispatch> obj = QueryAs<IDispatch>(v->unknown(), IID_IDispatch);
      if (!obj) return Raise(ScriptError(kErrObjectRequired));
      ArgValues values;
      RETURN_IF_FAILED(DispatchArgs(args, f, &values));
      return Invoke(obj.get(), "", DISPID_VALUE, DISPATCH_METHOD, values, nullptr);
    }
    return Raise(ScriptError(kErrTypeMismatch));
  }
  if (callee->kind == ExprKind::kMember) {
    Ref<IDispatch> obj;
    // For obj.Method args, MemberObject finds the object and IdOf looks the member's dispatch id
    // up by name before the call.
    RETURN_IF_FAILED(MemberObject(callee, f, &obj));
    DISPID id;
    RETURN_IF_FAILED(IdOf(obj.get(), callee->name, &id));
    ArgValues values;
    RETURN_IF_FAILED(DispatchArgs(args, f, &values));
    return Invoke(obj.get(), callee->name, id, DISPATCH_METHOD, values, nullptr);
  }
  // Any other callee is evaluated as an expression and its result discarded.
  Variant ignored;
  return Eval(t, f, &ignored);
}

HRESULT Interpreter::ExecIf(const Stmt& s, Frame& f, Flow* flow) {
  for (const Branch& b : s.branches) {
    bool c = false;
    // Only the first test of each branch is used. Once a branch's test is true, its body runs and
    // the later tests are never evaluated.
    const HRESULT hr = Condition(b.tests[0].get(), f, &c);
    if (hr.failed()) {
      // Under On Error Resume Next a failing condition goes on with the
      // statement after it: the first statement of the branch.
      if (!f.resumeNext || fatal_) return hr;
      Handle(hr);
      c = true;
    }
    if (c) return RunBlock(b.body, f, flow);
  }
  if (s.hasElse) return RunBlock(s.body, f, flow);
  return S_OK;
}

HRESULT Interpreter::ExecSelect(const Stmt& s, Frame& f, Flow* flow) {
  Variant subject;
  // The subject is evaluated once. The tests are then tried in order, and the first match runs its
  // body and skips the rest.
  RETURN_IF_FAILED(EvalValue(s.value.get(), f, &subject));
  for (const Branch& b : s.branches) {
    for (const ExprPtr& t : b.tests) {
      Variant v;
      RETURN_IF_FAILED(EvalValue(t.get(), f, &v));
      bool equal;
      // Two Integer or Long values compare by number, and two strings compare byte for byte, so
      // case matters. Other pairs go through VarCmp, where a Null result is not equal, so Null
      // never matches a case.
      if (IsInt(subject.vt()) && IsInt(v.vt())) {
        equal = IntOf(subject) == IntOf(v);
      } else if (subject.vt() == VT_BSTR && v.vt() == VT_BSTR) {
        equal = subject.text() == v.text();
      } else {
        const HRESULT hr = VarCmp(subject, v, lcid_, 0);
        if (hr.failed()) return Raise(hr);
        equal = hr == VARCMP_EQ;
      }
      if (equal) return ExecBlock(b.body, f, flow);
    }
  }
  if (s.hasElse) return ExecBlock(s.body, f, flow);
  return S_OK;
}

HRESULT Interpreter::ExecFor(const Stmt& s, Frame& f, Flow* flow) {
  Variant* var = Slot(s.target->ref, f);
  if (var == nullptr) {
    // A loop variable without a slot reports CheckName's error if it has one, and otherwise an
    // illegal assignment.
    RETURN_IF_FAILED(CheckName(s.target->ref));
    return Raise(ScriptError(kErrIllegalAssignment));
  }
  // Start, limit and step are each evaluated once, in that order. The step defaults to the Integer
  // 1.
  Variant start, limit, step = Variant::I2(1);
  RETURN_IF_FAILED(EvalValue(s.value.get(), f, &start));
  RETURN_IF_FAILED(EvalValue(s.limit.get(), f, &limit));
  if (s.step) RETURN_IF_FAILED(EvalValue(s.step.get(), f, &step));
  for (Variant* v : {&start, &limit, &step}) {
    // Null is rejected. Any other non-numeric value is converted to Double, so a string "3"
    // becomes 3.0.
    if (v->IsNull()) return Raise(ScriptError(kErrInvalidNull));
    if (!IsNumeric(v->vt())) {
      Variant n;
      RETURN_IF_FAILED(Raise(ChangeType(*v, VT_R8, &n, 0, lcid_)));
      *v = n;
    }
  }
  Store(var, std::move(start));
  // The direction is fixed once, from the step's sign. Only a negative step counts down. A zero
  // step runs while the variable is at most the limit, so it repeats until the body exits or
  // changes the variable.
  const HRESULT sign = VarCmp(step, Variant::I2(0));
  const bool down = sign == VARCMP_LT;
  bool stepFirst = false;  // the general loop below starts by stepping the variable
  if (IsInt(limit.vt()) && IsInt(step.vt())) {
    // Integer bounds: the loop runs on machine integers for as long as the
    // variable stays an Integer or Long.
    const int64_t end = IntOf(limit);
    const int64_t by = IntOf(step);
    const bool stepWide = step.vt() == VT_I4;
    // RunBlock checks for a stop only per statement, so an empty body checks here instead.
    const bool empty = s.body.empty();  // else ExecBlock looks for an interrupt
    while (IsInt(var->vt())) {
      const int64_t i = IntOf(*var);
      // For i = 1 To 3 runs with i equal to 1, 2 and 3, then stops when i reaches 4 because 4 > 3.
      if (down ? i < end : i > end) return S_OK;
      if (empty) RETURN_IF_FAILED(StopRequested());
      RETURN_IF_FAILED(RunBlock(s.body, f, flow));
      // Exit For is consumed here; any other exit is left in the flow for the caller.
      if (*flow == Flow::kExitFor) {
        *flow = Flow::kNormal;
        return S_OK;
      }
      if (*flow != Flow::kNormal) return S_OK;
      if (!IsInt(var->vt())) {
        stepFirst = true;  // the body stored another type in the variable
        break;
      }
      // The sum is stored as a Long when the step or the variable is a Long. If the stored value
      // is no longer an Integer or Long, the while test fails and the general loop continues with
      // the step already taken.
      StoreInt(var, IntOf(*var) + by, stepWide || var->vt() == VT_I4);
    }
  }
  // The general loop uses variant addition and comparison, so it handles any numeric type. On its
  // first pass it compares the start value without stepping.
  for (;;) {
    if (stepFirst) {
      Variant next;
      RETURN_IF_FAILED(Raise(VarAdd(*var, step, &next)));
      Store(var, std::move(next));
    }
    stepFirst = true;
    const HRESULT c = VarCmp(*var, limit, lcid_, 0);
    if (c.failed()) return Raise(c);
    if (c == VARCMP_NULL) return Raise(ScriptError(kErrInvalidNull));
    if (down ? c == VARCMP_LT : c == VARCMP_GT) return S_OK;
    RETURN_IF_FAILED(StopRequested());
    RETURN_IF_FAILED(ExecBlock(s.body, f, flow));
    if (*flow == Flow::kExitFor) {
      *flow = Flow::kNormal;
      return S_OK;
    }
    if (*flow != Flow::kNormal) return S_OK;
  }
}

HRESULT Interpreter::ExecForEach(const Stmt& s, Frame& f, Flow* flow) {
  Variant* var = Slot(s.target->ref, f);
  if (var == nullptr) {
    RETURN_IF_FAILED(CheckName(s.target->ref));
    return Raise(ScriptError(kErrIllegalAssignment));
  }
  Variant subject;
  // Eval keeps an object subject as an object rather than its default value.
  RETURN_IF_FAILED(Eval(s.value.get(), f, &subject));
  // Shared by the array path and the enumerator path. It checks for a stop, runs the body, and
  // sets done on an Exit For (consuming it) or on any other exit.
  auto body = [&](bool* done) -> HRESULT {
    *done = false;
    RETURN_IF_FAILED(StopRequested());
    RETURN_IF_FAILED(ExecBlock(s.body, f, flow));
    if (*flow == Flow::kExitFor) {
      *flow = Flow::kNormal;
      *done = true;
    } else if (*flow != Flow::kNormal) {
      *done = true;
    }
    return S_OK;
  };
  if (subject.IsArray()) {
    // The loop walks the array as it was when the loop began.
    const Ref<SafeArray> arr = subject.arrayRef();
    // Elements are visited in the array's storage order across all its dimensions, and each one is
    // copied into the variable.
    for (size_t i = 0; i < arr->size(); ++i) {
      Store(var, arr->At(i));
      bool done;
      RETURN_IF_FAILED(body(&done));
      if (done) return S_OK;
    }
    Reset(var);  // a loop that ran to its end leaves the variable Empty
    return S_OK;
  }
  if (subject.vt() != VT_DISPATCH && subject.vt() != VT_UNKNOWN) {
    return Raise(ScriptError(kErrNotACollection));
  }
  Ref<IDispatch> obj = QueryAs<IDispatch>(subject.unknown(), IID_IDispatch);
  if (!obj) return Raise(ScriptError(kErrNotACollection));
  Variant enumVar;
  ExcepInfo excep;
  // The enumerator is requested through DISPID_NEWENUM as a method or property get. Any failure,
  // or a result without IEnumVARIANT, is reported as not a collection.
  HRESULT hr = obj->Invoke(DISPID_NEWENUM, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &enumVar,
                           &excep, lcid_);
  if (hr.failed()) return Raise(ScriptError(kErrNotACollection));
  Ref<IEnumVARIANT> en = QueryAs<IEnumVARIANT>(enumVar.unknown(), IID_IEnumVARIANT);
  if (!en) return Raise(ScriptError(kErrNotACollection));
  for (;;) {
    Variant item;
    uint32_t fetched = 0;
    // Items are fetched one at a time. Zero fetched means the end, and the variable is then left
    // Empty. An early Exit leaves the variable holding the last item.
    hr = en->Next(1, &item, &fetched);
    if (hr.failed()) return Raise(hr);
    if (fetched == 0) {
      Reset(var);
      return S_OK;
    }
    Store(var, std::move(item));
    bool done;
    RETURN_IF_FAILED(body(&done));
    if (done) return S_OK;
  }
}

HRESULT Interpreter::ExecDo(const Stmt& s, Frame& f, Flow* flow) {
  for (;;) {
    RETURN_IF_FAILED(StopRequested());
    // Before-tests are checked after the stop check on each pass. A Do without any test repeats
    // until an Exit or an error.
    if (s.test == LoopTest::kWhileBefore || s.test == LoopTest::kUntilBefore) {
      bool c;
      RETURN_IF_FAILED(Condition(s.value.get(), f, &c));
      // While goes on while the test is true, and Until goes on while it is false. For example, Do
      // Until x with x true gives true != false and ends the loop.
      if (c != (s.test == LoopTest::kWhileBefore)) return S_OK;
    }
    RETURN_IF_FAILED(ExecBlock(s.body, f, flow));
    if (*flow == Flow::kExitDo) {
      *flow = Flow::kNormal;
      return S_OK;
    }
    if (*flow != Flow::kNormal) return S_OK;
    if (s.test == LoopTest::kWhileAfter || s.test == LoopTest::kUntilAfter) {
      bool c;
      RETURN_IF_FAILED(Condition(s.value.get(), f, &c));
      if (c != (s.test == LoopTest::kWhileAfter)) return S_OK;
    }
  }
}

HRESULT Interpreter::ExecReDim(const Stmt& s, Frame& f) {
  for (const ExprPtr& item : s.items) {
    // Each item is an index expression: its left side names the variable and its arguments are the
    // new upper bounds.
    const NameRef& ref = item->left->ref;
    if (Slot(ref, f) == nullptr) {
      RETURN_IF_FAILED(CheckName(ref));
      return Raise(ScriptError(kErrIllegalAssignment));
    }
    std::vector<int32_t> uppers;
    RETURN_IF_FAILED(ArrayIndexes(item->args, f, &uppers));
    // The bounds come first: a bound of the wrong type is reported before
    // the array is found to be fixed.
    if (ref.fixedArray || IsFixedRef(Slot(ref, f))) return Raise(ScriptError(kErrFixedArray));
    std::vector<SafeArrayBound> bounds;
    for (int32_t upper : uppers) {
      if (upper < -1) return Raise(ScriptError(kErrSubscript));
      bounds.push_back({0, static_cast<uint32_t>(int64_t{upper} + 1)});
    }
    if (TooLarge(bounds)) return Raise(ScriptError(kErrOutOfMemory));
    Variant* slot = Slot(ref, f);
    // The flag marks Preserve. Without it, or when the variable holds no array, a new array of
    // Empty elements replaces the value.
    if (s.flag && slot->IsArray()) {
      const SafeArray& old = slot->array();
      // Dim a() makes an array without elements: Preserve keeps none of them.
      const bool unsized = old.dims() == 1 && old.size() == 0;
      if (!unsized) {
        // Preserve needs the same number of dimensions and unchanged bounds on every dimension but
        // the last. ReDim Preserve a(2,5) on a(2,3) works, while a(3,3) is a subscript error.
        // RedimLast keeps the existing elements.
        if (old.dims() != bounds.size()) return Raise(ScriptError(kErrSubscript));
        for (size_t d = 0; d + 1 < bounds.size(); ++d) {
          if (old.bounds()[d] != bounds[d]) return Raise(ScriptError(kErrSubscript));
        }
        const HRESULT hr = slot->MutableArray().RedimLast(bounds.back());
        if (hr.failed()) return Raise(ScriptError(kErrOutOfMemory));
        continue;
      }
    }
    Ref<SafeArray> arr = SafeArray::Create(VT_VARIANT, bounds);
    if (!arr) return Raise(ScriptError(kErrOutOfMemory));
    Store(slot, Variant::Array(std::move(arr)));
  }
  return S_OK;
}

HRESULT Interpreter::ExecErase(const Stmt& s, Frame& f) {
  for (const ExprPtr& item : s.items) {
    Variant* slot = Slot(item->ref, f);
    if (slot == nullptr) {
      RETURN_IF_FAILED(CheckName(item->ref));
      return Raise(ScriptError(kErrIllegalAssignment));
    }
    // Erase accepts only arrays. A dynamic array's variable is reset, and a fixed one gets a new
    // array with the same element type and bounds.
    if (!slot->IsArray()) return Raise(ScriptError(kErrTypeMismatch));
    if (item->ref.fixedArray || IsFixedRef(slot)) {
      // A fixed array keeps its size; its elements go back to Empty.
      Ref<SafeArray> arr = SafeArray::Create(slot->array().elementType(), slot->array().bounds());
      if (!arr) return Raise(ScriptError(kErrOutOfMemory));
      Store(slot, Variant::Array(std::move(arr)));
    } else {
      Reset(slot);
    }
  }
  return S_OK;
}

}  // namespace tavrix::vbs
