// What the time budget costs a script: one entry (the deadline armed for the watchdog, the hook
// set, both undone) around a short MIDI handler, and the hook's looks at the clock in a long
// stretch of Lua, each against the same work with no budget at all.
#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>

#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_memory.h"

namespace {

// A handler of the usual kind: a few table reads and writes, arithmetic, a call.
constexpr const char* kHandler =
    "local notes, held = {}, 0 "
    "local function scale(v) return v * 0.5 + 1 end "
    "return function(ch, note, vel) "
    "  notes[note] = scale(vel) held = held + 1 "
    "  if held > 64 then notes = {} held = 0 end "
    "  return notes[note] end";
// A long stretch of the same, for the hook's own cost.
constexpr const char* kLoop =
    "local function scale(v) return v * 0.5 + 1 end "
    "return function() local t, s = {}, 0 "
    "  for i = 1, 20000 do t[i % 64] = scale(i) s = s + t[i % 64] end return s end";

// range(0): 0 with no budget, 1 with each call an entry under its own deadline (one far off, so
// that a busy machine never ends a call).
void RunCalls(benchmark::State& state, const char* code, int arguments) {
  lua_State* L = QV::NewCappedLuaState();
  luaL_openlibs(L);
  const bool budget = state.range(0) == 1;
  state.SetLabel(budget ? "budget" : "none");
  if (luaL_dostring(L, code) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    QV::CloseCappedLuaState(L);
    return;
  }
  for (auto _ : state) {
    lua_pushvalue(L, -1);
    for (int i = 0; i < arguments; ++i) lua_pushinteger(L, 60 + i);
    if (budget) {
      const QV::LuaDeadline deadline(L, std::chrono::hours(1));
      if (lua_pcall(L, arguments, 0, 0) != 0) state.SkipWithError(lua_tostring(L, -1));
    } else if (lua_pcall(L, arguments, 0, 0) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
    }
  }
  QV::CloseCappedLuaState(L);
}

void BM_LuaHandlerEntry(benchmark::State& state) {
  RunCalls(state, kHandler, 3);
}
void BM_LuaHookedLoop(benchmark::State& state) {
  RunCalls(state, kLoop, 0);
}

BENCHMARK(BM_LuaHandlerEntry)->Arg(0)->Arg(1);
BENCHMARK(BM_LuaHookedLoop)->Arg(0)->Arg(1);

}  // namespace
