/*
 * Implements the script RegExp object on top of PCRE2. A RegExp holds Pattern and three flags,
 * compiles lazily on the first Test, Execute or Replace, and keeps the compiled code and its match
 * data until Pattern, IgnoreCase or Multiline changes. All three methods go through Search, which
 * hands PCRE2's byte offsets for each match to a callback. Execute turns those offsets into
 * immutable Match objects, with positions in UTF-16 units, inside a Matches collection. Replace
 * splices the expanded replacement between the stretches of text that did not match.
 */
#include "scriptobjects/regexp.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "platform/dispatch.h"
#include "platform/enumerator.h"
#include "platform/text.h"
#include "scriptobjects/regexp_pattern.h"
#include "scriptobjects/registrations.h"
#include "vbscript/builtins_typename.h"
#include "vbscript/errors.h"

namespace tavrix {
namespace {

using vbs::ScriptError;

// DISPIDs as the regular expression type library numbers them.
enum : DISPID {
  kIdPattern = 10001,
  kIdIgnoreCase = 10002,
  kIdGlobal = 10003,
  kIdExecute = 10004,
  kIdTest = 10005,
  kIdReplace = 10006,
  kIdMultiline = 10007,
  // The ids from here on belong to the result objects and reuse numbers of the RegExp's own
  // members; each dispatch table is looked up for its own type, so the overlap does not collide.
  kIdCount = 1,
  kIdFirstIndex = 10001,
  kIdLength = 10002,
  kIdSubMatches = 10003,
};

// The read-only collections of results: Matches (of Match objects) and a
// match's SubMatches (of texts, Empty for a group that took no part).
struct MatchesNames {
  static constexpr const char* kTypeName = "IMatchCollection2";
  static constexpr const char* kTableName = "Matches";
};
struct SubMatchesNames {
  static constexpr const char* kTypeName = "ISubMatches";
  static constexpr const char* kTableName = "SubMatches";
};

// One template serves both collections: Names supplies only the two names, and the values are
// fixed at construction, so a collection never changes after Execute builds it.
template <class Names>
class ResultCollection final
    : public DispatchObject<ResultCollection<Names>, IDispatch, vbs::IScriptTypeName> {
 public:
  explicit ResultCollection(std::vector<Variant> values) : values_(std::move(values)) {}

  std::string TypeName() override { return Names::kTypeName; }

  static const DispatchTable<ResultCollection>& DispatchMembers() {
    using D = DispatchTable<ResultCollection>;
    static const D table(Names::kTableName, {
        D::Get("Item", DISPID_VALUE, &ResultCollection::Item),
        D::Get("Count", kIdCount, &ResultCollection::Count),
        D::Get("_NewEnum", DISPID_NEWENUM, &ResultCollection::NewEnum),
    });
    return table;
  }

  // Indices are zero-based; a negative index or one at or past Count gives the invalid-call error
  // rather than Empty.
  HRESULT Item(int32_t index, Variant* out) {
    if (index < 0 || static_cast<size_t>(index) >= values_.size()) {
      return ScriptError(vbs::kErrInvalidCall);
    }
    *out = values_[static_cast<size_t>(index)];
    return S_OK;
  }
  HRESULT Count(int32_t* out) {
    *out = static_cast<int32_t>(values_.size());
    return S_OK;
  }
  HRESULT NewEnum(Variant* out) {
    *out = NewEnumVariant(values_);
    return S_OK;
  }

 private:
  const std::vector<Variant> values_;
};

using SubMatches = ResultCollection<SubMatchesNames>;
using Matches = ResultCollection<MatchesNames>;

// One match as Execute found it: Value is the matched text, FirstIndex and Length are UTF-16 code
// unit counts computed by Execute, and SubMatches is the SubMatches collection held by reference.
class Match final : public DispatchObject<Match, IDispatch, vbs::IScriptTypeName> {
 public:
  Match(std::string value, int32_t firstIndex, int32_t length, Ref<IDispatch> subMatches)
      : value_(std::move(value)),
        firstIndex_(firstIndex),
        length_(length),
        subMatches_(std::move(subMatches)) {}

  std::string TypeName() override { return "IMatch2"; }

