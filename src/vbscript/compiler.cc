/*
 * Resolves every name in a parsed script to where its value lives before the script runs: module
 * variables in ModuleScope cells, procedure locals in numbered slots, class fields and members,
 * constants, procedures, classes and built-ins. Compiler::Run first registers the text's
 * procedures and classes, then builds each class's member table, then declares and resolves module
 * code, then compiles each procedure. Compile handles the main script; CompileText and
 * CompileExpression handle Execute, ExecuteGlobal and Eval texts as nested, which may redeclare
 * implicit globals and replace earlier procedures and classes. Only the first error's number and
 * position go into ParseError. Resolution also marks expressions pure (reads with no side effects)
 * and numeric.
 */
#include "vbscript/compiler.h"

#include "platform/arith.h"
#include "platform/convert.h"
#include "vbscript/builtins.h"
#include "vbscript/errors.h"
#include "vbscript/numeric.h"

namespace tavrix::vbs {

// Returns the existing cell when the name is already a global, and nullptr when it names something
// else such as a procedure, class or constant.
GlobalCell* ModuleScope::AddVariable(std::string_view name, bool implicit) {
  const auto it = names_.find(name);
  if (it != names_.end()) return it->second.kind == RefKind::kGlobal ? it->second.cell : nullptr;
  NameRef r;
  r.kind = RefKind::kGlobal;
  r.implicit = implicit;
  r.cell = &cells_.emplace_back();
  names_.emplace(std::string(name), r);
  return r.cell;
}

const NameRef* ModuleScope::Find(std::string_view name) const {
  const auto it = names_.find(name);
  return it == names_.end() ? nullptr : &it->second;
}

// Overwrites an existing binding in place; this is how a nested text replaces a procedure or turns
// an implicit variable into a declared one.
void ModuleScope::Define(std::string_view name, const NameRef& ref) {
  const auto it = names_.find(name);
  if (it != names_.end()) {
    it->second = ref;
  } else {
    names_.emplace(std::string(name), ref);
  }
}

// An unnamed cell that no lookup can reach, used for module-level With targets.
GlobalCell* ModuleScope::Hidden() { return &cells_.emplace_back(); }

namespace {

// Only a Sub counts, and the name compares without case, so a Function named Class_Initialize is
// not taken as the hook.
bool IsClassEvent(const Proc& p, std::string_view event) {
  return p.kind == ProcKind::kSub && EqualsNoCase(p.name, event);
}

// The fields below track the code being resolved; EnterText and CompileProc reset them, so one
// instance can handle module code and then each procedure in turn.
class Compiler {
 public:
  Compiler(ModuleScope* scope, bool optionExplicit, bool nested, ParseError* error)
      : scope_(scope), optionExplicit_(optionExplicit), nested_(nested), error_(error) {}

  // A whole script, or an Execute text run by `within`.
  HRESULT Run(Script* script, const Proc* within) {
    // Registering first lets module code and procedure bodies name procedures and classes defined
    // later; member tables come next because Lookup inside class code reads memberIndex and the
    // class's array list.
    RETURN_IF_FAILED(Register(script));
    for (auto& c : script->classes) RETURN_IF_FAILED(BuildMembers(c.get()));
    EnterText(&script->module, within);
    // Declare runs over the whole body before ResolveBlock, so a Dim placed after a use still
    // claims the name instead of an implicit variable being made.
    RETURN_IF_FAILED(Declare(script->module.body));
    RETURN_IF_FAILED(ResolveBlock(script->module.body));
    for (auto& p : script->procs) RETURN_IF_FAILED(CompileProc(p.get(), nullptr));
    for (auto& c : script->classes) {
      for (auto& p : c->procs) RETURN_IF_FAILED(CompileProc(p.get(), c.get()));
    }
    return S_OK;
  }

