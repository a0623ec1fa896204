// The pattern functions and table.sort of our own (the ones every script state has) against Lua's
// library functions, on the same calls: what keeping to the time budget costs.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>

#include "framework/lua/bounded_natives.h"
#include "framework/lua/lua_budget.h"

namespace {

// Each returns a function that the benchmark calls over and over.
constexpr const char* kFind =
    "local s = ('key = value; '):rep(4000) .. 'last = 42' "
    "return function() return s:find('(%a+)%s*=%s*(%d+)') end";
constexpr const char* kPlainFind =
    "local s = ('abcdefgh'):rep(8000) .. 'needle' "
    "return function() return s:find('needle', 1, true) end";
constexpr const char* kGSub =
    "local s = ('The quick brown fox jumps over the lazy dog. '):rep(200) "
    "return function() return s:gsub('(%w+)', '<%1>') end";
constexpr const char* kGMatch =
    "local s = ('12, 345, 6789, '):rep(500) "
    "return function() local n = 0 for d in s:gmatch('%d+') do n = n + #d end return n end";
// A set of classes and bytes, the common case, and a set written long, which Lua's own reads
// through at every byte it tries.
constexpr const char* kSetGSub =
    "local s = ('name_1 = value_2; '):rep(500) "
    "return function() return s:gsub('[%w_]+', '%0') end";
constexpr const char* kLongSetFind =
    "local s, P = ('b'):rep(4000) .. 'a', '[' .. ('xyz'):rep(300) .. 'a]' "
    "return function() return s:find(P) end";
constexpr const char* kSort =
    "local r = {} for i = 1, 2000 do r[i] = (i * 7919) % 2003 end "
    "return function() local t = {} for i = 1, #r do t[i] = r[i] end table.sort(t) end";
constexpr const char* kSortComparator =
    "local r = {} for i = 1, 2000 do r[i] = (i * 7919) % 2003 end "
    "return function() local t = {} for i = 1, #r do t[i] = r[i] end "
    "table.sort(t, function(a, b) return a > b end) end";

// range(0): 0 for Lua's own functions, 1 for ours.
void RunCall(benchmark::State& state, const char* setup) {
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  const bool ours = state.range(0) == 1;
  if (ours) QV::InstallBoundedNatives(L);
  state.SetLabel(ours ? "ours" : "Lua's");
  const QV::LuaDeadline deadline(L, std::chrono::hours(1));
  if (luaL_dostring(L, setup) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    lua_close(L);
    return;
  }
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    if (lua_pcall(L, 0, 0, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
  }
  lua_close(L);
}

void BM_LuaFind(benchmark::State& state) {
  RunCall(state, kFind);
}
void BM_LuaPlainFind(benchmark::State& state) {
  RunCall(state, kPlainFind);
}
void BM_LuaGSub(benchmark::State& state) {
  RunCall(state, kGSub);
}
void BM_LuaGMatch(benchmark::State& state) {
  RunCall(state, kGMatch);
}
void BM_LuaSetGSub(benchmark::State& state) {
  RunCall(state, kSetGSub);
}
void BM_LuaLongSetFind(benchmark::State& state) {
  RunCall(state, kLongSetFind);
}
void BM_LuaSort(benchmark::State& state) {
  RunCall(state, kSort);
}
void BM_LuaSortComparator(benchmark::State& state) {
  RunCall(state, kSortComparator);
}

BENCHMARK(BM_LuaFind)->Arg(0)->Arg(1);
BENCHMARK(BM_LuaPlainFind)->Arg(0)->Arg(1);
BENCHMARK(BM_LuaGSub)->Arg(0)->Arg(1);
BENCHMARK(BM_LuaGMatch)->Arg(0)->Arg(1);
BENCHMARK(BM_LuaSetGSub)->Arg(0)->Arg(1);
BENCHMARK(BM_LuaLongSetFind)->Arg(0)->Arg(1);
BENCHMARK(BM_LuaSort)->Arg(0)->Arg(1);
BENCHMARK(BM_LuaSortComparator)->Arg(0)->Arg(1);

}  // namespace
