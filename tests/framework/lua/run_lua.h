// Runs a chunk in a test's Lua state under a time budget and shows what came back as one text.
#pragma once

#include <lua.hpp>

#include <chrono>
#include <string>

#include "framework/lua/lua_budget.h"

namespace luatest {

enum class Shown {
  kTypeNames,  // strings and numbers as text, every other value as its type's name
  kTostring,   // every value through the state's tostring
};

// Every result followed by '|', or "error: " and the error's text, or the load error's text.
inline std::string RunLua(lua_State* L, const std::string& code, std::chrono::milliseconds budget,
                          Shown shown) {
  const int base = lua_gettop(L);
  if (luaL_loadstring(L, code.c_str()) != 0) {
    std::string error = lua_tostring(L, -1);
    lua_settop(L, base);
    return error;
  }
  int status = 0;
  {
    // Only the chunk runs under the deadline: the tostring calls below are unprotected, and a
    // native that returned past the deadline would make the first of them raise.
    const QV::LuaDeadline deadline(L, budget);
    status = lua_pcall(L, 0, LUA_MULTRET, 0);
  }
  std::string out;
  if (status != 0) {
    // The memory error of a block refused past the deadline shows as the budget's, as scripts'
    // diagnostics show it.
    const char* overrun = QV::LuaBudgetInMemoryError(L, -1);
    out = std::string("error: ") + (overrun != nullptr    ? overrun
                                    : lua_isstring(L, -1) ? lua_tostring(L, -1)
                                                          : "?");
  } else {
    for (int i = base + 1; i <= lua_gettop(L); ++i) {
      if (shown == Shown::kTostring) {
        lua_getglobal(L, "tostring");
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        out += lua_tostring(L, -1);
        lua_pop(L, 1);
      } else {
        out += lua_type(L, i) == LUA_TSTRING || lua_isnumber(L, i) ? lua_tostring(L, i)
                                                                   : luaL_typename(L, i);
      }
      out += "|";
    }
  }
  lua_settop(L, base);
  return out;
}

}  // namespace luatest