  // The expression of Eval, evaluated while `within` runs.
  HRESULT RunExpression(Expr* e, const Proc* within) {
    // A throwaway module procedure; with isModule set it is never treated as a function, so the
    // expression resolves as module code or against the locals of `within`.
    Proc host;
    host.isModule = true;
    EnterText(&host, within);
    return ResolveExpr(e);
  }

 private:
  // Every failure returns the script error, but the reported position stays at the first failure.
  HRESULT Fail(int number, int line, int column) {
    if (error_->number == 0) {
      error_->number = number;
      error_->line = line;
      error_->column = column;
    }
    return ScriptError(number);
  }

  // --- Scopes.

  // Code at module level (`proc` is the text's own module code), or code an
  // Execute runs inside the procedure `within`.
  void EnterText(Proc* proc, const Proc* within) {
    // moduleLevel_ stays true even inside a procedure, so Dim in an Execute text makes module
    // variables while names still resolve against the copied locals first; slots_ is left as it
    // is.
    proc_ = proc;
    moduleLevel_ = true;
    locals_.clear();
    haveLocals_ = false;
    class_ = nullptr;
    if (within != nullptr && !within->isModule) {
      locals_ = within->scope;
      haveLocals_ = true;
      class_ = within->owner;
    }
  }

  // Procedures and classes join the module scope before any code is resolved,
  // so code may name them before their definitions.
  HRESULT Register(Script* script) {
    // A name already bound is an error unless this text is nested, the old binding is a procedure,
    // class or implicit global, and this text has not bound it yet. Example: the script uses foo
    // implicitly, then ExecuteGlobal defines Sub foo: the old global is implicit, so the binding
    // is replaced and the old cell's lateProc points at the new Sub, letting code already bound to
    // that cell reach it.
    auto add = [&](const std::string& name, int line, const NameRef& ref) -> HRESULT {
      const NameRef* old = scope_->Find(name);
      if (old != nullptr && old->kind == RefKind::kProc && ref.kind == RefKind::kProc &&
          defined_.count(name) != 0) {
        old = nullptr;  // a second procedure of the same name in one text: the last one wins
      }
      if (old != nullptr) {
        const bool replaceable =
            nested_ && (old->kind == RefKind::kProc || old->kind == RefKind::kClass ||
                        (old->kind == RefKind::kGlobal && old->implicit));
        if (!replaceable || defined_.count(name) != 0) return Fail(kErrNameRedefined, line, 1);
        if (old->kind == RefKind::kGlobal && ref.kind == RefKind::kProc) {
          old->cell->lateProc = ref.proc;
        }
      }
      defined_[name] = ref;
      scope_->Define(name, ref);
      return S_OK;
    };
    for (const auto& p : script->procs) {
      NameRef r;
      r.kind = RefKind::kProc;
      r.proc = p.get();
      RETURN_IF_FAILED(add(p->name, p->line, r));
    }
    for (const auto& c : script->classes) {
      NameRef r;
      r.kind = RefKind::kClass;
      r.cls = c.get();
      RETURN_IF_FAILED(add(c->name, c->line, r));
    }
    return S_OK;
  }

