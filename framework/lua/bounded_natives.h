// The native library functions whose work grows faster than their input: a pattern such as
// ("a*"):rep(22) .. "b" backtracks for minutes inside one call to string.find, a plain find of a
// long needle compares quadratically, and table.sort compares n log n times. Lua's count hook
// cannot stop a native call, so these are replaced by versions that check the time budget of
// the running entry as they go (CheckLuaDeadline) and raise its error when it has passed.
#pragma once

struct lua_State;

namespace QV {

// Replaces string.find, string.match, string.gmatch, string.gsub and table.sort (the libraries
// must be open). Same results and errors as Lua 5.1's, except that a pattern nested deeper than
// 200 items raises "pattern too complex" rather than overflowing the C stack.
void InstallBoundedNatives(lua_State* L);

}  // namespace QV
