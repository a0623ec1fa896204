// Lua's pattern functions (string.find, match, gmatch, gsub) on a matcher of our own that keeps
// to the running entry's time budget. A pattern such as ("a*"):rep(30) .. "b" backtracks for
// hours, and Lua's count hook cannot stop a native call, so the matcher counts its steps and
// checks the deadline (CheckLuaDeadline) as it goes. It backtracks over an explicit stack held in
// a Lua userdata rather than the C stack: a pattern of any length is matched without a depth
// limit, in memory that the state's cap bounds.
//
// Results and errors are Lua 5.1's, quirks included (a pattern ends at its first zero byte, a
// back reference to a position capture never matches, '%' at the end of a replacement adds a
// zero byte), since scripts written against the interpreter rely on them.
#pragma once

struct lua_State;

namespace QV {

int LuaStringFind(lua_State* L);
int LuaStringMatch(lua_State* L);
int LuaStringGMatch(lua_State* L);
int LuaStringGSub(lua_State* L);

}  // namespace QV
