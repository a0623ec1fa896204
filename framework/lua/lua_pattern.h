// Lua's pattern functions (string.find, match, gmatch, gsub) on a matcher of our own that keeps
// to the running entry's time budget. A pattern is compiled once into a list of items, each
// single-byte class a 256-bit set, so a matching step costs the same however long the set was
// written and the pattern's text is not read again while matching. A pattern such as
// ("a*"):rep(30) .. "b" backtracks for hours and Lua's count hook cannot stop a native call, so
// compiling and matching count their work and check the deadline (CheckLuaDeadline) as they go.
// Choices to come back to are kept on an explicit stack in a Lua userdata rather than on the C
// stack: a pattern of any length is matched without a depth limit, in memory that the state's cap
// bounds.
//
// Results and errors are Lua 5.1's, quirks included (a pattern ends at its first zero byte, a
// fault in a pattern is raised only when a match reaches it, a back reference to a position
// capture never matches, '%' at the end of a replacement adds a zero byte), since scripts written
// against the interpreter rely on them.
#pragma once

struct lua_State;

namespace QV {

int LuaStringFind(lua_State* L);
int LuaStringMatch(lua_State* L);
int LuaStringGMatch(lua_State* L);
int LuaStringGSub(lua_State* L);

}  // namespace QV
