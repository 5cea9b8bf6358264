/*
 * Turns script source into a token vector. Lex clears the vector, drops a UTF-8 byte-order mark
 * and runs a Lexer, which walks the text once by byte position. It tracks the line number and the
 * line's start offset so each token gets a line, a 1-based column and whether blanks preceded it.
 * Line breaks and colons become newline tokens, comments and continuations are skipped, literals
 * are decoded into Variants, and names carry their keyword. The first error records its number and
 * position through Fail and stops the run; a successful run ends with an Eof token.
 */
#include "vbscript/lexer.h"

#include <charconv>
#include <cmath>

#include "platform/convert.h"
#include "platform/text.h"
#include "vbscript/errors.h"

namespace tavrix::vbs {
namespace {

struct KeywordName {
  std::string_view name;
  Kw kw;
};

// Searched linearly after lowercasing. The longest entry, "function", has 8 characters, which is
// the limit KeywordOf relies on.
constexpr KeywordName kKeywords[] = {
    {"and", Kw::kAnd},       {"byref", Kw::kByRef},   {"byval", Kw::kByVal},
    {"call", Kw::kCall},     {"case", Kw::kCase},     {"class", Kw::kClass},
    {"const", Kw::kConst},   {"dim", Kw::kDim},       {"do", Kw::kDo},
    {"each", Kw::kEach},     {"else", Kw::kElse},     {"elseif", Kw::kElseIf},
    {"empty", Kw::kEmpty},   {"end", Kw::kEnd},       {"eqv", Kw::kEqv},
    {"erase", Kw::kErase},   {"exit", Kw::kExit},     {"false", Kw::kFalse},
    {"for", Kw::kFor},       {"function", Kw::kFunction}, {"goto", Kw::kGoTo},
    {"if", Kw::kIf},         {"imp", Kw::kImp},       {"in", Kw::kIn},
    {"is", Kw::kIs},         {"let", Kw::kLet},       {"loop", Kw::kLoop},
    {"me", Kw::kMe},         {"mod", Kw::kMod},       {"new", Kw::kNew},
    {"next", Kw::kNext},
    {"not", Kw::kNot},       {"nothing", Kw::kNothing}, {"null", Kw::kNull},
    {"on", Kw::kOn},         {"option", Kw::kOption}, {"or", Kw::kOr},
    {"private", Kw::kPrivate}, {"public", Kw::kPublic}, {"redim", Kw::kReDim},
    {"select", Kw::kSelect}, {"set", Kw::kSet},       {"sub", Kw::kSub},
    {"then", Kw::kThen},     {"to", Kw::kTo},         {"true", Kw::kTrue},
    {"until", Kw::kUntil},   {"wend", Kw::kWend},     {"while", Kw::kWhile},
    {"with", Kw::kWith},     {"xor", Kw::kXor},
};

Kw KeywordOf(std::string_view word) {
  // A word longer than 8 characters cannot be a keyword, and the check also keeps the copy inside
  // lower. Only ASCII letters are folded, so bytes of 0x80 and above never match.
  if (word.size() > 8) return Kw::kNone;
  char lower[8];
  for (size_t i = 0; i < word.size(); ++i) {
    const char c = word[i];
    lower[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  const std::string_view w(lower, word.size());
  for (const KeywordName& k : kKeywords) {
    if (k.name == w) return k.kw;
  }
  return Kw::kNone;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// Any byte of 0x80 or above may start or continue a name, so multibyte UTF-8 names pass as bytes.
// Underscores and digits may only follow the first character.
bool IsNameStart(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}
bool IsNameChar(unsigned char c) { return IsNameStart(c) || IsDigit(static_cast<char>(c)) || c == '_'; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// A whole number's literal type: Integer, Long, then Double.
Variant WholeLiteral(double v) {
  // The value is never negative here because a minus sign is a separate token. For example, 32767
  // is an Integer, 32768 a Long and 2147483648 a Double.
  if (v <= 32767) return Variant::I2(static_cast<int16_t>(v));
  if (v <= 2147483647.0) return Variant::I4(static_cast<int32_t>(v));
  return Variant::R8(v);
}

// A &H / &O literal: the bit pattern as Integer or Long (`isLong`: the '&'
// suffix asks for a Long).
Variant PatternLiteral(uint64_t v, bool isLong) {
  // &HFFFF gives the Integer -1 and &HFFFF& the Long 65535. &H10000 gives the Long 65536, and
  // &HFFFFFFFF the Long -1.
  if (v <= 0xFFFF && !isLong) return Variant::I2(static_cast<int16_t>(static_cast<uint16_t>(v)));
  if (v <= 0xFFFFFFFFu) return Variant::I4(static_cast<int32_t>(static_cast<uint32_t>(v)));
  return Variant::R8(static_cast<double>(v));
}

// Used to check the first digit after &H or &O; octal accepts only 0 to 7.
bool IsRadixDigit(char c, bool hex) {
  if (c >= '0' && c <= '7') return true;
  if (!hex) return false;
  return (c >= '8' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

class Lexer {
 public:
  Lexer(std::string_view src, std::vector<Token>* out, LexError* error)
      : s_(src), out_(out), error_(error) {}

  HRESULT Run() {
    // Set by blanks and continuations, and copied into the next token's spaceBefore.
    bool space = false;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      if (IsBlank(c)) {
        ++pos_;
        space = true;
        continue;
      }
      // A '_' that is not a continuation falls through to Operator and fails as an invalid
      // character.
      if (c == '_' && IsContinuation()) {
        space = true;
        continue;
      }
      const int column = static_cast<int>(pos_ - lineStart_) + 1;
      Token t;
      t.line = line_;
      t.column = column;
      t.spaceBefore = space;
      space = false;
      if (c == '\r' || c == '\n') {
        // CR LF counts as a single line break. The newline token carries the line it ends, because
        // NewLine runs after the push.
        if (c == '\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == '\n') ++pos_;
        ++pos_;
        t.type = Tok::kNewline;
        Push(std::move(t));
        NewLine();
        continue;
      }
      if (c == '\'') {
        // The line break after the comment still produces its own newline token.
        SkipToLineEnd();
        continue;
      }
      if (c == ':') {
        ++pos_;
        t.type = Tok::kNewline;
        t.colon = true;
        Push(std::move(t));
        continue;
      }
      if (c == '"') {
        RETURN_IF_FAILED(String(&t));
      } else if (c == '#') {
        RETURN_IF_FAILED(DateLiteral(&t));
      } else if (c == '&' && AtRadixNumber()) {
        RETURN_IF_FAILED(RadixNumber(&t));
      } else if (IsDigit(c) || (c == '.' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1]) &&
                                !AfterOperand(t.spaceBefore))) {
        RETURN_IF_FAILED(Number(&t));
      } else if (IsNameStart(static_cast<unsigned char>(c)) || c == '[') {
        RETURN_IF_FAILED(Name(&t));
        if (t.type == Tok::kEof) continue;  // a Rem comment
      } else {
        RETURN_IF_FAILED(Operator(&t));
      }
      Push(std::move(t));
    }
    // The Eof token takes the position just past the last byte.
    Token end;
    end.type = Tok::kEof;
    end.line = line_;
    end.column = static_cast<int>(pos_ - lineStart_) + 1;
    out_->push_back(std::move(end));
    return S_OK;
  }

 private:
  void Push(Token&& t) { out_->push_back(std::move(t)); }
  void NewLine() {
    ++line_;
    lineStart_ = pos_;
  }
  // The position is where pos_ stands when the error is found.
  HRESULT Fail(int number) {
    error_->number = number;
    error_->line = line_;
    error_->column = static_cast<int>(pos_ - lineStart_) + 1;
    return ScriptError(number);
  }
  void SkipToLineEnd() {
    while (pos_ < s_.size() && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
  }
  // True when the previous token ends an operand, so a '.' there is a member dot.
  bool AfterOperand(bool space) const {
    if (space || out_->empty()) return false;
    const Token& p = out_->back();
    return p.type == Tok::kIdent || p.type == Tok::kRParen || p.type == Tok::kLiteral;
  }
  // "&H" or "&O" with a digit of its base after it.
  bool AtRadixNumber() const {
    if (pos_ + 2 >= s_.size()) return false;
    const char r = s_[pos_ + 1];
    const bool hex = r == 'h' || r == 'H';
    if (!hex && r != 'o' && r != 'O') return false;
    return IsRadixDigit(s_[pos_ + 2], hex);
  }
  // "_" before the end of the line (blanks allowed) joins the next line.
  bool IsContinuation() {
    // Only a '_' with no name character directly on either side, followed by nothing but blanks up
    // to a line break or the end of the text, counts. On success pos_ moves past the break and a
    // new line begins; otherwise pos_ is untouched.
    size_t p = pos_ + 1;
    if (p < s_.size() && IsNameChar(static_cast<unsigned char>(s_[p]))) return false;
    if (pos_ > lineStart_ && IsNameChar(static_cast<unsigned char>(s_[pos_ - 1]))) return false;
    while (p < s_.size() && IsBlank(s_[p])) ++p;
    if (p < s_.size() && s_[p] != '\r' && s_[p] != '\n') return false;
    if (p < s_.size() && s_[p] == '\r' && p + 1 < s_.size() && s_[p + 1] == '\n') ++p;
    pos_ = p < s_.size() ? p + 1 : p;
    NewLine();
    return true;
  }

  HRESULT String(Token* t) {
    ++pos_;
    std::string text;
    for (;;) {
      // A string cannot span lines, and there is no escape other than a doubled quote, which
      // yields one '"'.
      if (pos_ >= s_.size() || s_[pos_] == '\n' || s_[pos_] == '\r') {
        return Fail(kErrUnterminatedString);
      }
      if (s_[pos_] == '"') {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == '"') {
          text += '"';
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      text += s_[pos_++];
    }
    t->type = Tok::kLiteral;
    t->value = Variant::Text(text);
    return S_OK;
  }

  HRESULT DateLiteral(Token* t) {
    const size_t start = ++pos_;
    while (pos_ < s_.size() && s_[pos_] != '#' && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
    if (pos_ >= s_.size() || s_[pos_] != '#') return Fail(kErrSyntax);
    const std::string_view text = s_.substr(start, pos_ - start);
    ++pos_;
    double date = 0;
    // Date literals are always read in the US order, whatever the locale.
    if (DateFromStr(text, 1033, 0, &date).failed()) return Fail(kErrSyntax);
    t->type = Tok::kLiteral;
    t->value = Variant::Date(date);
    return S_OK;
  }

  HRESULT RadixNumber(Token* t) {
    const bool hex = s_[pos_ + 1] == 'h' || s_[pos_ + 1] == 'H';
    pos_ += 2;
    uint64_t v = 0;
    size_t digits = 0;
    while (pos_ < s_.size()) {
      const char c = s_[pos_];
      int d = -1;
      if (IsDigit(c)) d = c - '0';
      else if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
      // An 8 or 9 after octal digits ends the number, so &O78 gives 7 followed by a separate
      // number 8.
      if (d < 0 || (!hex && d > 7)) break;
      v = v * (hex ? 16 : 8) + static_cast<uint64_t>(d);
      // Checking after every digit keeps v within 64 bits; &H100000000 fails at its ninth digit.
      if (v > 0xFFFFFFFFu) return Fail(kErrInvalidNumber);
      ++digits;
      ++pos_;
    }
    if (digits == 0) return Fail(kErrSyntax);
    bool isLong = false;
    if (pos_ < s_.size() && s_[pos_] == '&') {  // the Long type suffix
      ++pos_;
      isLong = true;
    }
    // A word may follow straight away: &h01or&h02.
    t->type = Tok::kLiteral;
    t->value = PatternLiteral(v, isLong);
    return S_OK;
  }

  HRESULT Number(Token* t) {
    const size_t start = pos_;
    bool whole = true;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    if (pos_ < s_.size() && s_[pos_] == '.') {
      whole = false;
      ++pos_;
      while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
    }
    // An exponent is taken only when a digit follows the 'e' and its optional sign. Otherwise the
    // 'e' stays and fails below as a letter glued to the number.
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      size_t p = pos_ + 1;
      if (p < s_.size() && (s_[p] == '+' || s_[p] == '-')) ++p;
      if (p < s_.size() && IsDigit(s_[p])) {
        whole = false;
        pos_ = p;
        while (pos_ < s_.size() && IsDigit(s_[pos_])) ++pos_;
      }
    }
    // A letter straight after a number, as in 12abc, is an error.
    if (pos_ < s_.size() && IsNameStart(static_cast<unsigned char>(s_[pos_]))) {
      return Fail(kErrExpectedEndOfStatement);
    }
    std::string_view text = s_.substr(start, pos_ - start);
    double v = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // Out of range with a negative exponent is underflow, read as 0. Overflow such as 1e400, and
    // any other parse failure, is an invalid number.
    const bool tiny = r.ec == std::errc::result_out_of_range &&
                      (text.find("e-") != std::string_view::npos ||
                       text.find("E-") != std::string_view::npos);
    if (tiny) {
      v = 0;  // too small for a Double: 1e-400 is 0
    } else if (r.ec != std::errc() || !std::isfinite(v)) {
      return Fail(kErrInvalidNumber);
    }
    t->type = Tok::kLiteral;
    t->value = whole ? WholeLiteral(v) : Variant::R8(v);
    return S_OK;
  }

  HRESULT Name(Token* t) {
    // A bracketed name takes every character up to ']' on the same line and gets no keyword
    // lookup.
    if (s_[pos_] == '[') {
      const size_t start = ++pos_;
      while (pos_ < s_.size() && s_[pos_] != ']' && s_[pos_] != '\n' && s_[pos_] != '\r') ++pos_;
      if (pos_ >= s_.size() || s_[pos_] != ']') return Fail(kErrSyntax);
      t->text = std::string(s_.substr(start, pos_ - start));
      ++pos_;
      t->type = Tok::kIdent;
      t->bracketed = true;
      return S_OK;
    }
    const size_t start = pos_;
    while (pos_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    const std::string_view word = s_.substr(start, pos_ - start);
    // A Rem right after a dot is a member name, not a comment.
    const bool member = !out_->empty() && out_->back().type == Tok::kDot;  // obj.Rem
    // Rem starts a comment only as a whole word, so Remark is an ordinary name.
    if (word.size() == 3 && !member && EqualsNoCase(word, "rem") &&
        (pos_ >= s_.size() || !IsNameChar(static_cast<unsigned char>(s_[pos_])))) {
      SkipToLineEnd();
      t->type = Tok::kEof;
      return S_OK;
    }
    t->type = Tok::kIdent;
    // The original spelling is kept in text; only the keyword lookup ignores case.
    t->kw = KeywordOf(word);
    t->text = std::string(word);
    return S_OK;
  }

  HRESULT Operator(Token* t) {
    const char c = s_[pos_++];
    const char n = pos_ < s_.size() ? s_[pos_] : '\0';
    switch (c) {
      case '+': t->type = Tok::kPlus; break;
      case '-': t->type = Tok::kMinus; break;
      case '*': t->type = Tok::kStar; break;
      case '/': t->type = Tok::kSlash; break;
      case '\\': t->type = Tok::kBackslash; break;
      case '^': t->type = Tok::kCaret; break;
      case '&': t->type = Tok::kAmp; break;
      case '(': t->type = Tok::kLParen; break;
      case ')': t->type = Tok::kRParen; break;
      case ',': t->type = Tok::kComma; break;
      case '.': t->type = Tok::kDot; break;
      // =>, =< and >< are the same as >=, <= and <>.
      case '=':
        if (n == '>') { t->type = Tok::kGe; ++pos_; }
        else if (n == '<') { t->type = Tok::kLe; ++pos_; }
        else t->type = Tok::kEq;
        break;
      case '<':
        if (n == '>') { t->type = Tok::kNe; ++pos_; }
        else if (n == '=') { t->type = Tok::kLe; ++pos_; }
        else t->type = Tok::kLt;
        break;
      case '>':
        if (n == '=') { t->type = Tok::kGe; ++pos_; }
        else if (n == '<') { t->type = Tok::kNe; ++pos_; }
        else t->type = Tok::kGt;
        break;
      default:
        // Stepping back makes the error column point at the bad character.
        --pos_;
        return Fail(kErrInvalidCharacter);
    }
    return S_OK;
  }

  std::string_view s_;
  std::vector<Token>* out_;
  LexError* error_;
  size_t pos_ = 0;
  // The offset of the current line's first byte; a column is pos_ - lineStart_ + 1.
  size_t lineStart_ = 0;
  int line_ = 1;
};

}  // namespace

HRESULT Lex(std::string_view source, std::vector<Token>* tokens, LexError* error) {
  // Tokens pushed before a failure stay in the vector, and the error is written only when Fail
  // runs.
  tokens->clear();
  // A byte-order mark is not part of the script.
  if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
  return Lexer(source, tokens, error).Run();
}

}  // namespace tavrix::vbs
