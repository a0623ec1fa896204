// The library functions whose work grows with their arguments, in versions that cannot hold a
// thread past the time budget: those that walk a string or a table check the deadline of the
// running entry as they go (CheckLuaDeadline), those whose results land on the stack refuse more
// than the stack takes, and those that format refuse a format longer than any real one. Same
// results and errors as Lua 5.1's own within those bounds.
#pragma once

struct lua_State;

namespace QV {

// Replaces unpack, string.rep, string.upper, string.lower, string.reverse, string.format,
// table.concat, table.insert and table.remove, and os.date where the state has os (the
// libraries must be open).
void InstallSizedNatives(lua_State* L);

// The longest format string.format and os.date accept.
inline constexpr unsigned kMaxFormatLength = 64 * 1024;
inline constexpr unsigned kMaxDateFormatLength = 1024;

}  // namespace QV
