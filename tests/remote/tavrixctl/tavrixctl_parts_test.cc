// The rules inside tavrixctl, each as a table: the command line, values as
// text and from arguments, tables, and what it says about the server's
// answers and events.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "tavrixctl/command_line.h"
#include "tavrixctl/console.h"
#include "tavrixctl/server_reply.h"
#include "tavrixctl/table.h"
#include "tavrixctl/value_text.h"

namespace tavrix::ctl {
namespace {

using nlohmann::json;

// An invocation in one line: "get [Line1][Temp] seconds=2 json help
// socket=... url=... token=... timeout=500ms", parts left out when empty or
// the default.
std::string Describe(const Invocation& inv) {
  // The space after the command is always added, so "status" alone describes as "status " and an
  // option after no arguments gives two spaces, e.g. "watch  seconds=2".
  std::string text = inv.command + " ";
  for (const std::string& a : inv.args) text += "[" + a + "]";
  for (const auto& [name, value] : inv.options) text += " " + name + "=" + value;
  if (inv.json) text += " json";
  if (inv.help) text += " help";
  if (!inv.socket.empty()) text += " socket=" + inv.socket;
  if (!inv.url.empty()) text += " url=" + inv.url;
  if (!inv.token.empty()) text += " token=" + inv.token;
  // count() is in milliseconds, so "--timeout 5" shows 5000ms; a value equal to the 30 s default,
  // such as "30.0", is left out.
  if (inv.timeout != std::chrono::seconds(30)) text += " timeout=" + std::to_string(inv.timeout.count()) + "ms";
  return text;
}

// Shows that global options may appear anywhere, "--" ends option parsing, "-5" and "" are kept as
// arguments, and "--opt=value" equals "--opt value".
TEST(CommandLineTest, ValidCommandLines) {
  struct Case {
    std::vector<std::string> argv;
    std::string invocation;
  } cases[] = {
      {{"status"}, "status "},
      {{"--json", "get", "Line1", "Temp"}, "get [Line1][Temp] json"},
      {{"get", "Line1", "--socket", "/s.sock", "Temp", "--json"}, "get [Line1][Temp] json socket=/s.sock"},
      {{"--url=http://127.0.0.1:8470", "--token", "t", "controllers"},
       "controllers  url=http://127.0.0.1:8470 token=t"},
      {{"set", "Line1", "Temp", "-5"}, "set [Line1][Temp][-5]"},
      {{"set", "Line1", "Temp", "--", "--json"}, "set [Line1][Temp][--json]"},
      {{"set", "Line1", "Temp", ""}, "set [Line1][Temp][]"},
      {{"watch", "--seconds", "2"}, "watch  seconds=2"},
      {{"watch", "Line1", "--seconds=2"}, "watch [Line1] seconds=2"},
      {{"exec", "--controller", "Line1", "Reset", "5"}, "exec [Reset][5] controller=Line1"},
      {{"history", "Line1", "Temp", "--from", "2026-01-01 00:00:00", "--limit", "10"},
       "history [Line1][Temp] from=2026-01-01 00:00:00 limit=10"},
      {{"call", "", "Count"}, "call [][Count]"},
      {{"call", "Line1/Temp", "Value", "1", "two", "3"}, "call [Line1/Temp][Value][1][two][3]"},
      {{"--help"}, "  help"},
      {{"get", "--help"}, "get  help"},  // no arguments needed with --help
      {{"-h", "watch"}, "watch  help"},
      {{"--timeout", "5", "status"}, "status  timeout=5000ms"},
      {{"status", "--timeout=0.25"}, "status  timeout=250ms"},
      {{"watch", "--timeout", "0"}, "watch  timeout=0ms"},
      {{"status", "--timeout", "30.0"}, "status "},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.argv) line += "[" + a + "]";
    SCOPED_TRACE(line);
    Invocation inv;
    std::string error;
    // On success the error text is not used; it is printed only if parsing fails.
    ASSERT_TRUE(ParseCommandLine(c.argv, &inv, &error)) << error;
    EXPECT_EQ(Describe(inv), c.invocation);
  }
}

// On failure inv.command is still filled when known, so the caller can show that command's usage;
// an empty command column means it is not checked.
TEST(CommandLineTest, UsageErrorsNameTheFault) {
  struct Case {
    std::vector<std::string> argv;
    std::string error;
    std::string command;  // whose usage is shown; "" for the global one
  } cases[] = {
      {{}, "no command given", ""},
      {{"--json"}, "no command given", ""},
      {{"stauts"}, "unknown command \"stauts\"", ""},
      {{"get", "Line1"}, "get needs <controller> <item>", "get"},
      {{"items"}, "items needs <controller>", "items"},
      {{"status", "now"}, "too many arguments for status (it takes none): \"now\"", "status"},
      {{"get", "a", "b", "c"}, "too many arguments for get (it takes <controller> <item>): \"c\"", "get"},
      {{"get", "a", "b", "--verbose"}, "unknown option --verbose", "get"},
      {{"get", "a", "b", "--seconds", "3"}, "--seconds is not an option of get", "get"},
      {{"exec", "x", "--limit=3"}, "--limit is not an option of exec", "exec"},
      {{"watch", "--seconds"}, "--seconds needs a value (N)", "watch"},
      {{"status", "--socket"}, "--socket needs a value (PATH)", "status"},
      {{"status", "--json=yes"}, "--json takes no value", ""},
      {{"status", "--timeout"}, "--timeout needs a value (S)", "status"},
      {{"--timeout", "soon", "get", "a", "b"},
       "--timeout needs a number of seconds such as 30 or 0.5 (0: no limit), not \"soon\"", "get"},
      {{"status", "--timeout=-1"},
       "--timeout needs a number of seconds such as 30 or 0.5 (0: no limit), not \"-1\"", "status"},
      {{"status", "--timeout", "0.0001"},
       "--timeout needs a number of seconds such as 30 or 0.5 (0: no limit), not \"0.0001\"", "status"},
      {{"status", "--timeout", ".5"},
       "--timeout needs a number of seconds such as 30 or 0.5 (0: no limit), not \".5\"", "status"},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.argv) line += "[" + a + "]";
    SCOPED_TRACE(line);
    Invocation inv;
    std::string error;
    ASSERT_FALSE(ParseCommandLine(c.argv, &inv, &error));
    EXPECT_EQ(error, c.error);
    if (!c.command.empty()) {
      EXPECT_EQ(inv.command, c.command);
    }
  }
}

