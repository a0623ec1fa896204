#include "framework/lua/bounded_natives.h"

#include <lua.hpp>

#include "framework/lua/lua_pattern.h"
#include "framework/lua/lua_sort.h"

namespace QV {
namespace {

void Replace(lua_State* L, const char* library, const char* name, lua_CFunction function) {
  lua_getglobal(L, library);
  lua_pushcfunction(L, function);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

}  // namespace

void InstallBoundedNatives(lua_State* L) {
  Replace(L, LUA_STRLIBNAME, "find", &LuaStringFind);
  Replace(L, LUA_STRLIBNAME, "match", &LuaStringMatch);
  Replace(L, LUA_STRLIBNAME, "gmatch", &LuaStringGMatch);
  Replace(L, LUA_STRLIBNAME, "gsub", &LuaStringGSub);
  Replace(L, LUA_TABLIBNAME, "sort", &LuaTableSort);
}

}  // namespace QV
