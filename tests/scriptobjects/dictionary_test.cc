// Scripting.Dictionary as scripts use it: adding, reading (a read of a missing
// key adds it), renaming and removing keys, the order of Keys, Items and For
// Each, text comparison, which keys are one key, and the errors.
#include <gtest/gtest.h>

#include "vbscript/script_fixture.h"

namespace tavrix::vbs::testing {
namespace {

#define NEW_DICT "Set d = CreateObject(\"Scripting.Dictionary\")\n"

// In "many removals", adding 1 to 1000 and removing the 500 even keys leaves the odd ones in
// order, so k(0) is 1, k(1) is 3, k(499) is 999, and d(999) is 1998. Adding 500 again puts it
// last, at index 500, while d(1) still gives 2.
TEST(DictionaryTest, AddReadAndChange) {
  // In "many renames", each pass renames key i - 1 to i. After 300 passes key 0 has become 300,
  // still first in Keys and still holding "x", and no earlier name such as 299 is left.
  static const Case kCases[] = {
      {"add and read", NEW_DICT
       "d.Add \"a\", 1\n"
       "d.Add \"b\", \"two\"\n"
       "WScript.Echo d.Count, d(\"a\"), d.Item(\"b\"), d.Exists(\"a\"), d.Exists(\"c\")\n",
       "2 1 two True False\n"},
      {"a read of a missing key adds it with Empty", NEW_DICT
       "x = d(\"z\")\n"
       "WScript.Echo d.Count, IsEmpty(x), d.Exists(\"z\"), IsEmpty(d.Item(\"y\")), d.Count\n",
       "1 True True True 2\n"},
      {"a put replaces or adds", NEW_DICT
       "d(\"a\") = 1\nd(\"a\") = 2\nd.Item(\"b\") = 3\n"
       "WScript.Echo d.Count, d(\"a\"), d(\"b\")\n",
       "2 2 3\n"},
      {"objects and arrays as items", NEW_DICT
       "Set d(\"inner\") = CreateObject(\"Scripting.Dictionary\")\n"
       "d(\"inner\").Add \"k\", \"v\"\n"
       "d.Add \"list\", Array(4, 5)\n"
       "WScript.Echo d(\"inner\")(\"k\"), d(\"list\")(1), TypeName(d(\"inner\"))\n",
       "v 5 Dictionary\n"},
      {"rename keeps the place and the item", NEW_DICT
       "d.Add \"a\", 1\nd.Add \"b\", 2\n"
       "d.Key(\"a\") = \"x\"\n"
       "WScript.Echo Join(d.Keys, \",\"), d(\"x\"), d.Exists(\"a\"), d.Count\n",
       "x,b 1 False 2\n"},
      {"keys and items in insertion order; a removed key added again goes last", NEW_DICT
       "d.Add \"a\", 1\nd.Add \"b\", 2\nd.Add \"c\", 3\n"
       "d.Remove \"b\"\nd.Add \"b\", 4\n"
       "WScript.Echo Join(d.Keys, \",\"), Join(d.Items, \",\"), LBound(d.Keys), UBound(d.Items)\n",
       "a,c,b 1,3,4 0 2\n"},
      {"an empty dictionary has empty arrays", NEW_DICT
       "WScript.Echo d.Count, UBound(d.Keys), UBound(d.Items)\n",
       "0 -1 -1\n"},
      {"for each walks the keys", NEW_DICT
       "d.Add \"x\", 1\nd.Add 2, \"y\"\nd.Add \"z\", 3\n"
       "For Each k In d\n  s = s & k & \"=\" & d(k) & \";\"\nNext\nWScript.Echo s\n",
       "x=1;2=y;z=3;\n"},
      {"remove all, then use again", NEW_DICT
       "d.Add \"a\", 1\nd.Add \"b\", 2\nd.RemoveAll\n"
       "WScript.Echo d.Count, d.Exists(\"a\")\n"
       "d.Add \"a\", 5\nWScript.Echo d.Count, d(\"a\")\n",
       "0 False\n1 5\n"},
      {"many removals keep order and lookups right", NEW_DICT
       "For i = 1 To 1000\n  d.Add i, i * 2\nNext\n"
       "For i = 2 To 1000 Step 2\n  d.Remove i\nNext\n"
       "k = d.Keys\n"
       "WScript.Echo d.Count, k(0), k(1), k(499), d(999), d.Exists(500)\n"
       "d.Add 500, \"back\"\nk = d.Keys\nWScript.Echo d.Count, k(500), d(500), d(1)\n",
       "500 1 3 999 1998 False\n501 500 back 2\n"},
      {"many renames of one key", NEW_DICT
       "d.Add 0, \"x\"\nd.Add \"other\", \"y\"\n"
       "For i = 1 To 300\n  d.Key(i - 1) = i\nNext\n"
       "WScript.Echo d.Count, d(300), d.Exists(299), d.Exists(\"missing\"), Join(d.Keys, \",\")\n",
       "2 x False False 300,other\n"},
  };
  RunTable(kCases);
}

// Numbers of any subtype are one key when their values are equal, a text never equals a number,
// and True equals -1. Binary comparison is the default (CompareMode 0). Under text comparison
// d("PUMP") = 2 replaces the item of "Pump", but Keys keeps the spelling "Pump" that was added
// first.
TEST(DictionaryTest, WhichKeysAreOne) {
  // The last case shows Empty and "" are two keys: the count is 2, and each reads back its own
  // item.
  static const Case kCases[] = {
      {"numbers compare by value across types", NEW_DICT
       "d.Add 1, \"one\"\n"
       "WScript.Echo d.Exists(1.0), d.Exists(CByte(1)), d.Exists(CLng(1)), d.Exists(CCur(1)), "
       "d(CDbl(1))\n",
       "True True True True one\n"},
      {"a text is never a number", NEW_DICT
       "d.Add 1, \"number\"\nd.Add \"1\", \"text\"\n"
       "WScript.Echo d.Count, d(1), d(\"1\"), d.Exists(\"01\")\n",
       "2 number text False\n"},
      {"True is -1", NEW_DICT
       "d.Add True, \"t\"\nWScript.Echo d.Exists(-1), d.Exists(1), d.Exists(\"True\")\n",
       "True False False\n"},
      {"binary comparison tells case apart", NEW_DICT
       "d.Add \"Pump\", 1\nd.Add \"PUMP\", 2\n"
       "WScript.Echo d.CompareMode, d.Count, d.Exists(\"pump\")\n",
       "0 2 False\n"},
      {"text comparison ignores case and keeps the first spelling", NEW_DICT
       "d.CompareMode = vbTextCompare\n"
       "d.Add \"Pump\", 1\nd(\"PUMP\") = 2\n"
       "WScript.Echo d.CompareMode, d.Count, d(\"pump\"), Join(d.Keys), d.Exists(\"PuMp\")\n"
       "d.Remove \"PUMP\"\nWScript.Echo d.Count\n",
       "1 1 2 Pump True\n0\n"},
      {"text comparison of letters beyond ASCII", NEW_DICT
       "d.CompareMode = 1\nd.Add \"Größe\", 1\n"
       "WScript.Echo d.Exists(\"GRÖßE\"), d.Exists(\"größe\"), d.Exists(\"Grosse\")\n",
       "True True False\n"},
      {"objects compare by identity", NEW_DICT
       "Set a = CreateObject(\"Scripting.Dictionary\")\n"
       "Set b = CreateObject(\"Scripting.Dictionary\")\n"
       "d.Add a, \"first\"\nd.Add b, \"second\"\nSet c = a\n"
       "WScript.Echo d.Count, d(c), d(b), TypeName(d.Keys()(0))\n",
       "2 first second Dictionary\n"},
      {"Empty and the empty text are two keys", NEW_DICT
       "d.Add Empty, 1\nd.Add \"\", 2\nWScript.Echo d.Count, d(Empty), d(\"\")\n",
       "2 1 2\n"},
  };
  RunTable(kCases);
}

// Error numbers as scripts see them: 457 for a key that is already there, including 2.0 after 2
// and a rename onto a taken key. A missing key for Remove or for a rename gives 32811. A
// CompareMode change once items exist, a negative mode, or an array as key gives 5. An Add with
// too few arguments gives 450.
TEST(DictionaryTest, Errors) {
  static const Case kCases[] = {
      {"a key added twice", NEW_DICT "d.Add \"a\", 1\nd.Add \"a\", 2\n", "", 457, 3},
      {"a number key added twice as another type", NEW_DICT "d.Add 2, 1\nd.Add 2.0, 2\n", "",
       457, 3},
      {"remove of a missing key", NEW_DICT "d.Add \"a\", 1\nd.Remove \"b\"\n", "", 32811, 3},
      {"rename of a missing key", NEW_DICT "d.Key(\"a\") = \"b\"\n", "", 32811, 2},
      {"rename onto a taken key", NEW_DICT "d.Add \"a\", 1\nd.Add \"b\", 2\nd.Key(\"a\") = \"b\"\n",
       "", 457, 4},
      {"compare mode once items exist", NEW_DICT "d.Add \"a\", 1\nd.CompareMode = 1\n", "", 5, 3},
      {"a negative compare mode", NEW_DICT "d.CompareMode = -1\n", "", 5, 2},
      {"an array is no key", NEW_DICT "d.Add Array(1), 1\n", "", 5, 2},
      {"add without an item", NEW_DICT "d.Add \"a\"\n", "", 450, 2},
      {"errors can be caught", NEW_DICT
       "On Error Resume Next\nd.Add \"a\", 1\nd.Add \"a\", 1\n"
       "WScript.Echo Err.Number, Err.Description\n",
       "457 This key is already associated with an element of this collection\n"},
  };
  RunTable(kCases);
}

}  // namespace
}  // namespace tavrix::vbs::testing