// Each command must appear in the global usage as "  name ", and its own usage must start with
// "usage: tavrixctl name" and mention every option as --option.
TEST(CommandLineTest, EveryCommandHasAUsageWithItsOptions) {
  const std::string global = GlobalUsage();
  for (const CommandInfo& c : Commands()) {
    SCOPED_TRACE(c.name);
    EXPECT_NE(global.find(std::string("  ") + c.name + " "), std::string::npos);
    const std::string usage = CommandUsage(c);
    EXPECT_EQ(usage.rfind(std::string("usage: tavrixctl ") + c.name, 0), 0u) << usage;
    for (const char* option : c.options) {
      EXPECT_NE(usage.find(std::string("--") + option), std::string::npos) << usage;
    }
  }
}

// Booleans and null are capitalised, $vt objects show their text (empty without one), arrays join
// with ", ", $object shows its interface or IDispatch, a null $object is "Nothing", and other
// objects are dumped compactly.
TEST(ValueTextTest, ValuesAsPeopleReadThem) {
  struct Case {
    json value;
    std::string text;
  } cases[] = {
      {"hello, world", "hello, world"},
      {42, "42"},
      {-7, "-7"},
      {21.5, "21.5"},
      {true, "True"},
      {false, "False"},
      {nullptr, "Null"},
      {{{"$vt", 0}}, ""},
      {{{"$vt", 7}, {"text", "2026-12-09 23:30:13.5"}}, "2026-12-09 23:30:13.5"},
      {{{"$vt", 17}, {"text", "5"}}, "5"},
      {{{"$vt", 8204}, {"text", "[0..1],3,\"8,a\""}}, "[0..1],3,\"8,a\""},
      {json::array({1, "a", true}), "[1, a, True]"},
      {{{"$object", 3}, {"interface", "ITavrixItem"}}, "<ITavrixItem object>"},
      {{{"$object", 3}}, "<IDispatch object>"},
      {{{"$object", nullptr}}, "Nothing"},
      {{{"odd", 1}}, "{\"odd\":1}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    EXPECT_EQ(ValueText(c.value), c.text);
  }
}

// An argument is taken as JSON only when it parses as a value form; otherwise the whole text is
// sent as a string, so "12abc" stays text and "\"42\"" forces the string 42.
TEST(ValueTextTest, ArgumentsAreJsonWhenTheyAreJson) {
  struct Accepted {
    std::string text;
    json value;
  } accepted[] = {
      {"42", 42},
      {"1.5", 1.5},
      {"true", true},
      {"null", nullptr},
      {"\"x\"", "x"},
      {"\"42\"", "42"},
      {"{\"$vt\":17,\"text\":\"5\"}", {{"$vt", 17}, {"text", "5"}}},
      {"[1,2]", json::array({1, 2})},
      {"hello", "hello"},
      {"hello world", "hello world"},
      {"", ""},
      {"12abc", "12abc"},
  };
  for (const Accepted& c : accepted) {
    SCOPED_TRACE(c.text);
    json value;
    std::string why;
    ASSERT_TRUE(ValueFromArgument(c.text, &value, &why)) << why;
    EXPECT_EQ(value, c.value);
  }
  // JSON that is no value form is refused with the reason, not sent as a text.
  for (const std::string text : {"{\"a\":1}", "{\"$vt\":17}", "{\"$object\":1}"}) {
    SCOPED_TRACE(text);
    json value = "untouched";
    std::string why;
    ASSERT_FALSE(ValueFromArgument(text, &value, &why));
    EXPECT_EQ(why.rfind("the value " + text + " is not one tavrixctl can send: ", 0), 0u) << why;
    EXPECT_GT(why.size(), text.size() + 40) << why;
    EXPECT_EQ(value, "untouched");
  }
}

// Widths count characters, not bytes: Température is 11 characters, so NAME is padded to 11 plus a
// two-space gap (13); the last column is not padded and a missing cell is omitted.
TEST(TableTest, ColumnsAlignByCharacters) {
  Table t({"NAME", "VALUE", "STATE"});
  t.Add({"Temp", "21.5", "0"});
  t.Add({"Température", "x", "1"});  // "é" is two bytes, one character
  // The line break inside a cell is printed as a space so each row stays on one line.
  t.Add({"Note", "two\nlines"});      // a missing cell; a line break kept out
  EXPECT_EQ(t.Render(),
            "NAME         VALUE      STATE\n"
            "Temp         21.5       0\n"
            "Température  x          1\n"
            "Note         two lines\n");
  Table kv({"", ""});
  kv.Add({"version", "0.1.0"});
  kv.Add({"uptime", "3 s"});
  // Render(false) leaves out the header row; the first column is padded to "version" (7) plus 2.
  EXPECT_EQ(kv.Render(false), "version  0.1.0\nuptime   3 s\n");
}

// -2147024809 as an unsigned 32-bit number is 2147942487, i.e. 0x80070057; with hresult and name
// present both are shown, with only code the hex is derived from it.
TEST(ServerReplyTest, RefusalsNameTheResultCode) {
  struct Case {
    int status;
    std::string body;
    std::string text;
  } cases[] = {
      {400,
       R"({"error":{"code":-2147024809,"hresult":"0x80070057","name":"E_INVALIDARG","message":"the value is not a number"}})",
       "0x80070057 E_INVALIDARG: the value is not a number"},
      {404, R"({"error":{"code":-2147024809,"message":"no controller named \"X\""}})",
       "0x80070057: no controller named \"X\""},
      {401, R"({"error":{"message":"unauthorized"}})", "the token is wrong or missing (HTTP 401)"},
      {401, "", "the token is wrong or missing (HTTP 401)"},
      {500, "Internal error\n", "HTTP 500: Internal error"},
      {503, "", "HTTP 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    remote::HttpResult r;
    r.status = c.status;
    r.body = c.body;
    EXPECT_EQ(RefusalText(r), c.text);
  }
}

