/*
 * Gives scripts WScript.Shell's Run and ExpandEnvironmentStrings, and also provides the free
 * ExpandEnvironmentStrings. Run splits the command line, starts the first word with the rest as
 * its arguments, either waiting for it or detaching, and turns permission failures into script
 * error 70. Expansion scans for %NAME% pairs and looks each name up in the process environment:
 * first exactly, then ignoring case.
 */
#include "scriptobjects/shell.h"

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dispatch.h"
#include "platform/process_spawn.h"
#include "platform/text.h"
#include "scriptobjects/registrations.h"
#include "vbscript/builtins_typename.h"
#include "vbscript/errors.h"

extern char** environ;

namespace tavrix {

namespace {

// getenv tries the name as written; failing that, environ is scanned for the first entry whose
// part before "=" equals the name ignoring case, and a pointer just past that "=" is returned.
const char* FindVariable(const std::string& name) {
  if (const char* value = std::getenv(name.c_str())) return value;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const size_t eq = entry.find('=');
    if (eq != std::string_view::npos && EqualsNoCase(entry.substr(0, eq), name)) {
      return *e + eq + 1;
    }
  }
  return nullptr;
}

class Shell final : public DispatchObject<Shell, IDispatch, vbs::IScriptTypeName> {
 public:
  static const DispatchTable<Shell>& DispatchMembers() {
    using D = DispatchTable<Shell>;
    static const D table("WScript.Shell", {
        D::Method("Run", 1000, &Shell::Run).Defaults({Variant::I4(1), Variant::Bool(false)}),
        D::Method("ExpandEnvironmentStrings", 1006, &Shell::ExpandEnvironmentStrings),
    });
    return table;
  }
  std::string TypeName() override { return "IWshShell3"; }

  HRESULT Run(const std::string& command, int32_t /*windowStyle*/, bool wait, int32_t* out) {
    std::vector<std::string> words = SplitCommandLine(command);
    if (words.empty()) return vbs::ScriptError(vbs::kErrInvalidCall);
    const std::string file = std::move(words.front());
    words.erase(words.begin());
    int code = 0;
    // Both EACCES and EPERM become error 70; other failures pass through unchanged, and when not
    // waiting, code stays 0.
    const HRESULT hr = wait ? SpawnAndWait(file, words, &code) : SpawnDetached(file, words);
    if (hr == ResultFromErrno(EACCES) || hr == ResultFromErrno(EPERM)) {
      return vbs::ScriptError(70);  // Permission denied
    }
    RETURN_IF_FAILED(hr);
    *out = code;
    return S_OK;
  }
  HRESULT ExpandEnvironmentStrings(const std::string& text, std::string* out) {
    *out = tavrix::ExpandEnvironmentStrings(text);
    return S_OK;
  }
};

}  // namespace

std::string ExpandEnvironmentStrings(std::string_view text) {
  std::string out;
  size_t pos = 0;
  // Each pass takes the next pair of percent signs. A known name is replaced and the percent signs
  // are dropped; an unknown name, or the empty name of "%%", keeps its text, and scanning resumes
  // after the closing sign. For example, "a%HOME%b" with HOME=/root gives "a/rootb", and in
  // "%X%Y%" with X unset the last "%" has no partner and stays.
  while (pos < text.size()) {
    const size_t open = text.find('%', pos);
    if (open == std::string_view::npos) break;
    const size_t close = text.find('%', open + 1);
    if (close == std::string_view::npos) break;
    out.append(text, pos, open - pos);
    const std::string name(text.substr(open + 1, close - open - 1));
    const char* value = name.empty() ? nullptr : FindVariable(name);
    if (value != nullptr) {
      out += value;
    } else {
      out.append(text, open, close + 1 - open);
    }
    pos = close + 1;
  }
  out.append(text, pos);
  return out;
}

void RegisterShell(ClassRegistry& registry) {
  registry.Register("WScript.Shell", [](Ref<IDispatch>* out) {
    *out = MakeRef<Shell>();
    return S_OK;
  });
}

}  // namespace tavrix