  // The member table of a class: its variables, then its procedures, each
  // name once (a property's Get, Let and Set share one member).
  HRESULT BuildMembers(ClassDef* c) {
    // Finds the member of that name or appends a new one; `made` tells the caller which, since
    // repeats are legal only for property accessors.
    auto memberOf = [&](const std::string& name, bool* made) -> ClassMember& {
      const auto it = c->memberIndex.find(name);
      *made = it == c->memberIndex.end();
      if (!*made) return c->members[static_cast<size_t>(it->second)];
      c->memberIndex.emplace(name, static_cast<int32_t>(c->members.size()));
      ClassMember& m = c->members.emplace_back();
      m.name = name;
      return m;
    };
    // Fields are entered before procedures, so any procedure sharing a field's name fails as a
    // redefinition.
    for (size_t i = 0; i < c->fields.size(); ++i) {
      const ClassField& field = c->fields[i];
      bool made;
      ClassMember& m = memberOf(field.name, &made);
      if (!made) return Fail(kErrNameRedefined, field.line, 1);
      m.isPublic = field.isPublic;
      m.field = static_cast<int32_t>(i);
      if (field.isArray) {
        ArrayInit init;
        init.ref.kind = RefKind::kField;
        init.ref.index = m.field;
        // An array field with no bounds, as in Dim a(), stays dynamic; with bounds it is fixed.
        init.ref.fixedArray = !field.upper.empty();
        init.upper = field.upper;
        c->arrays.push_back(std::move(init));
      }
    }
    for (const auto& owned : c->procs) {
      const Proc* p = owned.get();
      bool made;
      ClassMember& m = memberOf(p->name, &made);
      // memberOf returns only the member, so its index is looked up again for the default-member
      // check.
      const int32_t index = c->memberIndex.find(p->name)->second;
      if (!made) {
        // A repeat is accepted only when the member already has an accessor, the new procedure is
        // a Get, Let or Set, and that accessor is still empty. Example: Property Get X then
        // Property Let X passes; a second Property Get X, or Sub X after Property Get X, fails
        // with 1041.
        const bool property = m.get != nullptr || m.let != nullptr || m.set != nullptr;
        const Proc*& slot = p->kind == ProcKind::kGet ? m.get
                            : p->kind == ProcKind::kLet ? m.let
                                                        : m.set;
        if (!property || p->kind == ProcKind::kSub || p->kind == ProcKind::kFunction ||
            slot != nullptr) {
          return Fail(kErrNameRedefined, p->line, 1);
        }
        // The member is public when any of its accessors is public.
        m.isPublic = m.isPublic || p->isPublic;
      } else {
        m.isPublic = p->isPublic;
      }
      switch (p->kind) {
        case ProcKind::kGet: m.get = p; break;
        case ProcKind::kLet: m.let = p; break;
        case ProcKind::kSet: m.set = p; break;
        default: m.method = p; break;
      }
      if (p->isDefault) {
        // Marking the same member default twice, as through two of its accessors, is allowed; a
        // second member fails with 1052.
        if (c->defaultMember >= 0 && c->defaultMember != index) {
          return Fail(kErrMultipleDefault, p->line, 1);
        }
        c->defaultMember = index;
      }
      if (IsClassEvent(*p, "Class_Initialize")) c->initialize = p;
      if (IsClassEvent(*p, "Class_Terminate")) c->terminate = p;
    }
    // Let and Set must take exactly one argument more than Get, the assigned value. Example: Get
    // Item(i) has 1 parameter, so Let Item(i, v) must have 2. Nothing is checked when there is no
    // Get.
    for (const ClassMember& m : c->members) {
      const size_t gets = m.get != nullptr ? m.get->params.size() : 0;
      for (const Proc* put : {m.let, m.set}) {
        if (put != nullptr && m.get != nullptr && put->params.size() != gets + 1) {
          return Fail(kErrPropertyArgCount, put->line, 1);
        }
      }
    }
    return S_OK;
  }

  // Slots are numbered parameters first, then a function's result, then declared, implicit and
  // hidden locals. Example: Function F(a, b) gives a 0, b 1, result 2, and the first Dim gets 3.
  HRESULT CompileProc(Proc* p, const ClassDef* owner) {
    proc_ = p;
    moduleLevel_ = false;
    class_ = owner;
    locals_.clear();
    haveLocals_ = true;
    slots_ = 0;
    for (const Param& param : p->params) {
      if (locals_.count(param.name) != 0) return Fail(kErrNameRedefined, p->line, 1);
      locals_[param.name] = Local(slots_++);
    }
    if (p->isFunction) {
      p->resultSlot = slots_++;
      // When a parameter already has the function's name, the name keeps meaning the parameter and
      // the result slot has no name.
      if (locals_.count(p->name) == 0) locals_[p->name] = Local(p->resultSlot);
    }
    RETURN_IF_FAILED(Declare(p->body));
    RETURN_IF_FAILED(ResolveBlock(p->body));
    p->slotCount = slots_;
    // Saved so that an Execute run inside this procedure can see its locals through EnterText.
    p->scope = locals_;
    return S_OK;
  }

