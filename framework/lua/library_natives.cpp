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

// Calls the function at 2 with the key and value on the top of the stack; true, with its result
// on the top, when that is not nil.
bool CallWithEntry(lua_State* L) {
  lua_pushvalue(L, 2);
  lua_pushvalue(L, -3);
  lua_pushvalue(L, -3);
  lua_call(L, 2, 1);
  if (!lua_isnil(L, -1)) return true;
  lua_pop(L, 1);
  return false;
}

// table.foreach(t, f): f(key, value) for each entry until one gives a value, which is returned.
// The deadline is looked at per entry, since f may be a native that runs no instruction.
int ForEach(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  lua_pushnil(L);
  while (lua_next(L, 1) != 0) {
    CheckLuaDeadline(L);
    if (CallWithEntry(L)) return 1;
    lua_pop(L, 1);
  }
  return 0;
}

// table.foreachi(t, f): the same over 1..#t in order.
int ForEachI(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  const int length = static_cast<int>(lua_objlen(L, 1));
  for (int i = 1; i <= length; ++i) {
    CheckLuaDeadline(L);
    lua_pushinteger(L, i);
    lua_rawgeti(L, 1, i);
    if (CallWithEntry(L)) return 1;
    lua_pop(L, 2);
  }
  return 0;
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