  static const DispatchTable<Match>& DispatchMembers() {
    using D = DispatchTable<Match>;
    static const D table("Match", {
        D::Get("Value", DISPID_VALUE, &Match::Value),
        D::Get("FirstIndex", kIdFirstIndex, &Match::FirstIndex),
        D::Get("Length", kIdLength, &Match::Length),
        D::Get("SubMatches", kIdSubMatches, &Match::GetSubMatches),
    });
    return table;
  }

  HRESULT Value(std::string* out) {
    *out = value_;
    return S_OK;
  }
  HRESULT FirstIndex(int32_t* out) {
    *out = firstIndex_;
    return S_OK;
  }
  HRESULT Length(int32_t* out) {
    *out = length_;
    return S_OK;
  }
  HRESULT GetSubMatches(Ref<IDispatch>* out) {
    *out = subMatches_;
    return S_OK;
  }

 private:
  const std::string value_;
  const int32_t firstIndex_;
  const int32_t length_;
  const Ref<IDispatch> subMatches_;
};

// Let unique_ptr release each PCRE2 object with the library's own free function.
struct CodeDeleter {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct CompileContextDeleter {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};

// The result of a failed pcre2_match as a script error.
HRESULT MatchFailure(int rc) {
  // PCRE2's resource-limit failures become the out-of-stack error; every other negative result
  // becomes invalid call.
  switch (rc) {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_HEAPLIMIT:
    case PCRE2_ERROR_JIT_STACKLIMIT:
      return ScriptError(vbs::kErrOutOfStack);  // a pattern that backtracks without end
    default:
      return ScriptError(vbs::kErrInvalidCall);  // e.g. a text that is not UTF-8
  }
}

// Byte ranges of one match: [0] the whole match, [g] group g; an unset group
// has begin == PCRE2_UNSET.
using Spans = std::span<const PCRE2_SIZE>;

class RegExp final : public DispatchObject<RegExp, IDispatch, vbs::IScriptTypeName> {
 public:
  std::string TypeName() override { return "IRegExp2"; }

  static const DispatchTable<RegExp>& DispatchMembers() {
    using D = DispatchTable<RegExp>;
    static const D table("RegExp", {
        D::Property("Pattern", kIdPattern, &RegExp::GetPattern, &RegExp::PutPattern),
        D::Property("IgnoreCase", kIdIgnoreCase, &RegExp::GetIgnoreCase, &RegExp::PutIgnoreCase),
        D::Property("Global", kIdGlobal, &RegExp::GetGlobal, &RegExp::PutGlobal),
        D::Property("Multiline", kIdMultiline, &RegExp::GetMultiline, &RegExp::PutMultiline),
        D::Method("Execute", kIdExecute, &RegExp::Execute),
        D::Method("Test", kIdTest, &RegExp::Test),
        D::Method("Replace", kIdReplace, &RegExp::Replace),
    });
    return table;
  }

  HRESULT GetPattern(std::string* out) {
    *out = pattern_;
    return S_OK;
  }
  // The compiled code is dropped only when the text really differs, so assigning the same Pattern
  // again keeps it; matchData_ is left as it is and is replaced together with code_ by the next
  // Compile.
  HRESULT PutPattern(const std::string& pattern) {
    if (pattern != pattern_) code_.reset();
    pattern_ = pattern;
    return S_OK;
  }
  HRESULT GetIgnoreCase(bool* out) {
    *out = ignoreCase_;
    return S_OK;
  }
  HRESULT PutIgnoreCase(bool on) {
    if (on != ignoreCase_) code_.reset();
    ignoreCase_ = on;
    return S_OK;
  }
  HRESULT GetGlobal(bool* out) {
    *out = global_;
    return S_OK;
  }
  // Global only decides how many matches Search reports, so changing it needs no recompilation.
  HRESULT PutGlobal(bool on) {
    global_ = on;
    return S_OK;
  }
  HRESULT GetMultiline(bool* out) {
    *out = multiline_;
    return S_OK;
  }
  HRESULT PutMultiline(bool on) {
    if (on != multiline_) code_.reset();
    multiline_ = on;
    return S_OK;
  }