// The data object's code takes precedence over the top-level one; a JSON-RPC code such as -32601
// is shown as is, while -2147024891 becomes 0x80070005.
TEST(ServerReplyTest, RpcErrorsNameTheResultCode) {
  struct Case {
    json error;
    std::string text;
  } cases[] = {
      {{{"code", -2147352567},
        {"message", "Division by zero"},
        {"data", {{"code", -2147352567}, {"hresult", "0x80020009"}, {"name", "DISP_E_EXCEPTION"},
                  {"message", "Division by zero"}}}},
       "0x80020009 DISP_E_EXCEPTION: Division by zero"},
      {{{"code", -32602},
        {"message", "Invalid params"},
        {"data", {{"code", -2147024809}, {"hresult", "0x80070057"}, {"name", "E_INVALIDARG"},
                  {"message", "unknown member \"x\""}}}},
       "0x80070057 E_INVALIDARG: unknown member \"x\""},
      {{{"code", -32601}, {"message", "Method not found"}}, "JSON-RPC error -32601: Method not found"},
      {{{"code", -2147024891}, {"message", "Access is denied."}}, "0x80070005: Access is denied."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error.dump());
    EXPECT_EQ(RpcErrorText(c.error), c.text);
  }
}

// Only a "cannot connect to <where>: reason" message is rewritten to name the server; other
// connection failures pass through unchanged.
TEST(ServerReplyTest, AnUnreachableServerIsToldWhere) {
  const remote::Endpoint local{"/run/tavrix/tavrix.sock", "", ""};
  const remote::Endpoint tcp{"", "http://127.0.0.1:8470", "t"};
  EXPECT_EQ(UnreachableText(local, "cannot connect to /run/tavrix/tavrix.sock: No such file or directory"),
            "the server is not running at /run/tavrix/tavrix.sock (cannot connect: No such file or "
            "directory)");
  EXPECT_EQ(UnreachableText(tcp, "cannot connect to http://127.0.0.1:8470: Connection refused"),
            "the server is not running at http://127.0.0.1:8470 (cannot connect: Connection refused)");
  EXPECT_EQ(UnreachableText(local, "the connection to /run/tavrix/tavrix.sock failed: End of file"),
            "the connection to /run/tavrix/tavrix.sock failed: End of file");
}