  static NameRef Local(int32_t slot) {
    NameRef r;
    r.kind = RefKind::kLocal;
    r.index = slot;
    return r;
  }

  // A new variable in the current scope; error 1041 when the scope has it.
  HRESULT NewVariable(std::string_view name, bool implicit, int line, int column,
                      NameRef* out) {
    // Inside a procedure every new name gets a fresh slot; callers have already checked for
    // duplicates, and an undeclared name used there becomes a local, not a global.
    if (!moduleLevel_) {
      *out = Local(slots_++);
      out->implicit = implicit;
      locals_[std::string(name)] = *out;
      return S_OK;
    }
    if (const NameRef* old = scope_->Find(name)) {
      // Texts run later may declare a variable that earlier code made by use.
      if (old->kind != RefKind::kGlobal || !old->implicit || !nested_) {
        return Fail(kErrNameRedefined, line, column);
      }
      // The existing cell is kept, so code already bound to it shares the storage; only the
      // implicit mark is cleared.
      NameRef declared = *old;
      declared.implicit = implicit;
      scope_->Define(name, declared);
      *out = declared;
      return S_OK;
    }
    out->kind = RefKind::kGlobal;
    out->implicit = implicit;
    out->cell = scope_->AddVariable(name, implicit);
    return S_OK;
  }

  // Storage for a With target: a nameless module cell at module level, otherwise one more local
  // slot.
  NameRef Hidden() {
    if (moduleLevel_) {
      NameRef r;
      r.kind = RefKind::kGlobal;
      r.cell = scope_->Hidden();
      return r;
    }
    return Local(slots_++);
  }

  // In a nested text an implicit global made by earlier code does not count as declared, which
  // lets a later Dim claim it through NewVariable.
  bool DeclaredHere(std::string_view name) const {
    if (!moduleLevel_) return locals_.count(name) != 0;
    const NameRef* r = scope_->Find(name);
    return r != nullptr && !(nested_ && r->kind == RefKind::kGlobal && r->implicit);
  }

  // Where a constant or an array declared here is recorded.
  void Bind(std::string_view name, const NameRef& r) {
    // Constants and arrays are bound again after NewVariable so their value or fixedArray mark is
    // stored with the name.
    if (moduleLevel_) {
      scope_->Define(name, r);
    } else {
      locals_[std::string(name)] = r;
    }
  }

  // Dim, ReDim and Const anywhere in a body declare for the whole scope.
  HRESULT Declare(Block& block) {
    // Blocks of If, Select, loops and With are walked too, so their declarations cover the whole
    // procedure or module.
    for (auto& s : block) {
      switch (s->kind) {
        case StmtKind::kDim:
          for (auto& item : s->items) {
            const bool isArray = item->kind == ExprKind::kIndex;
            Expr* name = isArray ? item->left.get() : item.get();
            if (DeclaredHere(name->name)) return Fail(kErrNameRedefined, s->line, s->column);
            NameRef r;
            RETURN_IF_FAILED(NewVariable(name->name, false, s->line, s->column, &r));
            if (isArray) {
              ArrayInit init;
              // The bounds come from each argument's value read as i4; Dim a() has no arguments
              // and stays dynamic.
              for (auto& a : item->args) init.upper.push_back(a->value.i4());
              r.fixedArray = !init.upper.empty();
              Bind(name->name, r);
              init.ref = r;
              s->arrays.push_back(std::move(init));
            }
          }
          break;
        case StmtKind::kReDim:
          for (auto& item : s->items) {
            const std::string& name = item->left->name;
            // In a procedure, ReDim of a class field or module global uses that variable; only an
            // unknown name makes a new one.
            const bool known = moduleLevel_ ? scope_->Find(name) != nullptr
                                            : (locals_.count(name) != 0 || Visible(name));
            if (!known) {
              NameRef r;
              RETURN_IF_FAILED(NewVariable(name, false, s->line, s->column, &r));
            }
          }
          break;
        case StmtKind::kConst:
          for (auto& item : s->items) {
            if (DeclaredHere(item->name)) return Fail(kErrNameRedefined, s->line, s->column);
            NameRef r;
            r.kind = RefKind::kConst;
            // The value is folded when the Const is reached in this walk, so a constant can use
            // only constants bound before it.
            RETURN_IF_FAILED(Fold(item->right.get(), &r.value));
            Bind(item->name, r);
          }
          break;
        case StmtKind::kIf:
        case StmtKind::kSelect:
          for (auto& b : s->branches) RETURN_IF_FAILED(Declare(b.body));
          RETURN_IF_FAILED(Declare(s->body));
          break;
        case StmtKind::kFor: case StmtKind::kForEach: case StmtKind::kDo: case StmtKind::kWith:
          RETURN_IF_FAILED(Declare(s->body));
          break;
        default:
          break;
      }
    }
    return S_OK;
  }

