// The parser: the module level, classes, procedures and statements (the
// expressions are in parser_expr.cc).
#include "vbscript/parser.h"

#include <utility>

#include "platform/convert.h"
#include "vbscript/parser_internal.h"

namespace tavrix::vbs {

// Blank lines are skipped before the first check, so leading empty lines do not count as
// statements. `first` stays true across repeated Option lines.
HRESULT Parser::Run() {
  script_->module.isModule = true;
  SkipNewlines();
  bool first = true;
  while (!At(Tok::kEof)) {
    if (AtKw(Kw::kOption)) {
      // Option Explicit after any other top-level statement or procedure is an error.
      if (!first) return Fail(kErrMustBeFirstStatement);
      Next();
      if (!IsWord("explicit")) return Fail(kErrSyntax);
      Next();
      script_->optionExplicit = true;
      RETURN_IF_FAILED(EndOfStatement());
      SkipNewlines();
      continue;
    }
    first = false;
    RETURN_IF_FAILED(TopLevel());
    SkipNewlines();
  }
  return S_OK;
}

// Used by ParseExpression: the whole token list must be one expression, with only newlines around
// it. Otherwise the parse fails with "expected end of statement".
HRESULT Parser::WholeExpression(ExprPtr* out) {
  SkipNewlines();
  RETURN_IF_FAILED(Expression(out));
  SkipNewlines();
  return At(Tok::kEof) ? S_OK : Fail(kErrExpectedEndOfStatement);
}

// The start is saved so that a Public or Private that is not followed by Sub or Function is read
// again by Statement, where it declares variables.
HRESULT Parser::TopLevel() {
  size_t save = pos_;
  if (AtKw(Kw::kPublic) || AtKw(Kw::kPrivate)) Next();
  if (AtKw(Kw::kSub) || AtKw(Kw::kFunction)) return Procedure(nullptr, true, false);
  if (IsWord("property")) return Fail(kErrNotInClass);
  // Default is accepted only inside a class, before a Public member.
  if (IsWord("default")) return Fail(kErrSyntax);
  if (AtKw(Kw::kClass)) {
    // If pos_ moved, a Public or Private was consumed, and Class does not take either.
    if (pos_ != save) return Fail(kErrSyntax);
    return ClassBlock();
  }
  pos_ = save;
  StmtPtr s;
  RETURN_IF_FAILED(Statement(&s, false));
  if (s) script_->module.body.push_back(std::move(s));
  return S_OK;
}

// Members are read until End or the end of input. At the end of input, ExpectKw reports the
// missing End.
HRESULT Parser::ClassBlock() {
  auto cls = std::make_unique<ClassDef>();
  cls->line = Cur().line;
  Next();
  RETURN_IF_FAILED(Identifier(&cls->name));
  RETURN_IF_FAILED(EndOfStatement());
  for (;;) {
    SkipNewlines();
    if (AtKw(Kw::kEnd) || At(Tok::kEof)) break;
    bool isPublic = true;
    bool access = false;
    bool isDefault = false;
    // Public may be followed by Default. A Default after Private, or with no access word at all,
    // fails with kErrDefaultNotPublic.
    if (AtKw(Kw::kPublic)) {
      Next();
      access = true;
      if (IsWord("default")) {
        Next();
        isDefault = true;
      }
    } else if (AtKw(Kw::kPrivate)) {
      Next();
      access = true;
      isPublic = false;
      if (IsWord("default")) return Fail(kErrDefaultNotPublic);
    } else if (IsWord("default")) {
      return Fail(kErrDefaultNotPublic);
    }
    if (AtKw(Kw::kSub) || AtKw(Kw::kFunction) || IsWord("property")) {
      RETURN_IF_FAILED(Procedure(cls.get(), isPublic, isDefault));
      continue;
    }
    // Default applies only to procedures, so "Public Default x" is a syntax error.
    if (isDefault) return Fail(kErrSyntax);
    // Dim must stand alone ("Public Dim x" fails). A bare name with no Public, Private or Dim also
    // fails.
    if (AtKw(Kw::kDim)) {
      if (access) return Fail(kErrSyntax);
      Next();
    } else if (!access) {
      return Fail(kErrSyntax);
    }
    RETURN_IF_FAILED(Fields(cls.get(), isPublic));
  }
  RETURN_IF_FAILED(ExpectKw(Kw::kEnd, kErrExpectedEnd));
  RETURN_IF_FAILED(ExpectKw(Kw::kClass, kErrExpectedClass));
  RETURN_IF_FAILED(EndOfStatement());
  script_->classes.push_back(std::move(cls));
  return S_OK;
}

// Reads the comma-separated fields of one declaration. Every field in the statement shares the
// same access.
HRESULT Parser::Fields(ClassDef* cls, bool isPublic) {
  for (;;) {
    ClassField field;
    field.isPublic = isPublic;
    field.line = Cur().line;
    RETURN_IF_FAILED(Identifier(&field.name));
    if (Accept(Tok::kLParen)) {
      field.isArray = true;
      RETURN_IF_FAILED(Bounds(&field.upper));
    }
    cls->fields.push_back(std::move(field));
    if (!Accept(Tok::kComma)) break;
  }
  return EndOfStatement();
}

// Only literal bounds that convert to a 32-bit integer are accepted. "(3, 4)" gives {3, 4}, and
// "()" leaves `upper` empty.
HRESULT Parser::Bounds(std::vector<int32_t>* upper) {
  while (!At(Tok::kRParen)) {
    if (!At(Tok::kLiteral)) return Fail(kErrExpectedInteger);
    Variant bound;
    if (ChangeType(Cur().value, VT_I4, &bound).failed()) return Fail(kErrExpectedInteger);
    upper->push_back(bound.i4());
    Next();
    if (!Accept(Tok::kComma)) break;
  }
  return Expect(Tok::kRParen, kErrExpectedRParen);
}

// Called with the current token on Sub, Function or Property.
HRESULT Parser::Procedure(ClassDef* owner, bool isPublic, bool isDefault) {
  auto proc = std::make_unique<Proc>();
  proc->line = Cur().line;
  proc->owner = owner;
  proc->isPublic = isPublic;
  proc->isDefault = isDefault;
  if (AtKw(Kw::kSub)) {
    proc->kind = ProcKind::kSub;
  } else if (AtKw(Kw::kFunction)) {
    proc->kind = ProcKind::kFunction;
  } else {
    // For Property, the kind is the next word (Get, Let or Set). The Next call further down skips
    // that word, or skips Sub or Function in the other forms.
    Next();  // Property
    if (IsWord("get")) {
      proc->kind = ProcKind::kGet;
    } else if (AtKw(Kw::kLet)) {
      proc->kind = ProcKind::kLet;
    } else if (AtKw(Kw::kSet)) {
      proc->kind = ProcKind::kSet;
    } else {
      return Fail(kErrExpectedLetSetGet);
    }
    if (isDefault && proc->kind != ProcKind::kGet) return Fail(kErrDefaultOnlyOnGet);
  }
  // Function and Property Get return a value; Sub, Let and Set do not.
  proc->isFunction = proc->kind == ProcKind::kFunction || proc->kind == ProcKind::kGet;
  const bool property = proc->kind != ProcKind::kSub && proc->kind != ProcKind::kFunction;
  Next();
  RETURN_IF_FAILED(Identifier(&proc->name));
  if (Accept(Tok::kLParen)) {
    while (!At(Tok::kRParen)) {
      Param p;
      if (AcceptKw(Kw::kByVal)) p.byVal = true;
      else AcceptKw(Kw::kByRef);
      RETURN_IF_FAILED(Identifier(&p.name));
      // A parameter written as name() must have empty parentheses. No marker of this is kept in
      // Param.
      if (Accept(Tok::kLParen)) RETURN_IF_FAILED(Expect(Tok::kRParen, kErrExpectedRParen));
      proc->params.push_back(std::move(p));
      if (!Accept(Tok::kComma)) break;
    }
    RETURN_IF_FAILED(Expect(Tok::kRParen, kErrExpectedRParen));
  }
  // Class_Initialize and Class_Terminate, when defined in a class, must take no parameters.
  if (owner != nullptr && !proc->params.empty() &&
      (EqualsNoCase(proc->name, "Class_Initialize") ||
       EqualsNoCase(proc->name, "Class_Terminate"))) {
    return Fail(kErrClassEventArguments);
  }
  // Property Let and Set need at least one parameter.
  if ((proc->kind == ProcKind::kLet || proc->kind == ProcKind::kSet) && proc->params.empty()) {
    return Fail(kErrPropertyNeedsArgument);
  }
  // The body may start on the header's line: `Sub F() x = 1 End Sub`.
  const int outerLoops[2] = {loops_[0], loops_[1]};
  // The loop counters are zeroed so that Exit For or Exit Do in the body cannot refer to a loop
  // around the procedure. inFunction_ records the kind for Exit: 1 is Function, 2 is Sub, 3 is any
  // Property.
  loops_[0] = loops_[1] = 0;
  inFunction_ = property ? 3 : (proc->isFunction ? 1 : 2);
  RETURN_IF_FAILED(ParseBlock(&proc->body));
  // Reset to 0 rather than restored: procedures cannot nest, because AtModuleProcedure is false
  // inside one and ParseBlock rejects Sub or Function there.
  inFunction_ = 0;
  loops_[0] = outerLoops[0];
  loops_[1] = outerLoops[1];
  RETURN_IF_FAILED(ExpectKw(Kw::kEnd, kErrExpectedEnd));
  if (property) {
    if (!IsWord("property")) return Fail(kErrExpectedProperty);
    Next();
  } else {
    RETURN_IF_FAILED(ExpectKw(proc->isFunction ? Kw::kFunction : Kw::kSub,
                              proc->isFunction ? kErrExpectedFunction : kErrExpectedSub));
  }
  RETURN_IF_FAILED(EndOfStatement());
  (owner != nullptr ? owner->procs : script_->procs).push_back(std::move(proc));
  return S_OK;
}

// Looks one token past a leading Public or Private, so "Private Sub F" counts.
bool Parser::AtModuleProcedure() const {
  if (inFunction_ != 0) return false;
  const Token& t = AtKw(Kw::kPublic) || AtKw(Kw::kPrivate) ? Peek() : Cur();
  return t.type == Tok::kIdent && (t.kw == Kw::kSub || t.kw == Kw::kFunction);
}

// A closing word ends the block without being consumed. The caller then checks that it is the
// closer it expects.
bool Parser::AtBlockEnd() const {
  if (At(Tok::kEof)) return true;
  if (!At(Tok::kIdent)) return false;
  switch (Cur().kw) {
    case Kw::kEnd: case Kw::kElse: case Kw::kElseIf: case Kw::kCase: case Kw::kLoop:
    case Kw::kNext: case Kw::kWend:
      return true;
    default:
      return false;
  }
}

// The depth guard limits nesting of blocks and single-line If bodies to kMaxParseDepth.
HRESULT Parser::ParseBlock(Block* block) {
  DepthGuard guard(&depth_);
  if (depth_ > kMaxParseDepth) return Fail(kErrSyntax);
  for (;;) {
    SkipNewlines();
    if (AtBlockEnd()) return S_OK;
    if (AtModuleProcedure()) {
      // A procedure inside a block of module code is defined like any other,
      // whether or not the block runs.
      if (AtKw(Kw::kPublic) || AtKw(Kw::kPrivate)) Next();
      RETURN_IF_FAILED(Procedure(nullptr, true, false));
      continue;
    }
    // Here Sub or Function appears inside a procedure, and Class is inside any block; both are
    // syntax errors.
    if (AtKw(Kw::kSub) || AtKw(Kw::kFunction) || AtKw(Kw::kClass)) return Fail(kErrSyntax);
    if (AtKw(Kw::kOption)) return Fail(kErrMustBeFirstStatement);
    StmtPtr s;
    RETURN_IF_FAILED(Statement(&s, false));
    if (s) block->push_back(std::move(s));
  }
}

StmtPtr Parser::NewStmt(StmtKind kind, const Token& at) {
  auto s = std::make_unique<Stmt>();
  s->kind = kind;
  s->line = at.line;
  s->column = at.column;
  return s;
}

HRESULT Parser::Statement(StmtPtr* out, bool inLine) {
  const Token& at = Cur();
  // A statement may start with '.', for a member of the With object, or with '(', for a call on a
  // parenthesized expression.
  if (At(Tok::kDot) || At(Tok::kLParen)) return CallOrAssign(out, false);  // .M x, (f)(x)
  if (!At(Tok::kIdent)) return Fail(kErrExpectedStatement);
  switch (at.kw) {
    // In a statement, Public and Private declare variables. "Dim Const" and "Public Const" pass
    // the first token as the statement's position.
    case Kw::kDim: case Kw::kPublic: case Kw::kPrivate:
      Next();
      if (AtKw(Kw::kConst)) return Const(out, at);
      return Dim(out, at);
    case Kw::kConst: return Const(out, at);
    case Kw::kReDim: return ReDim(out);
    case Kw::kErase: return Erase(out);
    case Kw::kIf: return If(out, inLine);
    case Kw::kSelect: return Select(out);
    case Kw::kFor: return For(out);
    case Kw::kDo: return Do(out);
    case Kw::kWhile: return While(out);
    case Kw::kWith: return With(out);
    case Kw::kExit: return Exit(out);
    case Kw::kOn: return OnError(out);
    case Kw::kSet: {
      Next();
      RETURN_IF_FAILED(CallOrAssign(out, false));
      // Set needs the assignment form; "Set F x" fails with "expected '='". The assignment is then
      // relabelled as kSet.
      if (!*out || (*out)->kind != StmtKind::kAssign) return Fail(kErrExpectedEquals);
      (*out)->kind = StmtKind::kSet;
      return S_OK;
    }
    case Kw::kLet:
      Next();
      return CallOrAssign(out, false);
    case Kw::kCall:
      Next();
      return CallOrAssign(out, true);
    case Kw::kMe:
      return CallOrAssign(out, false);
    case Kw::kNone:
      if (IsWord("stop")) {  // a debugger break: nothing without a debugger
        Next();
        *out = NewStmt(StmtKind::kNop, at);
        return EndOfStatement();
      }
      return CallOrAssign(out, false);
    // Any other reserved word cannot begin a statement; Else, Loop and similar words end up here
    // when found out of place.
    default:
      return Fail(kErrExpectedStatement);
  }
}

// Each item is a kName, or for an array a kIndex whose args are I4 literals. "Dim a(2)" gives
// a(2), and "Dim a()" gives a kIndex with no args.
HRESULT Parser::Dim(StmtPtr* out, const Token& at) {
  auto s = NewStmt(StmtKind::kDim, at);
  for (;;) {
    auto e = NewExpr(ExprKind::kName);
    RETURN_IF_FAILED(Identifier(&e->name));
    if (Accept(Tok::kLParen)) {
      auto idx = NewExpr(ExprKind::kIndex);
      idx->left = std::move(e);
      std::vector<int32_t> upper;
      RETURN_IF_FAILED(Bounds(&upper));
      for (int32_t u : upper) {
        auto lit = NewExpr(ExprKind::kLiteral);
        lit->value = Variant::I4(u);
        idx->args.push_back(std::move(lit));
      }
      e = std::move(idx);
    }
    s->items.push_back(std::move(e));
    if (!Accept(Tok::kComma)) break;
  }
  *out = std::move(s);
  return EndOfStatement();
}

HRESULT Parser::Const(StmtPtr* out, const Token& at) {
  Next();  // Const
  auto s = NewStmt(StmtKind::kConst, at);
  for (;;) {
    auto e = NewExpr(ExprKind::kName);
    RETURN_IF_FAILED(Identifier(&e->name));
    RETURN_IF_FAILED(Expect(Tok::kEq, kErrExpectedEquals));
    ExprPtr value;
    RETURN_IF_FAILED(Expression(&value));
    e->right = std::move(value);  // folded to a literal by the compiler
    s->items.push_back(std::move(e));
    if (!Accept(Tok::kComma)) break;
  }
  *out = std::move(s);
  return EndOfStatement();
}

// Unlike Dim, ReDim bounds are full expressions, and at least one is required. The flag marks
// Preserve.
HRESULT Parser::ReDim(StmtPtr* out) {
  auto s = NewStmt(StmtKind::kReDim, Cur());
  Next();
  if (IsWord("preserve")) {
    Next();
    s->flag = true;
  }
  for (;;) {
    auto name = NewExpr(ExprKind::kName);
    RETURN_IF_FAILED(Identifier(&name->name));
    auto idx = NewExpr(ExprKind::kIndex);
    idx->left = std::move(name);
    RETURN_IF_FAILED(Expect(Tok::kLParen, kErrExpectedLParen));
    RETURN_IF_FAILED(ArgList(&idx->args, Tok::kRParen, false));
    RETURN_IF_FAILED(Expect(Tok::kRParen, kErrExpectedRParen));
    if (idx->args.empty()) return Fail(kErrExpectedExpression);
    s->items.push_back(std::move(idx));
    if (!Accept(Tok::kComma)) break;
  }
  *out = std::move(s);
  return EndOfStatement();
}

HRESULT Parser::Erase(StmtPtr* out) {
  auto s = NewStmt(StmtKind::kErase, Cur());
  Next();
  for (;;) {
    auto name = NewExpr(ExprKind::kName);
    RETURN_IF_FAILED(Identifier(&name->name));
    s->items.push_back(std::move(name));
    if (!Accept(Tok::kComma)) break;
  }
  *out = std::move(s);
  return EndOfStatement();
}

HRESULT Parser::If(StmtPtr* out, bool inLine) {
  auto s = NewStmt(StmtKind::kIf, Cur());
  Next();
  Branch first;
  first.tests.emplace_back();
  RETURN_IF_FAILED(Expression(&first.tests[0]));
  RETURN_IF_FAILED(ExpectKw(Kw::kThen, kErrExpectedThen));
  // The single-line form is chosen when Then is followed by ':' or by another token on the same
  // line, or when this If is nested in a single-line If.
  if (!At(Tok::kNewline) || Cur().colon || inLine) {
    // Single-line form: statements up to the end of the line.
    if (At(Tok::kEof) || (At(Tok::kNewline) && !Cur().colon)) return Fail(kErrExpectedStatement);
    RETURN_IF_FAILED(LineStatements(&first.body));
    s->branches.push_back(std::move(first));
    // LineStatements stops at Else, so an Else on the line belongs to the innermost single-line
    // If.
    if (AcceptKw(Kw::kElse)) {
      s->hasElse = true;
      RETURN_IF_FAILED(LineStatements(&s->body));
    }
    *out = std::move(s);
    if (AtKw(Kw::kEnd) && Peek().type == Tok::kIdent && Peek().kw == Kw::kIf) {
      // `If c Then x = 1 End If`: a closing End If on the same line.
      Next();
      Next();
    }
    return EndOfStatement();
  }
  RETURN_IF_FAILED(ParseBlock(&first.body));
  s->branches.push_back(std::move(first));
  for (;;) {
    if (AtKw(Kw::kElseIf)) {
      Next();
      Branch b;
      b.tests.emplace_back();
      RETURN_IF_FAILED(Expression(&b.tests[0]));
      RETURN_IF_FAILED(ExpectKw(Kw::kThen, kErrExpectedThen));
      RETURN_IF_FAILED(ParseBlock(&b.body));
      s->branches.push_back(std::move(b));
      continue;
    }
    // Only one Else is taken. A second Else ends the loop, and the following ExpectKw reports the
    // missing End.
    if (AtKw(Kw::kElse) && !s->hasElse) {
      Next();
      s->hasElse = true;
      RETURN_IF_FAILED(ParseBlock(&s->body));
      continue;
    }
    break;
  }
  RETURN_IF_FAILED(ExpectKw(Kw::kEnd, kErrExpectedEnd));
  RETURN_IF_FAILED(ExpectKw(Kw::kIf, kErrExpectedIf));
  *out = std::move(s);
  return EndOfStatement();
}

// Reads statements separated by ':' until the end of the line. It also stops at Else or End, so an
// enclosing single-line If can take them.
HRESULT Parser::LineStatements(Block* block) {
  DepthGuard guard(&depth_);
  if (depth_ > kMaxParseDepth) return Fail(kErrSyntax);
  for (;;) {
    while (At(Tok::kNewline) && Cur().colon) Next();
    if (AtStatementEnd()) return S_OK;
    StmtPtr s;
    RETURN_IF_FAILED(Statement(&s, true));
    if (s) block->push_back(std::move(s));
    if (AtKw(Kw::kElse) || AtKw(Kw::kEnd)) return S_OK;
    if (!At(Tok::kNewline) || !Cur().colon) return S_OK;
  }
}

HRESULT Parser::Select(StmtPtr* out) {
  auto s = NewStmt(StmtKind::kSelect, Cur());
  Next();
  RETURN_IF_FAILED(ExpectKw(Kw::kCase, kErrExpectedCase));
  RETURN_IF_FAILED(Expression(&s->value));
  RETURN_IF_FAILED(EndOfStatement());
  SkipNewlines();
  // Each Case holds a comma-separated list of tests. Case Else must be last: a Case after it, or a
  // second Case Else, fails with "expected End".
  while (AtKw(Kw::kCase)) {
    Next();
    if (AcceptKw(Kw::kElse)) {
      if (s->hasElse) return Fail(kErrExpectedEnd);
      s->hasElse = true;
      RETURN_IF_FAILED(ParseBlock(&s->body));
      continue;
    }
    if (s->hasElse) return Fail(kErrExpectedEnd);
    Branch b;
    for (;;) {
      ExprPtr e;
      RETURN_IF_FAILED(Expression(&e));
      b.tests.push_back(std::move(e));
      if (!Accept(Tok::kComma)) break;
    }
    RETURN_IF_FAILED(ParseBlock(&b.body));
    s->branches.push_back(std::move(b));
  }
  RETURN_IF_FAILED(ExpectKw(Kw::kEnd, kErrExpectedEnd));
  RETURN_IF_FAILED(ExpectKw(Kw::kSelect, kErrExpectedSelect));
  *out = std::move(s);
  return EndOfStatement();
}

HRESULT Parser::LoopVariable(ExprPtr* out) {
  auto e = NewExpr(ExprKind::kName);
  // The variable must be a plain name. A keyword such as "For Me = ..." fails with
  // kErrInvalidForVariable.
  if (!At(Tok::kIdent) || Cur().kw != Kw::kNone) return Fail(kErrInvalidForVariable);
  e->name = Cur().text;
  Next();
  *out = std::move(e);
  return S_OK;
}

HRESULT Parser::For(StmtPtr* out) {
  const Token& at = Cur();
  Next();
  const bool each = AcceptKw(Kw::kEach);
  auto s = NewStmt(each ? StmtKind::kForEach : StmtKind::kFor, at);
  RETURN_IF_FAILED(LoopVariable(&s->target));
  if (each) {
    RETURN_IF_FAILED(ExpectKw(Kw::kIn, kErrExpectedIn));
    RETURN_IF_FAILED(Expression(&s->value));
  } else {
    RETURN_IF_FAILED(Expect(Tok::kEq, kErrExpectedEquals));
    RETURN_IF_FAILED(Expression(&s->value));
    RETURN_IF_FAILED(ExpectKw(Kw::kTo, kErrExpectedTo));
    RETURN_IF_FAILED(Expression(&s->limit));
    if (IsWord("step")) {
      Next();
      RETURN_IF_FAILED(Expression(&s->step));
    }
  }
  RETURN_IF_FAILED(EndOfStatement());
  // loops_[0] counts the For loops around the body, which Exit For checks.
  ++loops_[0];
  RETURN_IF_FAILED(ParseBlock(&s->body));
  --loops_[0];
  if (!AtKw(Kw::kNext)) return Fail(kErrExpectedNext);
  Next();
  // A name after Next must match the loop variable, ignoring case. "For i ... Next j" fails, while
  // a bare Next is fine.
  if (At(Tok::kIdent) && Cur().kw == Kw::kNone) {
    if (!EqualsNoCase(Cur().text, s->target->name)) return Fail(kErrInvalidForVariable);
    Next();
  }
  *out = std::move(s);
  return EndOfStatement();
}

// `before` selects a test at the top of the loop (Do While) or at the bottom (Loop While). With no
// While or Until, s->test is left unchanged.
HRESULT Parser::LoopCondition(StmtPtr& s, bool before) {
  if (AtKw(Kw::kWhile) || AtKw(Kw::kUntil)) {
    const bool isWhile = AtKw(Kw::kWhile);
    Next();
    s->test = before ? (isWhile ? LoopTest::kWhileBefore : LoopTest::kUntilBefore)
                     : (isWhile ? LoopTest::kWhileAfter : LoopTest::kUntilAfter);
    return Expression(&s->value);
  }
  return S_OK;
}

HRESULT Parser::Do(StmtPtr* out) {
  auto s = NewStmt(StmtKind::kDo, Cur());
  Next();
  RETURN_IF_FAILED(LoopCondition(s, true));
  if (!AtEndOfStatement()) return Fail(kErrExpectedWhileUntilEnd);
  ++loops_[1];
  RETURN_IF_FAILED(ParseBlock(&s->body));
  --loops_[1];
  if (!AtKw(Kw::kLoop)) return Fail(kErrExpectedLoop);
  Next();
  // A loop may have a condition after Do or after Loop, not both.
  if (s->test != LoopTest::kNone && (AtKw(Kw::kWhile) || AtKw(Kw::kUntil))) {
    return Fail(kErrExpectedEndOfStatement);
  }
  RETURN_IF_FAILED(LoopCondition(s, false));
  *out = std::move(s);
  return EndOfStatement();
}

// While...Wend is stored as a Do loop with a test at the top, but loops_[1] is not counted here.
HRESULT Parser::While(StmtPtr* out) {
  auto s = NewStmt(StmtKind::kDo, Cur());
  Next();
  s->test = LoopTest::kWhileBefore;
  RETURN_IF_FAILED(Expression(&s->value));
  RETURN_IF_FAILED(EndOfStatement());
  RETURN_IF_FAILED(ParseBlock(&s->body));
  RETURN_IF_FAILED(ExpectKw(Kw::kWend, kErrExpectedWend));
  *out = std::move(s);
  return EndOfStatement();
}

HRESULT Parser::With(StmtPtr* out) {
  auto s = NewStmt(StmtKind::kWith, Cur());
  Next();
  RETURN_IF_FAILED(Expression(&s->target));
  RETURN_IF_FAILED(EndOfStatement());
  RETURN_IF_FAILED(ParseBlock(&s->body));
  RETURN_IF_FAILED(ExpectKw(Kw::kEnd, kErrExpectedEnd));
  RETURN_IF_FAILED(ExpectKw(Kw::kWith, kErrExpectedWith));
  *out = std::move(s);
  return EndOfStatement();
}

// Each Exit form is accepted only inside the matching construct, as recorded in loops_ and
// inFunction_.
HRESULT Parser::Exit(StmtPtr* out) {
  auto s = NewStmt(StmtKind::kExit, Cur());
  Next();
  if (AtKw(Kw::kDo)) {
    if (loops_[1] == 0) return Fail(kErrInvalidExit);
    s->exit = ExitKind::kDo;
  } else if (AtKw(Kw::kFor)) {
    if (loops_[0] == 0) return Fail(kErrInvalidExit);
    s->exit = ExitKind::kFor;
  } else if (AtKw(Kw::kSub)) {
    if (inFunction_ != 2) return Fail(kErrInvalidExit);
    s->exit = ExitKind::kSub;
  } else if (AtKw(Kw::kFunction)) {
    if (inFunction_ != 1) return Fail(kErrInvalidExit);
    s->exit = ExitKind::kFunction;
  } else if (IsWord("property")) {
    if (inFunction_ != 3) return Fail(kErrInvalidExit);
    s->exit = ExitKind::kProperty;
  } else {
    return Fail(kErrInvalidExit);
  }
  Next();
  *out = std::move(s);
  return EndOfStatement();
}

HRESULT Parser::OnError(StmtPtr* out) {
  auto s = NewStmt(StmtKind::kOnError, Cur());
  Next();
  if (!IsWord("error")) return Fail(kErrSyntax);
  Next();
  if (IsWord("resume")) {
    Next();
    if (!AcceptKw(Kw::kNext)) return Fail(kErrSyntax);
    s->flag = true;
  } else if (AcceptKw(Kw::kGoTo)) {
    // Only "On Error GoTo 0" is accepted: the lexer makes a small decimal 0 an Integer (VT_I2).
    // The flag stays false, while Resume Next sets it.
    if (!At(Tok::kLiteral) || Cur().value.vt() != VT_I2 || Cur().value.i2() != 0) {
      return Fail(kErrSyntax);
    }
    Next();
  } else {
    return Fail(kErrSyntax);
  }
  *out = std::move(s);
  return EndOfStatement();
}

HRESULT Parser::CallOrAssign(StmtPtr* out, bool withCall) {
  const Token& at = Cur();
  ExprPtr target;
  size_t lastParen = 0;
  // Postfix parses the target. A nonzero lastParen is the token position of the target's last '(',
  // used below to reread the arguments.
  RETURN_IF_FAILED(Postfix(&target, &lastParen));
  if (target->kind != ExprKind::kName && target->kind != ExprKind::kMember &&
      target->kind != ExprKind::kIndex) {
    return Fail(kErrExpectedStatement);
  }
  // After Call, '=' does not start an assignment.
  if (!withCall && At(Tok::kEq)) {
    Next();
    auto s = NewStmt(StmtKind::kAssign, at);
    s->target = std::move(target);
    RETURN_IF_FAILED(Expression(&s->value));
    *out = std::move(s);
    return AtStatementEnd() ? S_OK : Fail(kErrExpectedEndOfStatement);
  }
  auto s = NewStmt(StmtKind::kCall, at);
  s->flag = withCall;
  const bool ends = AtStatementEnd();
  if (withCall || ends) {
    // As a statement, "F(x)" passes a parenthesized argument, so x is wrapped in kParen. "F(a, b)"
    // without Call fails with kErrParensCallingSub.
    if (!withCall && target->kind == ExprKind::kIndex && lastParen != 0) {
      // `name(x)` as a statement: the parentheses belong to the argument.
      if (target->args.size() > 1) return Fail(kErrParensCallingSub);
      for (ExprPtr& a : target->args) {
        if (!a) continue;
        auto p = NewExpr(ExprKind::kParen);
        p->left = std::move(a);
        a = std::move(p);
      }
    }
    if (!ends) return Fail(kErrExpectedEndOfStatement);
    s->target = std::move(target);
    *out = std::move(s);
    return S_OK;
  }
  // `name (x) + 1, y`: the last parentheses start the first argument.
  auto call = NewExpr(ExprKind::kIndex);
  if (target->kind == ExprKind::kIndex && lastParen != 0) {
    pos_ = lastParen;
    call->left = std::move(target->left);
  } else {
    call->left = std::move(target);
  }
  RETURN_IF_FAILED(ArgList(&call->args, Tok::kNewline, true));
  s->target = std::move(call);
  *out = std::move(s);
  return AtStatementEnd() ? S_OK : Fail(kErrExpectedEndOfStatement);
}

// The lexer runs first; a lexing error is copied into *error with the same number, line and
// column.
HRESULT ParseScript(std::string_view source, Script* out, ParseError* error) {
  *error = ParseError{};
  std::vector<Token> tokens;
  LexError lexError;
  const HRESULT hr = Lex(source, &tokens, &lexError);
  if (hr.failed()) {
    error->number = lexError.number;
    error->line = lexError.line;
    error->column = lexError.column;
    return hr;
  }
  return Parser(std::move(tokens), out, error).Run();
}

HRESULT ParseExpression(std::string_view source, ExprPtr* out, ParseError* error) {
  *error = ParseError{};
  std::vector<Token> tokens;
  LexError lexError;
  const HRESULT hr = Lex(source, &tokens, &lexError);
  if (hr.failed()) {
    error->number = lexError.number;
    error->line = lexError.line;
    error->column = lexError.column;
    return hr;
  }
  // The Parser constructor needs a Script to fill, but parsing an expression never adds to it.
  Script unused;
  return Parser(std::move(tokens), &unused, error).WholeExpression(out);
}

}  // namespace tavrix::vbs
