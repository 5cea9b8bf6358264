// The parser: expressions, with the language's operator precedence.
#include <utility>

#include "vbscript/parser_internal.h"

namespace tavrix::vbs {

// Line and column come from the current token before the caller advances. A binary node made in
// Binary therefore records the position of its operator, and a unary node records the position of
// its sign or Not.
ExprPtr Parser::NewExpr(ExprKind kind) {
  auto e = std::make_unique<Expr>();
  e->kind = kind;
  e->line = Cur().line;
  e->column = Cur().column;
  return e;
}

// A place left empty becomes a null entry: `f(, 2)` gives [null, 2] and `f(1,)` gives [1, null]. A
// list that is empty from the start returns with no entries at all, so `f()` has zero arguments,
// not one null.
HRESULT Parser::ArgList(std::vector<ExprPtr>* args, Tok end, bool statement) {
  auto atEnd = [&] {
    return statement ? AtStatementEnd() : At(end);
  };
  if (atEnd()) return S_OK;
  for (;;) {
    if (At(Tok::kComma) || atEnd()) {
      args->push_back(nullptr);
    } else {
      ExprPtr e;
      RETURN_IF_FAILED(Expression(&e));
      args->push_back(std::move(e));
    }
    if (!Accept(Tok::kComma)) break;
  }
  return S_OK;
}

// Each nested Expression raises depth_ for the duration of its call; the guard's destructor lowers
// it again on every return path, including failures.
HRESULT Parser::Expression(ExprPtr* out) {
  DepthGuard guard(&depth_);
  if (depth_ > kMaxParseDepth) return Fail(kErrSyntax);
  return Binary(out, 0);
}

// Returns -1, leaving *op untouched, for any token that is not a binary operator. Levels 5 (Not)
// and 12 (^) are never returned: Binary handles those itself. Mod sits between + - and \, so `a +
// b Mod c * d` parses as a + (b Mod (c * d)).
int Parser::LevelOf(const Token& t, Op* op) {
  if (t.type == Tok::kIdent) {
    switch (t.kw) {
      case Kw::kImp: *op = Op::kImp; return 0;
      case Kw::kEqv: *op = Op::kEqv; return 1;
      case Kw::kXor: *op = Op::kXor; return 2;
      case Kw::kOr: *op = Op::kOr; return 3;
      case Kw::kAnd: *op = Op::kAnd; return 4;
      case Kw::kIs: *op = Op::kIs; return 6;
      case Kw::kMod: *op = Op::kMod; return 9;
      default: return -1;
    }
  }
  switch (t.type) {
    case Tok::kEq: *op = Op::kEq; return 6;
    case Tok::kNe: *op = Op::kNe; return 6;
    case Tok::kLt: *op = Op::kLt; return 6;
    case Tok::kGt: *op = Op::kGt; return 6;
    case Tok::kLe: *op = Op::kLe; return 6;
    case Tok::kGe: *op = Op::kGe; return 6;
    case Tok::kAmp: *op = Op::kCat; return 7;
    case Tok::kPlus: *op = Op::kAdd; return 8;
    case Tok::kMinus: *op = Op::kSub; return 8;
    case Tok::kBackslash: *op = Op::kIdiv; return 10;
    case Tok::kStar: *op = Op::kMul; return 11;
    case Tok::kSlash: *op = Op::kDiv; return 11;
    default: return -1;
  }
}

// Precedence climbing: each level parses an operand one level tighter, then folds operators of
// exactly its own level to the left. For example, `a - b - c` becomes (a - b) - c.
HRESULT Parser::Binary(ExprPtr* out, int level) {
  if (level == kNotLevel) {
    // Not recurses at its own level, so `Not Not x` nests. Its operand starts at the comparisons,
    // so `Not a = b` is Not (a = b), and `a And Not b` works because And's right side enters at
    // this level. This recursion bypasses Expression, so it needs its own depth check.
    if (AtKw(Kw::kNot)) {
      auto e = NewExpr(ExprKind::kUnary);
      e->op = Op::kNot;
      Next();
      DepthGuard guard(&depth_);
      if (depth_ > kMaxParseDepth) return Fail(kErrSyntax);
      RETURN_IF_FAILED(Binary(&e->left, kNotLevel));
      *out = std::move(e);
      return S_OK;
    }
    return Binary(out, level + 1);
  }
  if (level == kPowerLevel) return Power(out);
  ExprPtr left;
  RETURN_IF_FAILED(Binary(&left, level + 1));
  for (;;) {
    Op op = Op::kAdd;
    // A looser operator is left for an outer frame; a tighter one was already taken by the deeper
    // call.
    if (LevelOf(Cur(), &op) != level) break;
    auto e = NewExpr(ExprKind::kBinary);
    e->op = op;
    Next();
    e->left = std::move(left);
    RETURN_IF_FAILED(Binary(&e->right, level + 1));
    left = std::move(e);
  }
  *out = std::move(left);
  return S_OK;
}

// Folds to the left: `2 ^ 3 ^ 2` is (2 ^ 3) ^ 2 = 64. Both operands go through PowerOperand, so `2
// ^ -1` is accepted.
HRESULT Parser::Power(ExprPtr* out) {
  ExprPtr left;
  RETURN_IF_FAILED(PowerOperand(&left));
  while (At(Tok::kCaret)) {
    auto e = NewExpr(ExprKind::kBinary);
    e->op = Op::kPow;
    Next();
    e->left = std::move(left);
    RETURN_IF_FAILED(PowerOperand(&e->right));
    left = std::move(e);
  }
  *out = std::move(left);
  return S_OK;
}

// Signs stack by recursion (`--x` is Neg(Neg(x))), which is why this function guards depth itself.
HRESULT Parser::PowerOperand(ExprPtr* out) {
  DepthGuard guard(&depth_);
  if (depth_ > kMaxParseDepth) return Fail(kErrSyntax);
  if (At(Tok::kMinus) || At(Tok::kPlus)) {
    const bool neg = At(Tok::kMinus);
    auto e = NewExpr(ExprKind::kUnary);
    e->op = Op::kNeg;
    Next();
    RETURN_IF_FAILED(PowerOperand(&e->left));
    *out = neg ? std::move(e) : std::move(e->left);
    return S_OK;
  }
  return Postfix(out, nullptr);
}

HRESULT Parser::Postfix(ExprPtr* out, size_t* lastParen) {
  ExprPtr e;
  size_t paren = 0;
  if (At(Tok::kDot)) {
    // `.Member` inside With.
    e = NewExpr(ExprKind::kMember);
    Next();
    RETURN_IF_FAILED(MemberName(&e->name));
  } else {
    RETURN_IF_FAILED(Primary(&e));
  }
  // `((f))(x)` is unwrapped down to f, so the following '(' becomes an argument list of the name.
  // Any other parenthesized expression, such as `(1)(2)`, keeps its paren node, and the chain
  // below never takes a '(' after a paren.
  if (e->kind == ExprKind::kParen && At(Tok::kLParen)) {
    // `(f)(x)`, `Call (((f))) (x)`: arguments after a name in parentheses
    // go to the name.
    const Expr* inner = e->left.get();
    while (inner->kind == ExprKind::kParen) inner = inner->left.get();
    if (inner->kind == ExprKind::kName || inner->kind == ExprKind::kMember ||
        inner->kind == ExprKind::kIndex || inner->kind == ExprKind::kMe) {
      while (e->kind == ExprKind::kParen) {
        ExprPtr next = std::move(e->left);
        e = std::move(next);
      }
    }
  }
  // A literal, New or index primary ends the postfix at once; only these four kinds take members
  // or argument lists.
  const bool canChain = e->kind == ExprKind::kName || e->kind == ExprKind::kMember ||
                        e->kind == ExprKind::kParen || e->kind == ExprKind::kMe;
  while (canChain) {
    // A dot after a space is not a member of e. For example, in `f .x` it starts a With member as
    // an argument, so it ends the chain here.
    if (At(Tok::kDot) && !Cur().spaceBefore) {
      auto m = NewExpr(ExprKind::kMember);
      Next();
      RETURN_IF_FAILED(MemberName(&m->name));
      m->left = std::move(e);
      e = std::move(m);
      // The chain now ends in a member, not an argument list, so the reported position goes back
      // to 0.
      paren = 0;
      continue;
    }
    if (At(Tok::kLParen) && e->kind != ExprKind::kParen) {
      // Records the token position of this '(', which is reported through *lastParen if it stays
      // the last step of the chain.
      paren = pos_;
      auto idx = NewExpr(ExprKind::kIndex);
      Next();
      RETURN_IF_FAILED(ArgList(&idx->args, Tok::kRParen, false));
      RETURN_IF_FAILED(Expect(Tok::kRParen, kErrExpectedRParen));
      idx->left = std::move(e);
      e = std::move(idx);
      continue;
    }
    break;
  }
  if (lastParen) *lastParen = paren;
  *out = std::move(e);
  return S_OK;
}

// Unlike Identifier, this function does not check the keyword, so `obj.End` or `x.New` are valid
// member names.
HRESULT Parser::MemberName(std::string* name) {
  if (!At(Tok::kIdent)) return Fail(kErrExpectedIdentifier);
  *name = Cur().text;
  Next();
  return S_OK;
}

// Word constants become literal nodes. Empty sets no value, so it keeps whatever value a new Expr
// has. Any reserved word that is not handled here fails with expected-expression.
HRESULT Parser::Primary(ExprPtr* out) {
  const Token& t = Cur();
  if (t.type == Tok::kLiteral) {
    auto e = NewExpr(ExprKind::kLiteral);
    e->value = t.value;
    Next();
    *out = std::move(e);
    return S_OK;
  }
  if (t.type == Tok::kLParen) {
    auto e = NewExpr(ExprKind::kParen);
    Next();
    RETURN_IF_FAILED(Expression(&e->left));
    RETURN_IF_FAILED(Expect(Tok::kRParen, kErrExpectedRParen));
    *out = std::move(e);
    return S_OK;
  }
  if (t.type == Tok::kIdent) {
    auto e = NewExpr(ExprKind::kLiteral);
    switch (t.kw) {
      case Kw::kTrue: e->value = Variant::Bool(true); break;
      case Kw::kFalse: e->value = Variant::Bool(false); break;
      case Kw::kEmpty: break;
      case Kw::kNull: e->value = Variant::Null(); break;
      case Kw::kNothing: e->value = Variant::Dispatch(nullptr); break;
      case Kw::kMe: e->kind = ExprKind::kMe; break;
      case Kw::kNew:
        e->kind = ExprKind::kNew;
        // New consumes its own tokens (the keyword, then the class name via Identifier), so it
        // returns before the shared Next below.
        Next();
        RETURN_IF_FAILED(Identifier(&e->name));
        *out = std::move(e);
        return S_OK;
      case Kw::kNone:
        e->kind = ExprKind::kName;
        e->name = t.text;
        break;
      default:
        return Fail(kErrExpectedExpression);
    }
    Next();
    *out = std::move(e);
    return S_OK;
  }
  return Fail(kErrExpectedExpression);
}

}  // namespace tavrix::vbs
