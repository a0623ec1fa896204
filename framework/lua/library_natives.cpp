#include "framework/lua/library_natives.h"

#include <algorithm>

#include <lua.hpp>

#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_support.h"

namespace QV {
namespace {

// The most collector work one call of lua_gc does before the next look at the deadline, in the
// kilobytes of allocation it stands for.
constexpr int kStepKilobytes = 64;

// Runs the collector in bounded steps until it has ended `cycles` cycles or, when `kilobytes` is
// not negative, done the work that much allocation stands for (0: one basic step), looking at the
// deadline between two; true when the last step ended a cycle.
bool StepCollector(lua_State* L, int cycles, long kilobytes) {
  for (;;) {
    const long step = kilobytes < 0 ? kStepKilobytes : std::min<long>(kilobytes, kStepKilobytes);
    const bool ended = lua_gc(L, LUA_GCSTEP, static_cast<int>(step)) != 0;
    CheckLuaDeadline(L);
    if (ended && --cycles == 0) return true;
    if (kilobytes >= 0 && (kilobytes -= step) <= 0) return ended;
  }
}

int Clamped(lua_State* L, int what, int low, int high) {
  const int value = static_cast<int>(std::clamp<lua_Integer>(luaL_optinteger(L, 2, 0), low, high));
  lua_pushinteger(L, lua_gc(L, what, value));
  return 1;
}

int CollectGarbage(lua_State* L) {
  static const char* const kOptions[] = {"stop", "restart",  "collect",    "count",
                                         "step", "setpause", "setstepmul", nullptr};
  switch (luaL_checkoption(L, 1, "collect", kOptions)) {
    case 0:
      lua_pushinteger(L, lua_gc(L, LUA_GCSTOP, 0));
      return 1;
    case 1:
      lua_pushinteger(L, lua_gc(L, LUA_GCRESTART, 0));
      return 1;
    case 2:
      // The cycle under way ends, then a whole one: all that was garbage at the call is freed,
      // in steps with the deadline looked at between two.
      StepCollector(L, 2, -1);
      lua_pushinteger(L, 0);
      return 1;
    case 3:
      lua_pushnumber(L, lua_gc(L, LUA_GCCOUNT, 0) + lua_gc(L, LUA_GCCOUNTB, 0) / 1024.0);
      return 1;
    case 4: {
      // A size of 0 is one basic step; a negative one, as in Lua, runs to the cycle's end.
      const lua_Integer size = luaL_optinteger(L, 2, 0);
      const long kilobytes = size < 0 ? -1 : static_cast<long>(size);
      lua_pushboolean(L, StepCollector(L, 1, kilobytes));
      return 1;
    }
    case 5:
      return Clamped(L, LUA_GCSETPAUSE, kLuaMinGCPause, kLuaMaxGCPause);
    default:
      return Clamped(L, LUA_GCSETSTEPMUL, kLuaMinGCStepMul, kLuaMaxGCStepMul);
  }
}

// table.foreach and table.foreachi: f (argument 2) is called with each entry's key and value
// until a call gives something other than nil, which is their result. `next_call` pushes f, a
// key and its value, or nothing after the last entry. The deadline is looked at per call, since
// f may be a native that runs no instruction.
template <typename NextCall>
int CallUntilAValue(lua_State* L, NextCall next_call) {
  while (next_call(L)) {
    CheckLuaDeadline(L);
    lua_call(L, 2, 1);
    if (!lua_isnil(L, -1)) return 1;
    lua_pop(L, 1);
  }
  return 0;
}

void CheckTableAndFunction(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
}

// table.foreach(t, f): the entries in the order next gives them, the key last visited in slot 3.
int ForEach(lua_State* L) {
  CheckTableAndFunction(L);
  lua_settop(L, 2);
  lua_pushnil(L);
  return CallUntilAValue(L, [](lua_State* state) {
    lua_pushvalue(state, 3);
    if (lua_next(state, 1) == 0) return false;
    lua_pushvalue(state, -2);
    lua_replace(state, 3);
    lua_pushvalue(state, 2);
    lua_insert(state, -3);
    return true;
  });
}

// table.foreachi(t, f): indices 1 to the length t has at the call, in order.
int ForEachI(lua_State* L) {
  CheckTableAndFunction(L);
  const size_t length = lua_objlen(L, 1);
  size_t index = 0;
  return CallUntilAValue(L, [&](lua_State* state) {
    if (index == length) return false;
    ++index;
    lua_pushvalue(state, 2);
    lua_pushinteger(state, static_cast<lua_Integer>(index));
    lua_rawgeti(state, 1, static_cast<int>(index));
    return true;
  });
}

}  // namespace

void InstallLibraryNatives(lua_State* L) {
  lua_pushcfunction(L, &CollectGarbage);
  lua_setglobal(L, "collectgarbage");
  SetLibraryFunction(L, LUA_TABLIBNAME, "foreach", &ForEach);
  SetLibraryFunction(L, LUA_TABLIBNAME, "foreachi", &ForEachI);
  lua_getglobal(L, LUA_STRLIBNAME);
  lua_getfield(L, -1, "gmatch");
  lua_setfield(L, -2, "gfind");
  lua_pop(L, 1);
}

}  // namespace QV
