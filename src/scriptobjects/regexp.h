// VBScript.RegExp: regular expressions for scripts, matched by PCRE2.
//
//   Set re = New RegExp                ' or CreateObject("VBScript.RegExp")
//   re.Pattern = "(\w+)@(\w+)"         ' the JScript dialect (regexp_pattern.h)
//   re.Global = True                   ' all matches, not only the first
//   re.IgnoreCase = True : re.Multiline = True
//   If re.Test(s) Then ...
//   For Each m In re.Execute(s)        ' Matches: Count, Item(i) (default)
//     m.Value, m.FirstIndex, m.Length  ' Value is the default; FirstIndex from 0
//     m.SubMatches(0)                  ' a group's text; Empty when it took no part
//   Next
//   t = re.Replace(s, "$2 at $1")      ' $1..$99, $& the match, $` before, $' after, $$
//
// Positions and lengths count UTF-16 code units, as Len and Mid do. After an
// empty match the search goes on one character further. A pattern PCRE2
// cannot compile gives error 5017 at Test, Execute or Replace (not when it is
// set); a match that backtracks past PCRE2's limits gives error 28 "Out of
// stack space" instead of running on. The compiled pattern is kept and made
// again only after Pattern, IgnoreCase or Multiline changed. One object is
// used by one thread at a time.
#pragma once

#include "platform/ref.h"
#include "platform/unknown.h"

namespace tavrix {

// A new RegExp: empty pattern, Global, IgnoreCase and Multiline off.
Ref<IDispatch> MakeRegExp();

}  // namespace tavrix