  // Searches for one match whatever Global says; the callback runs only on a match, so *out stays
  // false when nothing matches, and a compile or match error comes back as the result.
  HRESULT Test(const std::string& text, bool* out) {
    *out = false;
    return Search(text, false, [&](Spans) {
      *out = true;
      return S_OK;
    });
  }

  HRESULT Execute(const std::string& text, Ref<IDispatch>* out) {
    std::vector<Variant> found;
    // FirstIndex counts UTF-16 units, so each callback converts only the bytes from the previous
    // match start to this one and adds them to a running total. For example, with "é ab" and a
    // match at byte 3, the 3 bytes "é " add 2 units. Match starts never go backwards, so bytePos
    // only grows.
    size_t bytePos = 0;   // where utf16Pos was counted up to
    size_t utf16Pos = 0;
    RETURN_IF_FAILED(Search(text, global_, [&](Spans s) {
      const std::string_view subject(text);
      utf16Pos += Utf16Length(subject.substr(bytePos, s[0] - bytePos));
      bytePos = s[0];
      std::string value(subject.substr(s[0], s[1] - s[0]));
      std::vector<Variant> groups;
      // The spans hold one pair for the whole match and then one per group, hence size/2 - 1
      // groups.
      groups.reserve(s.size() / 2 - 1);
      for (size_t g = 2; g < s.size(); g += 2) {
        // A group that took no part (begin unset) becomes an Empty variant, not an empty text.
        groups.push_back(s[g] == PCRE2_UNSET
                             ? Variant()
                             : Variant::Text(subject.substr(s[g], s[g + 1] - s[g])));
      }
      const auto length = static_cast<int32_t>(Utf16Length(value));
      found.push_back(Variant::Dispatch(Ref<IDispatch>(
          MakeRef<Match>(std::move(value), static_cast<int32_t>(utf16Pos), length,
                         Ref<IDispatch>(MakeRef<SubMatches>(std::move(groups)))))));
      return S_OK;
    }));
    *out = Ref<IDispatch>(MakeRef<Matches>(std::move(found)));
    return S_OK;
  }

  HRESULT Replace(const std::string& text, const std::string& replacement, std::string* out) {
    std::string result;
    // For each match, the text from copied up to the match start goes in unchanged, then the
    // expanded replacement, and copied moves to the match end. With pattern "b", Global on, text
    // "abcb" and replacement "X", the result takes "a", "X", "c", "X" and then the empty tail,
    // giving "aXcX".
    size_t copied = 0;  // text before this is in result
    RETURN_IF_FAILED(Search(text, global_, [&](Spans s) {
      result.append(text, copied, s[0] - copied);
      AppendReplacement(text, s, replacement, result);
      copied = s[1];
      return S_OK;
    }));
    // The rest after the last match, or the whole text when nothing matched.
    result.append(text, copied);
    *out = std::move(result);
    return S_OK;
  }

