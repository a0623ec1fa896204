// The capped allocator every Lua state is made with.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <string>

#include "framework/lua/lua_memory.h"

namespace {

std::string RunLua(lua_State* L, const char* code) {
  if (luaL_loadstring(L, code) != 0 || lua_pcall(L, 0, 1, 0) != 0) {
    std::string error = lua_tostring(L, -1);
    lua_pop(L, 1);
    return "error: " + error;
  }
  std::string result = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
  lua_pop(L, 1);
  return result;
}

// Requests past the cap are memory errors of the one call; what they took is given back and the
// state goes on working, up to the cap again.
TEST(LuaMemoryTest, RequestsPastTheCapFailAndTheStateGoesOn) {
  constexpr size_t kCap = size_t{4} << 20;
  lua_State* L = QV::NewCappedLuaState(kCap);
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);

  const char* tooMuch[] = {
      "local s = string.rep('x', 2^31 - 1)",
      "local t = {} for i = 1, 1e7 do t[i] = i end",
      "local s = 'x' for i = 1, 40 do s = s .. s end",
  };
  for (const char* code : tooMuch) {
    EXPECT_EQ(RunLua(L, code), "error: not enough memory") << code;
    lua_gc(L, LUA_GCCOLLECT, 0);
    EXPECT_LT(QV::LuaMemoryInUse(L), kCap / 4) << code;
  }
  // Well inside the cap, all goes through.
  EXPECT_EQ(RunLua(L, "return #string.rep('y', 512 * 1024)"), "524288");
  EXPECT_EQ(RunLua(L, "local t = {} for i = 1, 1000 do t[i] = tostring(i) end return t[1000]"),
            "1000");
  QV::CloseCappedLuaState(L);
}

}  // namespace
