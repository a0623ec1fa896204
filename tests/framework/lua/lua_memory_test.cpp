// The capped allocator every Lua state is made with.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <string>

#include "framework/lua/lua_budget.h"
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

// A block of the size the pointer names, from a protected call.
int MakeBlock(lua_State* L) {
  lua_newuserdata(L, *static_cast<const size_t*>(lua_touserdata(L, 1)));
  return 0;
}

// The text an entry's failed call shows: the budget's when the memory error is a refusal past
// the deadline, else the error itself.
std::string ShownError(lua_State* L) {
  const char* overrun = QV::LuaBudgetInMemoryError(L, -1);
  std::string shown = overrun != nullptr ? overrun : lua_tostring(L, -1);
  lua_pop(L, 1);
  return shown;
}

// Past the running entry's deadline no large block is made, so a loop of operations on long
// strings (each one instruction the hook cannot interrupt) stops at its next one. Whether the
// hook or the allocator notices first, the call fails with the budget's error. Small blocks still
// come, and the next entry gets large ones.
TEST(LuaMemoryTest, LargeBlocksAreRefusedPastTheDeadline) {
  using namespace std::chrono_literals;
  lua_State* L = QV::NewCappedLuaState(size_t{8} << 20);
  ASSERT_NE(L, nullptr);
  size_t large = QV::kLuaLargeBlock;
  size_t pastTheCap = size_t{16} << 20;
  void* memory = nullptr;
  const lua_Alloc allocate = lua_getallocf(L, &memory);
  {
    const QV::LuaDeadline deadline(L, 1ms);
    const auto passed = std::chrono::steady_clock::now() + 2ms;
    while (std::chrono::steady_clock::now() < passed) {
    }
    EXPECT_NE(lua_cpcall(L, &MakeBlock, &large), 0);
    EXPECT_EQ(ShownError(L), "ran over its time budget of 1 ms");
    // The allocator itself, with no hook in between.
    EXPECT_EQ(allocate(memory, nullptr, 0, large), nullptr);
    void* small = allocate(memory, nullptr, 0, 1024);
    EXPECT_NE(small, nullptr);
    allocate(memory, small, 1024, 0);
  }
  {
    const QV::LuaDeadline deadline(L, 1h);
    EXPECT_EQ(lua_cpcall(L, &MakeBlock, &large), 0);
    // A memory error of the cap is Lua's own.
    EXPECT_EQ(lua_cpcall(L, &MakeBlock, &pastTheCap), LUA_ERRMEM);
    EXPECT_EQ(ShownError(L), "not enough memory");
  }
  QV::CloseCappedLuaState(L);
}

}  // namespace