TEST(UrlPartTest, NamesBecomeOnePathSegment) {
  EXPECT_EQ(UrlPart("Line1"), "Line1");
  // Everything except letters, digits and . _ ~ - is percent-encoded in uppercase hex, including
  // '/', so a name never splits the path.
  EXPECT_EQ(UrlPart("Line 1/Temp?x=1&y#"), "Line%201%2FTemp%3Fx%3D1%26y%23");
  EXPECT_EQ(UrlPart("2026-01-01 00:00:00"), "2026-01-01%2000%3A00%3A00");
  // Encoding is per byte, so the two UTF-8 bytes of é become %C3%A9.
  EXPECT_EQ(UrlPart("Temp\xc3\xa9"), "Temp%C3%A9");
  EXPECT_EQ(UrlPart("a.b_c~d-e"), "a.b_c~d-e");
}

// Known events are formatted from the first element of args; dropped reports its count, and an
// unknown name or non-JSON data fall back to "name data".
TEST(EventLineTest, EventsAsLines) {
  struct Case {
    std::string name, data, line;
  } cases[] = {
      {"OnChangeItem",
       R"({"controller":"Line1","args":[{"interface":"ITavrixItem","name":"Temp","value":21.5,)"
       R"("dateTime":{"$vt":7,"text":"2026-12-09 23:30:13.5"},"microsecond":500000,"state":0}]})",
       "Line1: Temp = 21.5 (2026-12-09 23:30:13.5, state 0)"},
      {"OnChangeState", R"({"controller":"Line1","args":[3]})", "Line1: state 3"},
      {"OnMessage",
       R"({"controller":"Line1","args":[{"interface":"ITavrixMessage","dateTime":{"$vt":7,"text":"2026-12-09"},)"
       R"("description":"door open","destination":"Ops","number":12,"serialNumber":1,"source":"PLC","value":1}]})",
       "Line1: message 12 from PLC to Ops: door open = 1"},
      {"dropped", R"({"count":5})", "(5 events dropped: they came faster than this client read them)"},
      {"OnTrigger", R"({"x":1})", "OnTrigger {\"x\":1}"},
      {"OnChangeItem", "not json", "OnChangeItem not json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.data);
    EXPECT_EQ(EventLine(c.name, c.data), c.line);
  }
}

}  // namespace
}  // namespace tavrix::ctl
