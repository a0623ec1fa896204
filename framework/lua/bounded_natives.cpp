/*
 * Replaces the string library's find, match, gmatch and gsub and the table library's sort with the
 * bounded versions, so scripts that call those names get the deadline-checking ones.
 */
#include "framework/lua/bounded_natives.h"

#include <lua.hpp>

#include "framework/lua/lua_pattern.h"
#include "framework/lua/lua_sort.h"
#include "framework/lua/lua_support.h"

namespace QV {

void InstallBoundedNatives(lua_State* L) {
  SetLibraryFunction(L, LUA_STRLIBNAME, "find", &LuaStringFind);
  SetLibraryFunction(L, LUA_STRLIBNAME, "match", &LuaStringMatch);
  SetLibraryFunction(L, LUA_STRLIBNAME, "gmatch", &LuaStringGMatch);
  SetLibraryFunction(L, LUA_STRLIBNAME, "gsub", &LuaStringGSub);
  SetLibraryFunction(L, LUA_TABLIBNAME, "sort", &LuaTableSort);
}

}  // namespace QV
