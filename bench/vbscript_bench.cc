// The script engine against Lua 5.4 on the same programs (loops,
// arithmetic, strings, calls, arrays, a dictionary beside a Lua table): each figure is the median of five runs
// of a parsed script, beside the median of five runs of `lua5.4` running the
// same program as a child process in the same run (its start-up measured with
// an empty program and taken off).
//
// Both sides are timed in CPU time (the script's thread; the child's user
// and system time), so other work on the machine does not tilt the ratio.
// The programs run long enough (tens of milliseconds in Lua) for the
// child's start-up to be a small correction.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "scriptobjects/script_objects.h"
#include "vbscript/script.h"

extern char** environ;

namespace {

using namespace tavrix;

struct Program {
  const char* name;
  const char* vbs;
  const char* lua;
};

const Program kPrograms[] = {
    {"loops (10M iterations, nested)",
     "Dim i, j, n\nn = 0\nFor i = 1 To 10000\nFor j = 1 To 1000\nn = n + 1\nNext\nNext\n",
     "local n = 0\nfor i = 1, 10000 do\nfor j = 1, 1000 do\nn = n + 1\nend\nend\n"},
    {"arithmetic (3M x 8 mixed ops)",
     "Dim i, x, y\nx = 0 : y = 1.5\nFor i = 1 To 3000000\n"
     "x = x + (i * 3 - i \\ 7) Mod 1000 + y / 2\nIf x > 100000 Then x = x - 100000\nNext\n",
     "local x, y = 0, 1.5\nfor i = 1, 3000000 do\n"
     "x = x + (i * 3 - i // 7) % 1000 + y / 2\nif x > 100000 then x = x - 100000 end\nend\n"},
    {"strings (600k concat, compare, length)",
     "Dim i, s, t, n\nn = 0\nFor i = 1 To 600000\ns = \"item\" & i\nt = s & \"-\" & s\n"
     "If t <> s Then n = n + Len(t)\nNext\n",
     "local n = 0\nfor i = 1, 600000 do\nlocal s = \"item\" .. i\nlocal t = s .. \"-\" .. s\n"
     "if t ~= s then n = n + #t end\nend\n"},
    {"calls (fib(27), 630k calls)",
     "Function Fib(n)\nIf n < 2 Then\nFib = n\nElse\nFib = Fib(n - 1) + Fib(n - 2)\nEnd If\n"
     "End Function\nDim r\nr = Fib(27)\n",
     "local function fib(n)\nif n < 2 then return n end\nreturn fib(n - 1) + fib(n - 2)\nend\n"
     "local r = fib(27)\n"},
    {"sieve (ReDim'd array of 2M flags)",
     "Dim n, i, j, count, flags()\nn = 2000000\nReDim flags(n)\nFor i = 1 To n\n"
     "flags(i) = True\nNext\ncount = 0\nFor i = 2 To n\nIf flags(i) Then\n"
     "count = count + 1\nFor j = i + i To n Step i\nflags(j) = False\nNext\nEnd If\nNext\n",
     "local n = 2000000\nlocal flags = {}\nfor i = 1, n do\nflags[i] = true\nend\n"
     "local count = 0\nfor i = 2, n do\nif flags[i] then\ncount = count + 1\n"
     "for j = i + i, n, i do\nflags[j] = false\nend\nend\nend\n"},
    // Lua has no 2-D arrays: a table of row tables is its usual form.
    {"matrix multiply (2-D arrays, 150 x 150)",
     "Dim n, i, j, k, s, a(), b(), c()\nn = 150\n"
     "ReDim a(n - 1, n - 1), b(n - 1, n - 1), c(n - 1, n - 1)\n"
     "For i = 0 To n - 1\nFor j = 0 To n - 1\na(i, j) = i + j\nb(i, j) = i - j\nNext\nNext\n"
     "For i = 0 To n - 1\nFor j = 0 To n - 1\ns = 0\nFor k = 0 To n - 1\n"
     "s = s + a(i, k) * b(k, j)\nNext\nc(i, j) = s\nNext\nNext\n",
     "local n = 150\nlocal a, b, c = {}, {}, {}\n"
     "for i = 1, n do\na[i], b[i], c[i] = {}, {}, {}\n"
     "for j = 1, n do\na[i][j] = i + j\nb[i][j] = i - j\nend\nend\n"
     "for i = 1, n do\nlocal ai, ci = a[i], c[i]\nfor j = 1, n do\nlocal s = 0\n"
     "for k = 1, n do\ns = s + ai[k] * b[k][j]\nend\nci[j] = s\nend\nend\n"},
    {"dictionary (200k Add, Exists, Item)",
     "Dim d, i, k, n\nSet d = CreateObject(\"Scripting.Dictionary\")\n"
     "For i = 1 To 200000\nd.Add \"k\" & i, i\nNext\nn = 0\nFor i = 1 To 200000\n"
     "k = \"k\" & i\nIf d.Exists(k) Then n = n + d.Item(k)\nNext\n",
     "local d = {}\nfor i = 1, 200000 do\nd[\"k\" .. i] = i\nend\nlocal n = 0\n"
     "for i = 1, 200000 do\nlocal k = \"k\" .. i\nif d[k] ~= nil then n = n + d[k] end\nend\n"},
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; }

double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Median CPU time of `runs` runs of lua5.4 on `source`; negative when lua5.4
// cannot be run.
double LuaSeconds(const std::string& source, int runs) {
  char path[] = "/tmp/tavrix_bench_XXXXXX.lua";
  const int fd = mkstemps(path, 4);
  if (fd < 0) return -1;
  close(fd);
  std::ofstream(path) << source;
  char lua[] = "lua5.4";
  char* argv[] = {lua, path, nullptr};
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    pid_t pid = 0;
    if (posix_spawnp(&pid, lua, nullptr, nullptr, argv, environ) != 0) break;
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
      break;
    }
    times.push_back(Seconds(usage.ru_utime) + Seconds(usage.ru_stime));
  }
  std::remove(path);
  return static_cast<int>(times.size()) == runs ? Median(times) : -1;
}

// Median CPU time of `runs` runs of the script; negative when it fails.
double ScriptSeconds(const char* source, int runs) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    vbs::ScriptEngine engine;
    if (engine.Parse(source).failed()) {
      std::fprintf(stderr, "parse failed: %s\n", engine.lastError().description.c_str());
      return -1;
    }
    const double start = ThreadSeconds();
    if (engine.RunModule().failed()) {
      std::fprintf(stderr, "run failed: %s line %d\n", engine.lastError().description.c_str(),
                   engine.lastError().line);
      return -1;
    }
    times.push_back(ThreadSeconds() - start);
  }
  return Median(times);
}

}  // namespace

int main() {
  tavrix::InstallScriptObjects();  // CreateObject("Scripting.Dictionary")
  constexpr int kRuns = 5;
  const double startup = LuaSeconds("", kRuns);
  if (startup < 0) {
    std::printf("lua5.4 not found: install it (apt-get install lua5.4)\n");
    return 1;
  }
  for (const Program& p : kPrograms) {
    const double script = ScriptSeconds(p.vbs, kRuns);
    if (script < 0) return 1;
    const double lua = std::max(LuaSeconds(p.lua, kRuns) - startup, 1e-6);
    std::printf("vbscript %-40s %8.1f ms   lua5.4 %8.1f ms   ratio %5.2f (target <= 3)\n", p.name,
                script * 1e3, lua * 1e3, script / lua);
  }
  return 0;
}
