/*
 * Moves values between Lua and the host and runs protected calls. ReadLuaValue and PushLuaValue
 * convert one stack slot to or from a LuaValue. ProtectedCall runs a function pushed with its
 * arguments, collects its results as LuaValues and turns a failure into text through LuaErrorText.
 * SetLibraryFunction replaces one field of a global library table, as DisableProcessExit does for
 * os.exit.
 */
#include "framework/lua/lua_support.h"

#include <cmath>
#include <limits>

#include "framework/audio_thread_output.h"
#include "framework/lua/lua_budget.h"

namespace QV {

int32_t LuaNumberToInt32(lua_Number n) {
  // NaN is the only value unequal to itself and gives 0; values past the int32 range clamp, so 3e9
  // gives 2147483647, and others truncate toward zero, so -2.7 gives -2.
  if (!(n == n)) return 0;
  constexpr lua_Number kLowest = std::numeric_limits<int32_t>::min();
  constexpr lua_Number kHighest = std::numeric_limits<int32_t>::max();
  if (n <= kLowest) return std::numeric_limits<int32_t>::min();
  if (n >= kHighest) return std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(n);
}

std::string LuaErrorText(lua_State* L, int index) {
  // When LuaBudgetInMemoryError gives a text for this value, that text is the whole message;
  // otherwise a string is cut to kLuaErrorTextBytes with a note of its length.
  if (const char* overrun = LuaBudgetInMemoryError(L, index)) return overrun;
  size_t length = 0;
  if (lua_type(L, index) == LUA_TSTRING) {
    const char* start = lua_tolstring(L, index, &length);
    const std::string_view text(start, length);
    const LengthSaidCut cut = CutSayingLength(text, kLuaErrorTextBytes);
    return std::string(text.substr(0, cut.keep)).append(cut.Note());
  }
  return std::string("(error object is a ") + luaL_typename(L, index) + " value)";
}

namespace {

int RefuseExit(lua_State* L) {
  return luaL_error(L, "os.exit is not available to scripts: it would end the host");
}

}  // namespace

void SetLibraryFunction(lua_State* L, const char* library, const char* name,
                        lua_CFunction function) {
  lua_getglobal(L, library);
  // A missing library leaves nothing set; the pop removes whatever was fetched either way.
  if (lua_istable(L, -1)) {
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 1);
}

void DisableProcessExit(lua_State* L) {
  SetLibraryFunction(L, "os", "exit", &RefuseExit);
}

void PushLuaValue(lua_State* L, const LuaValue& value) {
  switch (value.type) {
    case LuaValue::Type::kBoolean:
      lua_pushboolean(L, value.boolean ? 1 : 0);
      break;
    case LuaValue::Type::kNumber:
      lua_pushnumber(L, value.number);
      break;
    case LuaValue::Type::kString:
      lua_pushlstring(L, value.text.data(), value.text.size());
      break;
    case LuaValue::Type::kNil:
    case LuaValue::Type::kOther:
      lua_pushnil(L);
      break;
  }
}

LuaValue ReadLuaValue(lua_State* L, int index) {
  switch (lua_type(L, index)) {
    case LUA_TNIL:
    case LUA_TNONE:
      return LuaValue::Nil();
    case LUA_TBOOLEAN:
      return LuaValue::Boolean(lua_toboolean(L, index) != 0);
    case LUA_TNUMBER:
      return LuaValue::Number(lua_tonumber(L, index));
    case LUA_TSTRING: {
      size_t length = 0;
      const char* text = lua_tolstring(L, index, &length);
      LuaValue v = LuaValue::String(std::string(text, length));
      // A numeric string keeps both forms: "42" gives text "42", numeric true and number 42.
      if (lua_isnumber(L, index)) {
        v.numeric = true;
        v.number = lua_tonumber(L, index);
      }
      return v;
    }
    default: {
      LuaValue v;
      v.type = LuaValue::Type::kOther;
      v.text = luaL_typename(L, index);
      return v;
    }
  }
}

bool ProtectedCall(lua_State* L, int argumentCount, int resultCount, std::vector<LuaValue>* results,
                   std::string* error) {
  // With top 5 and two arguments, base is 2, the slot below the function; every path resets the
  // stack to it.
  const int base = lua_gettop(L) - argumentCount - 1;
  // Room for the results a caller asked for; Lua checks only what the callee itself needs.
  if (resultCount > 0 && !lua_checkstack(L, resultCount)) {
    lua_settop(L, base);
    if (error != nullptr) *error = "too many results for the Lua stack";
    return false;
  }
  if (lua_pcall(L, argumentCount, resultCount, 0) != 0) {
    if (error != nullptr) *error = LuaErrorText(L, -1);
    lua_settop(L, base);
    return false;
  }
  if (results != nullptr) {
    results->clear();
    const int top = lua_gettop(L);
    // Results are read from base + 1 to the top, so LUA_MULTRET collects all of them.
    for (int i = base + 1; i <= top; ++i) results->push_back(ReadLuaValue(L, i));
  }
  lua_settop(L, base);
  return true;
}

}  // namespace QV
