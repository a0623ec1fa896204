// How far past its time budget one line of hostile Lua holds the thread that runs it, in a MIDI
// script's state with the audio thread's 20 ms budget: the time each call takes, budget included.
// A call refused at once (a file that is not regular, a function a script does not get) shows as
// well under the budget.

#include <benchmark/benchmark.h>

#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_memory.h"
#include "framework/lua/lua_print.h"
#include "framework/lua/lua_sandbox.h"

namespace {

using namespace std::chrono_literals;

constexpr auto kBudget = 20ms;

// A regular file of 48 MB, written once, for the reads of a whole file.
const std::string& BigFile() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "mirelock-bench-48mb").string();
    std::ofstream out(p, std::ios::binary);
    const std::string line(1000, 'x');
    for (int i = 0; i < 48000; ++i) out << line;
    return p;
  }();
  return path;
}

void RunLine(benchmark::State& state, const std::string& setup, const std::string& line) {
  lua_State* L = QV::NewCappedLuaState();
  QV::OpenScriptLibraries(L);
  QV::InstallLuaPrint(L);
  lua_pushstring(L, BigFile().c_str());
  lua_setglobal(L, "big_file");
  if (luaL_dostring(L, setup.c_str()) != 0) {
    state.SkipWithError(lua_tostring(L, -1));
    QV::CloseCappedLuaState(L);
    return;
  }
  for (auto _ : state) {
    if (luaL_loadstring(L, line.c_str()) != 0) {
      state.SkipWithError(lua_tostring(L, -1));
      break;
    }
    const QV::LuaDeadline deadline(L, kBudget);
    lua_pcall(L, 0, 0, 0);
    lua_settop(L, 0);
  }
  QV::CloseCappedLuaState(L);
}

#define OVERRUN_CASE(name, setup, line)             \
  void BM_Overrun_##name(benchmark::State& state) { \
    RunLine(state, setup, line);                    \
  }                                                 \
  BENCHMARK(BM_Overrun_##name)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()

OVERRUN_CASE(XpcallHandlerLoop, "",
             "xpcall(function() while true do end end, function() while true do end end)");
OVERRUN_CASE(PcallSwallowsInLoop, "", "while true do pcall(function() while true do end end) end");
OVERRUN_CASE(UnpackHuge, "", "pcall(unpack, {}, 0, 2^31 - 1)");
OVERRUN_CASE(RepOfEmpty, "", "string.rep('', 2^31 - 1)");
OVERRUN_CASE(RepTo48MB, "", "string.rep('x', 48e6)");
OVERRUN_CASE(RepTo8MBInPieces, "", "string.rep('abcdefgh', 1e6)");
OVERRUN_CASE(Upper16MiB, "s = ('a'):rep(2^24)", "s:upper()");
OVERRUN_CASE(Reverse16MiB, "s = ('a'):rep(2^24)", "s:reverse()");
OVERRUN_CASE(Concat16MiB, "s = ('a'):rep(2^24)", "local t = s .. s");
OVERRUN_CASE(Concat8MiBInLoop, "",
             "local s = ('x'):rep(8 * 2^20) while true do local t = s .. s end");
OVERRUN_CASE(Compare8MBInLoop, "nuls = ('\\0'):rep(8e6)",
             "while true do local _ = nuls < nuls end");
OVERRUN_CASE(FormatLong, "f = ('%%'):rep(2^15)", "string.format(f)");
OVERRUN_CASE(TableConcat, "t = {} for i = 1, 2e6 do t[i] = '' end", "table.concat(t)");
OVERRUN_CASE(TableInsertFront, "t = {} for i = 1, 2e6 do t[i] = i end",
             "while true do table.insert(t, 1, 0) table.remove(t, 1) end");
OVERRUN_CASE(OsDateHugeFormat, "f = ('%c'):rep(500)", "os.date(f)");
OVERRUN_CASE(ReadAllOfBigFile, "", "io.open(big_file):read('*a')");
OVERRUN_CASE(ReadHugeCount, "", "io.open(big_file):read(1e9)");
OVERRUN_CASE(LinesOfBigFile, "", "for l in io.lines(big_file) do end");
OVERRUN_CASE(ReadDevZero, "", "pcall(function() io.open('/dev/zero'):read('*a') end)");
OVERRUN_CASE(LinesOfDevZero, "", "pcall(function() for l in io.lines('/dev/zero') do end end)");
OVERRUN_CASE(FullCollection, "t = {} for i = 1, 5e5 do t[i] = {i} end", "collectgarbage()");
OVERRUN_CASE(LoadHugeSource, "src = 'local x = 1 ' .. ('x = x + 1 '):rep(1e6)", "loadstring(src)");

}  // namespace
