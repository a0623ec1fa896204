// Every Lua state of the system is made here, with an allocator that caps the state's memory: a
// script that asks for more (one huge string.rep, a table that grows without end) gets a Lua
// memory error instead of taking the host's memory, and the state stays usable. A single C call
// into Lua's library cannot be stopped by the time budget's hook; the cap bounds it too.
#pragma once

#include <cstddef>

struct lua_State;

namespace QV {

struct LuaWatchSlot;

// Far above what the built-in scripts and layouts use (well under a megabyte each).
inline constexpr size_t kLuaMemoryCap = size_t{64} << 20;

// A new state whose memory stays within `cap` bytes, with the same panic function as
// luaL_newstate; null when not even the state fits.
lua_State* NewCappedLuaState(size_t cap = kLuaMemoryCap);
// Closes a state made by NewCappedLuaState and frees its allocator's record.
void CloseCappedLuaState(lua_State* L);
// The bytes the state holds now.
size_t LuaMemoryInUse(lua_State* L);
// The bytes the state may still take before its cap; the most a size_t holds for a state not
// made by NewCappedLuaState.
size_t LuaMemoryRoom(lua_State* L);

// Blocks of this size and more are large: one instruction over such a string (a comparison walks
// it byte by byte) takes long enough to matter to the time budget's hook.
inline constexpr size_t kLuaLargeBlock = size_t{64} << 10;
// The bytes in the state's large blocks; 0 for a state not made by NewCappedLuaState.
size_t LuaLargeBytes(lua_State* L);
// The state's slot of the time budget's watchdog; null for a state not made by NewCappedLuaState.
LuaWatchSlot* LuaWatchSlotOf(lua_State* L);
// Names the thread of the state that runs Lua now (null: none) and gives the one named before.
// The allocator tells the budget about each new large block with that thread (LuaLargeBlockMade).
lua_State* ExchangeRunningLuaThread(lua_State* L, lua_State* running);

}  // namespace QV
