// The native library functions whose work grows faster than their input: a pattern such as
// ("a*"):rep(22) .. "b" backtracks for minutes inside one call to string.find, a plain find of a
// long needle compares quadratically, and table.sort compares n log n times. Lua's count hook
// cannot stop a native call, so these are replaced by versions of our own that check the time
// budget of the running entry as they go (CheckLuaDeadline) and raise its error when it has
// passed (lua_pattern.h, lua_sort.h).
#pragma once

struct lua_State;

namespace QV {

// Replaces string.find, string.match, string.gmatch, string.gsub and table.sort (the libraries
// must be open). Same results and errors as Lua 5.1's, except that a pattern of any length is
// matched where Lua's would overflow the C stack, and an order function that contradicts itself
// raises "invalid order function for sorting" wherever table.sort notices it.
void InstallBoundedNatives(lua_State* L);

}  // namespace QV
