// Scripting.Dictionary: keys and their items, in the order they were added.
//
//   Set d = CreateObject("Scripting.Dictionary")
//   d.Add "pump", 3           ' 457 when the key is there already
//   d("valve") = 5            ' Item put: replaces, or adds a missing key
//   x = d("other")            ' Item get: a missing key is ADDED with Empty
//   d.Key("pump") = "motor"   ' renames; 32811 for a missing key, 457 for a taken one
//   d.Exists(k), d.Remove k (32811 when missing), d.RemoveAll, d.Count
//   d.Keys, d.Items           ' arrays (lower bound 0) in insertion order
//   For Each k In d           ' the keys, in insertion order
//   d.CompareMode = 1         ' 0 binary, 1 (or more) text; 5 once items exist
//
// Keys: a text, a number of any type, a date, a Boolean, Empty, Null or an
// object. Numbers compare by value whatever their type (1, 1.0 and CByte(1)
// are one key; True is -1, a date its day number); a text never equals a
// number ("1" and 1 are two keys); objects compare by identity. Under text
// comparison, texts equal without regard to case are one key, and the key
// keeps the spelling it was added with. An array is no key (error 5).
//
// Add, Exists and Item take constant time on average (a hash table beside
// the insertion order). One object is used by one thread at a time, as any
// script object.
#pragma once

#include "platform/ref.h"
#include "platform/unknown.h"

namespace tavrix {

// A new, empty dictionary with binary comparison.
Ref<IDispatch> MakeDictionary();

}  // namespace tavrix
