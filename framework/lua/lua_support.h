// What every native function and every entry into a Lua state needs: Lua numbers made into
// integers safely, the firewall that keeps our C++ exceptions out of Lua, a guard that puts the
// stack back, and LuaValue in and out of the stack.
//
// Lua here is the C++ build: a Lua error is a C++ throw of Lua's own type, so it unwinds our
// frames and runs their destructors. Our own exceptions must never reach Lua, whose protected
// calls would take them for errors without a message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <lua.hpp>

#include "framework/lua/lua_value.h"

namespace QV {

// Truncates towards zero; NaN counts as 0 and values beyond the int32 range are clamped, so a
// script can never make the conversion undefined.
int32_t LuaNumberToInt32(lua_Number n);

// The body of a native function behind the exception firewall: a std::exception that leaves
// `Body` becomes a Lua error with its text. Lua's own errors pass through untouched.
template <int (*Body)(lua_State*)>
int Guarded(lua_State* L) {
  char message[256];
  try {
    return Body(L);
  } catch (const std::exception& e) {
    std::snprintf(message, sizeof message, "%s", e.what());
  }
  return luaL_error(L, "%s", message);
}

// Restores the stack top it found when it leaves scope.
class LuaStackGuard {
 public:
  explicit LuaStackGuard(lua_State* L) : L_(L), top_(lua_gettop(L)) {}
  ~LuaStackGuard() { lua_settop(L_, top_); }
  LuaStackGuard(const LuaStackGuard&) = delete;
  LuaStackGuard& operator=(const LuaStackGuard&) = delete;

 private:
  lua_State* L_;
  int top_;
};

// The error value at `index` as text; a value that is not a string is named by its type. A text
// longer than kLuaErrorTextBytes is cut there, with its length said: an error value may be as
// large as the state's memory cap, and the copy is made outside it.
inline constexpr size_t kLuaErrorTextBytes = 4096;
std::string LuaErrorText(lua_State* L, int index);

// Sets `library`.`name` (a global table such as "string") to `function`; nothing where the state
// has no such table.
void SetLibraryFunction(lua_State* L, const char* library, const char* name,
                        lua_CFunction function);

// Replaces "os.exit" with a function that raises a Lua error: a script must not end the host.
void DisableProcessExit(lua_State* L);

void PushLuaValue(lua_State* L, const LuaValue& value);
LuaValue ReadLuaValue(lua_State* L, int index);

// Calls the function below `argumentCount` arguments on the top of the stack in protected mode
// and collects `resultCount` results (LUA_MULTRET: all). The function and its arguments are
// gone afterwards, the results too; on failure `error` gets the error text.
bool ProtectedCall(lua_State* L, int argumentCount, int resultCount, std::vector<LuaValue>* results,
                   std::string* error);

}  // namespace QV
