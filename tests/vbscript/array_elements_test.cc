// Array elements read and written in place: elements inside numeric
// expressions, as index values and as assignment targets, with the cases
// where the in-place path must give way to the general rules (values that
// are not numbers, indexes that are not Integer or Long, arrays another
// variable shares, arrays the assigned value changes, objects that look
// like arrays).
#include <gtest/gtest.h>

#include "vbscript/script_fixture.h"

namespace tavrix::vbs::testing {
namespace {

TEST(VbsArrayElements, ReadInExpressions) {
  // Elements read inside expressions follow the ordinary rules for the value they hold. Two
  // Integer elements 32767 + 1 give 32768 as a Long. Empty counts as 0, the text "4" plus 1 gives
  // 5, and Null stays Null. Non-integer indexes round: 1.6 picks element 2, and a(2.5) + 0 gives
  // 5, so 2.5 also lands on index 2.
  static const Case kCases[] = {
      {"numbers of each type", "Dim a(2)\na(0) = 3 : a(1) = 70000 : a(2) = 0.5\n"
                               "x = a(0) * a(1) + a(2)\nWScript.Echo x, TypeName(x)",
       "210000.5 Double\n"},
      {"Integer overflow promotes", "Dim a(1)\na(0) = 32767 : a(1) = 1\nx = a(0) + a(1)\n"
                                    "WScript.Echo x, TypeName(x)",
       "32768 Long\n"},
      {"Empty, text and Null elements", "Dim a(2)\na(1) = \"4\" : a(2) = Null\n"
                                        "WScript.Echo a(0) + 1, a(1) + 1, IsNull(a(2) + 1)",
       "1 5 True\n"},
      {"two dimensions, column and row", "Dim m(2, 3)\nFor i = 0 To 2 : For j = 0 To 3\n"
                                         "m(i, j) = i * 10 + j\nNext : Next\n"
                                         "WScript.Echo m(2, 1) - m(1, 2), m(0, 3) + m(2, 0)",
       "9 23\n"},
      {"an element as an index", "Dim a(3), b(1)\na(2) = 7 : b(1) = 2\nWScript.Echo a(b(1)) + 0, "
                                 "a(b(0)) + 1",
       "7 1\n"},
      {"Double and text indexes round", "Dim a(3)\na(2) = 5\ni = 1.6 : t = \"2\"\n"
                                        "WScript.Echo a(i) + 1, a(t) * 2, a(2.5) + 0",
       "6 10 5\n"},
      {"comparison in a condition", "Dim a(1)\na(1) = 9\nIf a(1) > 8 And a(0) = 0 Then "
                                    "WScript.Echo \"yes\"",
       "yes\n"},
      {"Boolean elements as conditions", "Dim f(2)\nf(1) = True : f(2) = False\n"
                                         "For i = 0 To 2 : If f(i) Then WScript.Echo i\nNext",
       "1\n"},
      {"out of range inside arithmetic", "Dim a(2)\nx = 1\nx = x + a(3) * 2", "", kErrSubscript,
       3},
      {"negative index", "Dim a(2)\ni = -1\nx = a(i) + 1", "", kErrSubscript, 3},
      {"too few indexes", "Dim m(1, 1)\nx = m(1) + 1", "", kErrSubscript, 2},
      {"too many indexes", "Dim a(1)\nx = a(0, 0) + 1", "", kErrSubscript, 2},
      {"Null index", "Dim a(1)\nx = a(Null) + 1", "", kErrInvalidNull, 2},
      {"a number indexed", "x = 5\ny = x(0) + 1", "", kErrTypeMismatch, 2},
      {"an element of a procedure's array", "Function Sum(n)\nDim v()\nReDim v(n)\n"
                                            "For i = 0 To n : v(i) = i : Next\n"
                                            "For i = 0 To n : Sum = Sum + v(i) : Next\n"
                                            "End Function\nWScript.Echo Sum(100)",
       "5050\n"},
  };
  // An a(Null) index raises invalid use of Null, not a subscript error. Indexing the number x
  // raises a type mismatch, because x is not an array.
  RunTable(kCases);
}

TEST(VbsArrayElements, WriteInPlace) {
  // In the terminate row the expected "end 1 2" shows Class_Terminate reading a(0) as 2. The new
  // value is already stored when the replaced object ends. The nested-index row reads a(a(0)) as
  // a(2) before writing, so Empty + 1 stores 1.
  static const Case kCases[] = {
      {"a shared array is copied before the write",
       "Dim a(1)\na(0) = 1\nb = a\na(0) = a(0) + 1\nb(1) = 5\n"
       "WScript.Echo a(0), b(0), IsEmpty(a(1)), b(1)",
       "2 1 True 5\n"},
      {"an element passed to a ByRef parameter is written back",
       "Sub Bump(x) : x = x + 1 : End Sub\nDim a(0)\na(0) = 1\nBump a(0)\nWScript.Echo a(0)",
       "2\n"},
      {"the value may ReDim the array first",
       "Dim a()\nReDim a(1)\nFunction Grow() : ReDim a(5) : Grow = 9 : End Function\n"
       "a(4) = Grow()\nWScript.Echo UBound(a), a(4)",
       "5 9\n"},
      {"the value may shrink the array under its index",
       "Dim a()\nReDim a(5)\nFunction Shrink() : ReDim a(1) : Shrink = 9 : End Function\n"
       "a(4) = Shrink()",
       "", kErrSubscript, 4},
      {"the index may be computed from the array itself",
       "Dim a(3)\na(0) = 2\na(a(0)) = a(a(0)) + 1\nWScript.Echo a(2)", "1\n"},
      {"objects as elements", "Class T : Public V : End Class\nDim a(1)\nSet a(0) = New T\n"
                              "a(0).V = 3\nSet a(1) = a(0)\nWScript.Echo a(1).V",
       "3\n"},
      {"an element overwritten ends its object",
       "Class T\nPublic N\nSub Class_Terminate : WScript.Echo \"end\", N, a(0) : End Sub\n"
       "End Class\nDim a(0)\nSet a(0) = New T\na(0).N = 1\na(0) = 2\nWScript.Echo a(0)",
       "end 1 2\n2\n"},
      {"a fixed array of two dimensions", "Dim m(1, 2)\nm(1, 2) = \"x\" : m(0, 1) = 4\n"
                                          "m(0, 1) = m(0, 1) * 2\nWScript.Echo m(1, 2), m(0, 1)",
       "x 8\n"},
      {"writing past the end", "Dim a()\nReDim a(2)\ni = 3\na(i) = 1", "", kErrSubscript, 4},
  };
  // The ByRef row expects 2, so an element passed to Bump is written back to a(0) when the
  // procedure returns.
  RunTable(kCases);
}

}  // namespace
}  // namespace tavrix::vbs::testing