  // True when a procedure's ReDim names a variable of its class or module.
  bool Visible(std::string_view name) const {
    // A class method or property of that name returns false here without falling through to the
    // module scope.
    if (class_ != nullptr) {
      const auto it = class_->memberIndex.find(name);
      if (it != class_->memberIndex.end()) {
        return class_->members[static_cast<size_t>(it->second)].field >= 0;
      }
    }
    const NameRef* r = scope_->Find(name);
    return r != nullptr && r->kind == RefKind::kGlobal;
  }

  // A constant's value: literals, other constants, and operators on them.
  HRESULT Fold(const Expr* e, Variant* out) {
    // Literals, parentheses, names bound to constants (including built-in constants), and unary
    // minus or Not are folded; any other expression kind ends in error 1045. Example: Const X = -5
    // folds the literal 5 and VarNeg gives -5.
    switch (e->kind) {
      case ExprKind::kLiteral:
        *out = e->value;
        return S_OK;
      case ExprKind::kParen:
        return Fold(e->left.get(), out);
      case ExprKind::kName: {
        NameRef r = Lookup(e->name);
        if (r.kind == RefKind::kConst) {
          *out = r.value;
          return S_OK;
        }
        break;
      }
      case ExprKind::kUnary: {
        Variant v;
        RETURN_IF_FAILED(Fold(e->left.get(), &v));
        // When the operator fails on the value, the error reported is 1045, not the operator's
        // own.
        if (e->op == Op::kNeg && VarNeg(v, out).succeeded()) return S_OK;
        if (e->op == Op::kNot && VarNot(v, out).succeeded()) return S_OK;
        break;
      }
      default:
        break;
    }
    return Fail(kErrExpectedLiteral, e->line, e->column);
  }

  // What a name means here, without creating anything: the procedure's own
  // names, then its class's members, then the module's, then the built-ins.
  NameRef Lookup(std::string_view name) const {
    // Because module names are searched before built-ins, a script procedure named like a built-in
    // hides it. A class member that is neither field nor method is a property and becomes kMember
    // with its member index.
    if (haveLocals_) {
      const auto it = locals_.find(name);
      if (it != locals_.end()) return it->second;
    }
    NameRef r;
    if (class_ != nullptr) {
      const auto it = class_->memberIndex.find(name);
      if (it != class_->memberIndex.end()) {
        const ClassMember& m = class_->members[static_cast<size_t>(it->second)];
        if (m.field >= 0) {
          r.kind = RefKind::kField;
          r.index = m.field;
          for (const ArrayInit& a : class_->arrays) {
            if (a.ref.index == m.field) r.fixedArray = a.ref.fixedArray;
          }
        } else if (m.method != nullptr) {
          r.kind = RefKind::kProc;
          r.proc = m.method;
        } else {
          r.kind = RefKind::kMember;
          r.index = it->second;
        }
        return r;
      }
    }
    if (const NameRef* found = scope_->Find(name)) return *found;
    Variant value;
    if (FindBuiltinConstant(name, &value)) {
      r.kind = RefKind::kConst;
      r.value = value;
      return r;
    }
    if (const BuiltinInfo* b = FindBuiltin(name)) {
      r.kind = RefKind::kBuiltin;
      r.builtin = b;
    }
    return r;
  }

