// Base and library functions of Lua 5.1 whose own versions could run long in one call, made again
// with bounded work: collectgarbage without the settings that make one allocation a whole
// collection, and the compatibility functions that call a function per table entry. Results and
// error texts are those of Lua 5.1's.
#pragma once

struct lua_State;

namespace QV {

// The collector's pause and step multiplier stay within these (percent), whatever a script sets:
// a multiplier of 0 makes every step a whole collection inside one instruction, a pause far above
// these lets garbage fill the state to its cap before a cycle starts.
inline constexpr int kLuaMinGCPause = 100;
inline constexpr int kLuaMaxGCPause = 1000;
// Below Lua's default the collector may fall behind a loop of large blocks until the cap.
inline constexpr int kLuaMinGCStepMul = 200;
inline constexpr int kLuaMaxGCStepMul = 1000;

// Replaces collectgarbage, table.foreach and table.foreachi, and makes string.gfind the state's
// string.gmatch (so install it after gmatch). Lua's own getn, setn, math.mod and gcinfo are
// bounded already and stay.
void InstallLibraryNatives(lua_State* L);

}  // namespace QV
