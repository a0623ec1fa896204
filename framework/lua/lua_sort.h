// table.sort on a sort of our own that keeps to the running entry's time budget: it counts the
// work of its comparisons and checks the deadline (CheckLuaDeadline) as it goes, since a script's
// comparator, or Lua's own comparison of long strings, can make each one slow and Lua's count
// hook cannot stop a native call.
//
// An introsort: quicksort with a median of three, heapsort where a range splits badly too often,
// so a hostile order costs n log n comparisons at most. It works in place on the table (raw reads
// and writes of 1..#t, as Lua's does) and is not stable. A comparator that says a value is less
// than the pivot it is being compared to, or than the smallest value, raises "invalid order
// function for sorting"; no value from outside 1..#t is ever passed to it.
#pragma once

struct lua_State;

namespace QV {

int LuaTableSort(lua_State* L);

}  // namespace QV