  // Under Option Explicit an unknown name is marked kUndefined rather than failing compilation;
  // otherwise an implicit variable is created.
  HRESULT Resolve(const Expr* e, NameRef* out) {
    *out = Lookup(e->name);
    if (out->kind != RefKind::kUnresolved) return S_OK;
    if (optionExplicit_) {
      out->kind = RefKind::kUndefined;
      return S_OK;
    }
    return NewVariable(e->name, true, e->line, e->column, out);
  }

  HRESULT ResolveBlock(Block& block) {
    for (auto& s : block) RETURN_IF_FAILED(ResolveStmt(*s));
    return S_OK;
  }

  HRESULT ResolveStmt(Stmt& s) {
    if (s.target) RETURN_IF_FAILED(ResolveExpr(s.target.get()));
    if (s.value) RETURN_IF_FAILED(ResolveExpr(s.value.get()));
    if (s.limit) RETURN_IF_FAILED(ResolveExpr(s.limit.get()));
    if (s.step) RETURN_IF_FAILED(ResolveExpr(s.step.get()));
    // Only ReDim and Erase items are resolved here; Dim and Const items were handled by Declare.
    if (s.kind == StmtKind::kReDim || s.kind == StmtKind::kErase) {
      for (auto& item : s.items) RETURN_IF_FAILED(ResolveExpr(item.get()));
    }
    for (auto& b : s.branches) {
      for (auto& t : b.tests) RETURN_IF_FAILED(ResolveExpr(t.get()));
      RETURN_IF_FAILED(ResolveBlock(b.body));
    }
    // Nested With blocks stack, and `.Name` binds to the innermost; the entry is popped before the
    // result returns, even on failure.
    if (s.kind == StmtKind::kWith) {
      s.withRef = Hidden();
      with_.push_back(s.withRef);
      const HRESULT hr = ResolveBlock(s.body);
      with_.pop_back();
      return hr;
    }
    return ResolveBlock(s.body);
  }

