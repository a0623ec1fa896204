// Every Lua state of the system is made here, with an allocator that caps the state's memory: a
// script that asks for more (one huge string.rep, a table that grows without end) gets a Lua
// memory error instead of taking the host's memory, and the state stays usable. A single C call
// into Lua's library cannot be stopped by the time budget's hook; the cap bounds it too.
#pragma once

#include <cstddef>

struct lua_State;

namespace QV {

// Far above what the built-in scripts and layouts use (well under a megabyte each).
inline constexpr size_t kLuaMemoryCap = size_t{64} << 20;

// A new state whose memory stays within `cap` bytes, with the same panic function as
// luaL_newstate; null when not even the state fits.
lua_State* NewCappedLuaState(size_t cap = kLuaMemoryCap);
// Closes a state made by NewCappedLuaState and frees its allocator's record.
void CloseCappedLuaState(lua_State* L);
// The bytes the state holds now.
size_t LuaMemoryInUse(lua_State* L);

}  // namespace QV
