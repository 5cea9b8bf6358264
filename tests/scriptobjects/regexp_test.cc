// VBScript.RegExp as scripts use it: Test, Execute with its Matches, Match and
// SubMatches objects, Replace with its "$" forms, the flags, the pattern
// dialect where it differs from PCRE2's, positions in UTF-16 units, empty
// matches, bad patterns, and New RegExp.
#include <gtest/gtest.h>

#include "platform/class_registry.h"
#include "scriptobjects/registrations.h"
#include "vbscript/script_fixture.h"

namespace tavrix::vbs::testing {
namespace {

#define NEW_RE "Set re = New RegExp\n"

// Without Global, Execute stops at the first match, "1" at index 1. With it, the matches are 1 at
// 1, 22 at 3 and 333 at 6. ä and € are one UTF-16 unit each and 😀 is two, so "😀x" starts at 2 with
// length 3, and y is at 5. "x*" on "aé" matches empty at 0, 1 and 2. "a*" on "aaa" takes all
// three, then matches empty at 3.
TEST(RegExpTest, TestAndExecute) {
  static const Case kCases[] = {
      {"defaults", NEW_RE
       "WScript.Echo re.Pattern = \"\", re.Global, re.IgnoreCase, re.Multiline, TypeName(re)\n",
       "True False False False IRegExp2\n"},
      {"by ProgID too",
       "Set re = CreateObject(\"VBScript.RegExp\")\nre.Pattern = \"\\d+\"\n"
       "WScript.Echo re.Test(\"abc123\"), re.Test(\"abc\")\n",
       "True False\n"},
      {"the first match only without Global", NEW_RE
       "re.Pattern = \"\\d+\"\nSet ms = re.Execute(\"a1b22c333\")\n"
       "WScript.Echo ms.Count, ms(0).Value, ms(0).FirstIndex, ms(0).Length, TypeName(ms), "
       "TypeName(ms(0))\n",
       "1 1 1 1 IMatchCollection2 IMatch2\n"},
      {"every match with Global, by For Each and by index", NEW_RE
       "re.Pattern = \"\\d+\"\nre.Global = True\nSet ms = re.Execute(\"a1b22c333\")\n"
       "For Each m In ms\n  s = s & m & \"@\" & m.FirstIndex & \"+\" & m.Length & \" \"\nNext\n"
       "WScript.Echo s & ms.Count, ms.Item(2).Value, ms(1)\n",
       "1@1+1 22@3+2 333@6+3 3 333 22\n"},
      {"no match", NEW_RE
       "re.Pattern = \"z\"\nSet ms = re.Execute(\"abc\")\nn = 0\n"
       "For Each m In ms\n  n = n + 1\nNext\nWScript.Echo ms.Count, n\n",
       "0 0\n"},
      {"submatches; a group that took no part is Empty", NEW_RE
       "re.Pattern = \"(\\w+)@(\\w+)(\\.com)?\"\nSet m = re.Execute(\"mail joe@site now\")(0)\n"
       "Set sm = m.SubMatches\n"
       "WScript.Echo m, sm.Count, sm(0), sm.Item(1), IsEmpty(sm(2)), TypeName(sm)\n"
       "For Each v In sm\n  t = t & \"[\" & v & \"]\"\nNext\nWScript.Echo t\n",
       "joe@site 3 joe site True ISubMatches\n[joe][site][]\n"},
      {"positions and lengths count UTF-16 units", NEW_RE
       "s = \"ä€😀xyz\"\nre.Pattern = \"😀x|y\"\nre.Global = True\nSet ms = re.Execute(s)\n"
       "WScript.Echo ms(0).FirstIndex, ms(0).Length, ms(1).FirstIndex, "
       "Mid(s, ms(1).FirstIndex + 1, ms(1).Length)\n",
       "2 3 5 y\n"},
      {"empty matches move one character on", NEW_RE
       "re.Pattern = \"x*\"\nre.Global = True\nSet ms = re.Execute(\"aé\")\n"
       "WScript.Echo ms.Count, ms(1).FirstIndex, ms(2).FirstIndex, ms(2).Length\n",
       "3 1 2 0\n"},
      {"a match that takes the rest, then the empty one at the end", NEW_RE
       "re.Pattern = \"a*\"\nre.Global = True\nSet ms = re.Execute(\"aaa\")\n"
       "WScript.Echo ms.Count, ms(0).Length, ms(1).FirstIndex\n",
       "2 3 3\n"},
      {"a changed pattern or flag takes effect", NEW_RE
       "re.Pattern = \"a\"\nr1 = re.Test(\"A\")\nre.IgnoreCase = True\nr2 = re.Test(\"A\")\n"
       "re.Pattern = \"b\"\nr3 = re.Test(\"A\")\nre.Pattern = \"^b\"\nr4 = re.Test(\"a\" & vbLf & \"b\")\n"
       "re.Multiline = True\nr5 = re.Test(\"a\" & vbLf & \"b\")\n"
       "WScript.Echo r1, r2, r3, r4, r5\n",
       "False True False False True\n"},
  };
  RunTable(kCases);
}

// "$&" is the match, "$`" the text before it, "$'" the text after, and "$$" a dollar, so "abc"
// with b gives "a[b|a|c|$]c". $0, $2 with only one group, $x and a lone $ stay as written. With
// eleven groups $11 and $10 are groups, but with one group "$10" is $1 then "0", giving "a0". "x*"
// on "abc" matches empty before each letter and at the end, giving "-a-b-c-".
TEST(RegExpTest, Replace) {
  static const Case kCases[] = {
      {"the first only without Global, all with it", NEW_RE
       "re.Pattern = \"o\"\nWScript.Echo re.Replace(\"foo boo\", \"0\")\n"
       "re.Global = True\nWScript.Echo re.Replace(\"foo boo\", \"0\")\n",
       "f0o boo\nf00 b00\n"},
      {"groups", NEW_RE
       "re.Pattern = \"(\\w+) (\\w+)\"\nWScript.Echo re.Replace(\"John Smith\", \"$2, $1\")\n",
       "Smith, John\n"},
      {"the match, the text around it and a dollar", NEW_RE
       "re.Pattern = \"b\"\nWScript.Echo re.Replace(\"abc\", \"[$&|$`|$'|$$]\")\n",
       "a[b|a|c|$]c\n"},
      {"dollars without a meaning stay", NEW_RE
       "re.Pattern = \"(b)\"\nWScript.Echo re.Replace(\"abc\", \"$0 $2 $x $\")\n",
       "a$0 $2 $x $c\n"},
      {"two digits when that group exists, else one", NEW_RE
       "re.Pattern = \"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)(k)\"\n"
       "WScript.Echo re.Replace(\"abcdefghijk\", \"$11-$10-$1\")\n"
       "re.Pattern = \"(a)\"\nWScript.Echo re.Replace(\"a\", \"$10\")\n",
       "k-j-a\na0\n"},
      {"a group that took no part gives nothing", NEW_RE
       "re.Pattern = \"(x)?b\"\nWScript.Echo re.Replace(\"abc\", \"<$1>\")\n", "a<>c\n"},
      {"empty matches everywhere", NEW_RE
       "re.Pattern = \"x*\"\nre.Global = True\nWScript.Echo re.Replace(\"abc\", \"-\")\n"
       "re.Pattern = \"a*\"\nWScript.Echo re.Replace(\"aaa\", \"-\")\n",
       "-a-b-c-\n--\n"},
      {"no match gives the text back", NEW_RE
       "re.Pattern = \"z\"\nWScript.Echo re.Replace(\"abc\", \"-\")\n", "abc\n"},
  };
  RunTable(kCases);
}

// Outside multiline, $ matches only at the very end, not before a final LF. [^] matches any
// character, LF included, and [] matches none. \12 is an octal LF when there is no group 12, and
// \101 is "A". \v is the vertical tab. \h, \z and \Q stand for their letters. \w takes ASCII only,
// so "äb" fails.
TEST(RegExpTest, PatternDialect) {
  // Each row: pattern, subject, whether it matches.
  static const Case kCases[] = {
      {"$ at the very end outside multiline", NEW_RE
       "re.Pattern = \"a$\"\nWScript.Echo re.Test(\"a\" & vbLf), re.Test(\"a\")\n"
       "re.Multiline = True\nWScript.Echo re.Test(\"a\" & vbLf)\n",
       "False True\nTrue\n"},
      {"multiline lines end at CR LF too", NEW_RE
       "re.Multiline = True\nre.Pattern = \"^b$\"\n"
       "WScript.Echo re.Test(\"a\" & vbCrLf & \"b\" & vbCrLf & \"c\")\n",
       "True\n"},
      {"dot matches neither LF nor CR", NEW_RE
       "re.Pattern = \"a.b\"\n"
       "WScript.Echo re.Test(\"a\" & vbLf & \"b\"), re.Test(\"a\" & vbCr & \"b\"), "
       "re.Test(\"a-b\")\n",
       "False False True\n"},
      {"empty class and any character", NEW_RE
       "re.Pattern = \"a[^]b\"\nr1 = re.Test(\"a\" & vbLf & \"b\")\n"
       "re.Pattern = \"a[]b\"\nr2 = re.Test(\"ab\")\nWScript.Echo r1, r2\n",
       "True False\n"},
      {"a bracket inside a class", NEW_RE
       "re.Pattern = \"[[:]+\"\nWScript.Echo re.Execute(\"x[:[y\")(0)\n", "[:[\n"},
      {"back references, and an unset one matching nothing", NEW_RE
       "re.Pattern = \"(a)\\1\"\nr1 = re.Test(\"xaay\")\n"
       "re.Pattern = \"(a)?b\\1\"\nr2 = re.Test(\"b\")\nWScript.Echo r1, r2\n",
       "True True\n"},
      {"octal escapes when no such group exists", NEW_RE
       "re.Pattern = \"x\\12y\"\nr1 = re.Test(\"x\" & vbLf & \"y\")\n"
       "re.Pattern = \"\\101\\0\"\nr2 = re.Test(\"A\" & Chr(0))\nWScript.Echo r1, r2\n",
       "True True\n"},
      {"hex, unicode and vertical tab escapes", NEW_RE
       "re.Pattern = \"\\x41\\u00e4\\v\"\nWScript.Echo re.Test(\"Aä\" & vbVerticalTab), "
       "re.Test(\"Aä\" & vbLf)\n",
       "True False\n"},
      {"a letter without a meaning is itself", NEW_RE
       "re.Pattern = \"\\h\\z\\Q\"\nWScript.Echo re.Test(\"hzQ\")\n", "True\n"},
      {"ignore case beyond ASCII", NEW_RE
       "re.Pattern = \"straße ÄÖ\"\nre.IgnoreCase = True\nWScript.Echo re.Test(\"STRAßE äö\")\n",
       "True\n"},
      {"word characters are ASCII", NEW_RE
       "re.Pattern = \"^\\w+$\"\nWScript.Echo re.Test(\"abc_1\"), re.Test(\"äb\")\n",
       "True False\n"},
  };
  RunTable(kCases);
}

TEST(RegExpTest, Errors) {
  static const Case kCases[] = {
      {"a bad pattern at Test, not when it is set", NEW_RE "re.Pattern = \"(a\"\nx = re.Test(\"a\")\n",
       "", 5017, 3},
      {"at Execute", NEW_RE "re.Pattern = \"*a\"\nSet m = re.Execute(\"a\")\n", "", 5017, 3},
      {"at Replace", NEW_RE "re.Pattern = \"a{2,1}\"\nx = re.Replace(\"a\", \"b\")\n", "", 5017, 3},
      {"a trailing backslash", NEW_RE "re.Pattern = \"a\\\"\nx = re.Test(\"a\")\n", "", 5017, 3},
      {"the text scripts see", NEW_RE
       "On Error Resume Next\nre.Pattern = \"[a\"\nx = re.Test(\"a\")\n"
       "WScript.Echo Err.Number, Err.Description\n",
       "5017 Syntax error in regular expression\n"},
      {"a match that backtracks without end stops", NEW_RE
       "re.Pattern = \"(a+)+$\"\nx = re.Test(String(40, \"a\") & \"b\")\n", "", 28, 3},
      {"a match index out of range", NEW_RE
       "re.Pattern = \"a\"\nSet ms = re.Execute(\"a\")\nx = ms(1)\n", "", 5, 4},
      {"a submatch index out of range", NEW_RE
       "re.Pattern = \"(a)\"\nx = re.Execute(\"a\")(0).SubMatches(1)\n", "", 5, 3},
  };
  RunTable(kCases);
}

// New finds RegExp in any letter case. A script Class named RegExp is used before the built-in
// one, and other names give 506.
TEST(RegExpTest, NewRegExp) {
  static const Case kCases[] = {
      {"any letter case", "Set r = New regexp\nWScript.Echo TypeName(r)\n", "IRegExp2\n"},
      {"a script class of that name comes first",
       "Class RegExp\n  Public Pattern\nEnd Class\nSet r = New RegExp\nWScript.Echo TypeName(r)\n",
       "RegExp\n"},
      {"other names are still no class", "Set r = New RegExp2\n", "", 506, 1},
  };
  RunTable(kCases);
}

// ClassRegistry::Instance() is one registry shared by every test in the process. The class is
// unregistered only around the first run and registered again through RegisterRegExp before any
// check, so later tests still find it. With it gone, New RegExp is 506, as for an unknown name.
TEST(RegExpTest, NewRegExpWithoutTheClassRegistered) {
  ClassRegistry& registry = ClassRegistry::Instance();
  registry.Unregister("VBScript.RegExp");
  const Outcome o = RunScript("Set r = New RegExp\n");
  RegisterRegExp(registry);
  EXPECT_EQ(o.error, 506) << Describe(o);
  // Checks that the registration made again by RegisterRegExp lets New RegExp succeed once more.
  EXPECT_EQ(RunScript("Set r = New RegExp\n").error, 0);
}

}  // namespace
}  // namespace tavrix::vbs::testing