  HRESULT ResolveExpr(Expr* e) {
    switch (e->kind) {
      case ExprKind::kLiteral: {
        e->pure = true;
        Num n;
        e->numeric = ToNum(e->value, &n);
        return S_OK;
      }
      case ExprKind::kName: {
        RETURN_IF_FAILED(Resolve(e, &e->ref));
        const RefKind k = e->ref.kind;
        // Implicit variables are never pure, nor are procedures, properties or built-ins, whose
        // reads can run code.
        e->pure = !e->ref.implicit && (k == RefKind::kLocal || k == RefKind::kField ||
                                       k == RefKind::kConst || k == RefKind::kGlobal);
        Num n;
        e->numeric = e->pure && (k != RefKind::kConst || ToNum(e->ref.value, &n));
        return S_OK;
      }
      case ExprKind::kMember:
        // Only the object expression is resolved; the member name itself is not looked up here.
        if (e->left) return ResolveExpr(e->left.get());
        if (!with_.empty()) e->withRef = with_.back();
        return S_OK;
      case ExprKind::kIndex:
        // Without arguments the function's name still resolves to its result slot through locals_.
        if (e->left->kind == ExprKind::kName && proc_->isFunction && !moduleLevel_ &&
            EqualsNoCase(e->left->name, proc_->name)) {
          // The function's own name with arguments is a call, not its result.
          e->left->ref.kind = RefKind::kProc;
          e->left->ref.proc = proc_;
        } else {
          RETURN_IF_FAILED(ResolveExpr(e->left.get()));
        }
        for (auto& a : e->args) {
          if (a) RETURN_IF_FAILED(ResolveExpr(a.get()));
        }
        {
          // An element of an array variable at numeric indexes may join a
          // numeric expression: the interpreter reads it in place when the
          // variable holds such an array at run time and takes the general
          // rules otherwise. It is not pure: the variable may hold an
          // object whose default member runs code.
          const RefKind k = e->left->ref.kind;
          // Example: a(i + 1) with a and i declared variables is numeric; an omitted argument or a
          // non-numeric one makes it false.
          bool numeric = e->left->kind == ExprKind::kName && !e->args.empty() &&
                         (k == RefKind::kLocal || k == RefKind::kField || k == RefKind::kGlobal);
          for (const auto& a : e->args) numeric = numeric && a && a->numeric;
          e->numeric = numeric;
        }
        return S_OK;
      case ExprKind::kParen:
      case ExprKind::kUnary:
        RETURN_IF_FAILED(ResolveExpr(e->left.get()));
        e->pure = e->left->pure;
        e->numeric = e->left->numeric;
        return S_OK;
      case ExprKind::kBinary:
        RETURN_IF_FAILED(ResolveExpr(e->left.get()));
        RETURN_IF_FAILED(ResolveExpr(e->right.get()));
        e->pure = e->left->pure && e->right->pure;
        // Both sides numeric is not enough; the operator itself must be numeric.
        e->numeric = IsNumericOp(e->op) && e->left->numeric && e->right->numeric;
        return S_OK;
      case ExprKind::kNew:
        // A class ExecuteGlobal defines later is looked up when New runs.
        if (const NameRef* r = scope_->Find(e->name); r != nullptr && r->kind == RefKind::kClass) {
          e->ref = *r;
        }
        return S_OK;
      case ExprKind::kMe:
        // Outside classes Me is the module object (ModuleObject).
        e->pure = true;
        return S_OK;
    }
    return S_OK;
  }

  ModuleScope* scope_;
  bool optionExplicit_;
  bool nested_;  // a text of Execute / ExecuteGlobal / Eval rather than the script
  ParseError* error_;
  SymbolMap defined_;  // the procedures and classes of this text

  // The code being resolved.
  Proc* proc_ = nullptr;  // takes the slots and declared arrays
  // The class whose members this code can name; nullptr for code outside classes.
  const ClassDef* class_ = nullptr;
  bool moduleLevel_ = true;  // declarations make module variables
  // False for plain module code, so locals_ is not searched.
  bool haveLocals_ = false;
  // Names of the procedure being compiled, or those copied from the procedure an Execute runs in.
  SymbolMap locals_;
  // The next free local slot in the procedure being compiled.
  int32_t slots_ = 0;
  // Hidden references of the enclosing With blocks, innermost last.
  std::vector<NameRef> with_;
};

}  // namespace

// The main script is not nested, so any redefinition at module level fails.
HRESULT Compile(Script* script, ModuleScope* scope, ParseError* error) {
  *error = ParseError{};
  return Compiler(scope, script->optionExplicit, false, error).Run(script, nullptr);
}

// Option Explicit applies when either the caller or the text itself sets it.
HRESULT CompileText(Script* script, ModuleScope* scope, const Proc* within, bool optionExplicit,
                    ParseError* error) {
  *error = ParseError{};
  return Compiler(scope, optionExplicit || script->optionExplicit, true, error)
      .Run(script, within);
}

// Only the caller's Option Explicit counts for an expression.
HRESULT CompileExpression(Expr* expr, ModuleScope* scope, const Proc* within,
                          bool optionExplicit, ParseError* error) {
  *error = ParseError{};
  return Compiler(scope, optionExplicit, true, error).RunExpression(expr, within);
}

}  // namespace tavrix::vbs