 private:
  // Compiles the pattern unless the compiled one is current; 5017 when PCRE2
  // cannot compile it.
  HRESULT Compile() {
    // A non-null code_ is current, because every setter that affects compilation resets it.
    if (code_) return S_OK;
    std::unique_ptr<pcre2_compile_context, CompileContextDeleter> context(
        pcre2_compile_context_create(nullptr));
    if (!context) return E_OUTOFMEMORY;
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    const std::string translated = ToPcre2Pattern(pattern_);
    int error = 0;
    PCRE2_SIZE offset = 0;
    std::unique_ptr<pcre2_code, CodeDeleter> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated.data()), translated.size(),
                      RegExpCompileOptions(ignoreCase_, multiline_), &error, &offset,
                      context.get()));
    // PCRE2's error code and offset are not used; any compile failure becomes the same syntax
    // error.
    if (!code) return ScriptError(vbs::kErrRegExpSyntax);
    (void)pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);  // the interpreter when JIT is missing
    // Match data created from the pattern has an ovector pair for every group, which Execute and
    // AppendReplacement rely on. Both members are assigned only after both objects exist, so a
    // failure leaves code_ null and the next call tries again.
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr));
    if (!data) return E_OUTOFMEMORY;
    code_ = std::move(code);
    matchData_ = std::move(data);
    return S_OK;
  }

  // Calls `found` with each match of `text` in order: only the first unless
  // `all`. After an empty match the next search starts one character on.
  HRESULT Search(const std::string& text, bool all, const std::function<HRESULT(Spans)>& found) {
    RETURN_IF_FAILED(Compile());
    const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
    uint32_t options = 0;
    size_t start = 0;
    // The test is <= so that an empty match at the very end of the text (pattern "$", say) can
    // still be found.
    while (start <= text.size()) {
      const int rc = pcre2_match(code_.get(), subject, text.size(), start, options,
                                 matchData_.get(), nullptr);
      if (rc == PCRE2_ERROR_NOMATCH) break;
      if (rc < 0) return MatchFailure(rc);
      // Later calls skip the UTF-8 check, since the first call already checked the whole subject.
      options = PCRE2_NO_UTF_CHECK;  // the whole text was checked by the first call
      const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(matchData_.get());
      const Spans spans(ovector, 2 * pcre2_get_ovector_count(matchData_.get()));
      // Kept before the callback so the step to the next start does not depend on what the
      // callback does.
      const size_t begin = spans[0];
      const size_t end = spans[1];
      RETURN_IF_FAILED(found(spans));
      if (!all) break;
      if (end > begin) {
        start = end;
      } else {
        if (end >= text.size()) break;
        start = end + 1;
        while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
          ++start;
        }
      }
    }
    return S_OK;
  }

  // The replacement for one match: $1..$99 (two digits when that group
  // exists, else one), $& the match, $` the text before it, $' the text after
  // it, $$ a dollar sign; any other "$" stays as it is.
  static void AppendReplacement(std::string_view text, Spans s, std::string_view replacement,
                                std::string& out) {
    // Pairs in the ovector minus the pair of the whole match.
    const size_t groups = s.size() / 2 - 1;
    // A group that took no part adds nothing.
    auto appendGroup = [&](size_t g) {
      if (s[2 * g] != PCRE2_UNSET) out.append(text.substr(s[2 * g], s[2 * g + 1] - s[2 * g]));
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < replacement.size(); ++i) {
      const char c = replacement[i];
      // Any character other than "$", and a "$" that ends the replacement, is copied as it is.
      if (c != '$' || i + 1 >= replacement.size()) {
        out += c;
        continue;
      }
      const char next = replacement[i + 1];
      if (next == '$') {
        out += '$';
        ++i;
      } else if (next == '&') {
        appendGroup(0);
        ++i;
      } else if (next == '`') {
        out.append(text.substr(0, s[0]));
        ++i;
      } else if (next == '\'') {
        out.append(text.substr(s[1]));
        ++i;
      } else if (isDigit(next)) {
        const size_t one = static_cast<size_t>(next - '0');
        // Two digits win when they name an existing group. With 3 groups, "$12" is group 1
        // followed by "2"; with 12 groups it is group 12. "$0" names no group, so the "$" and then
        // the "0" are copied.
        const bool hasTwo = i + 2 < replacement.size() && isDigit(replacement[i + 2]);
        const size_t two = hasTwo ? one * 10 + static_cast<size_t>(replacement[i + 2] - '0') : 0;
        if (hasTwo && two >= 1 && two <= groups) {
          appendGroup(two);
          i += 2;
        } else if (one >= 1 && one <= groups) {
          appendGroup(one);
          ++i;
        } else {
          out += c;
        }
      } else {
        out += c;
      }
    }
  }

  std::string pattern_;
  bool ignoreCase_ = false;
  bool global_ = false;
  bool multiline_ = false;
  // The compiled pattern_ under ignoreCase_ and multiline_; null when it must
  // be made again. matchData_ is sized for it.
  std::unique_ptr<pcre2_code, CodeDeleter> code_;
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> matchData_;
};

}  // namespace

// Every call makes a fresh RegExp, so scripts never share one object's compiled pattern or flags.
Ref<IDispatch> MakeRegExp() { return Ref<IDispatch>(MakeRef<RegExp>()); }

void RegisterRegExp(ClassRegistry& registry) {
  // Registered under this ProgID; each creation request gets a new object from MakeRegExp.
  registry.Register("VBScript.RegExp", [](Ref<IDispatch>* out) {
    *out = MakeRegExp();
    return S_OK;
  });
}

}  // namespace tavrix
