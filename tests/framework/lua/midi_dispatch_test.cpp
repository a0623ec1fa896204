// Host MIDI through the render road into the module's hooks, the Lua handler lists and
// MIDI-learn routing: tables of MIDI sequences and the calls they make.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <string>
#include <vector>

#include "script_module.h"
#include "support/lua_budget_routes.h"

namespace {

using scripttest::Eval;
using scripttest::RenderMIDI;
using scripttest::ScriptEffect;
using scripttest::ScriptModule;
using scripttest::UserScripts;

// "hostlog"(...): the arguments, joined by blanks, onto the module's log, between the hooks'
// own lines.
int HostLog(lua_State* L) {
  auto* module = static_cast<ScriptModule*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::string line;
  for (int i = 1; i <= lua_gettop(L); ++i) {
    if (i > 1) line += ' ';
    line += luaL_checkstring(L, i);
  }
  module->log.push_back(line);
  return 0;
}

void InstallHostLog(ScriptModule& module) {
  QV::LuaMIDIHelper& lua = module.LuaMIDI();
  std::lock_guard lock(lua.LuaLock());
  lua_State* L = lua.GetLuaState();
  lua_pushlightuserdata(L, &module);
  lua_pushcclosure(L, HostLog, 1);
  lua_setglobal(L, "hostlog");
}

constexpr const char* kEveryHandler = R"(
  local function rec(tag) return function(...) hostlog(tag, ...) end end
  requestAllNoteOn(rec('on*'))
  requestNoteOn(60, rec('on60'))
  requestAllNoteOff(rec('off*'))
  requestNoteOff(60, rec('off60'))
  requestAllCC(rec('cc*'))
  requestCC(7, rec('cc7'))
  requestAllNRPN(rec('nrpn*'))
  requestNRPN(130, rec('nrpn130'))
  requestAllProgramChange(rec('pc*'))
  requestProgramChange(5, rec('pc5'))
  requestAllPolyPressure(rec('pp*'))
  requestPolyPressure(60, rec('pp60'))
  requestPitchWheel(rec('pw'))
  requestChannelPressure(rec('cp'))
  requestNoteOn(200, rec('on200'))  -- accepted, never reached by MIDI
)";

class MidiDispatchTest : public ::testing::Test {
 protected:
  std::unique_ptr<host::HostInstance> Create(const char* script) {
    auto instance = effect_.Create();
    ScriptModule& module = ScriptEffect::Module(*instance);
    InstallHostLog(module);
    EXPECT_EQ(Eval(module.LuaMIDI(), script), "");
    return instance;
  }

  UserScripts scripts_;
  ScriptEffect effect_;
};

TEST_F(MidiDispatchTest, EachMessageReachesTheHookThenTheCatchAllThenTheNumbersList) {
  const struct {
    const char* what;
    std::vector<std::vector<uint8_t>> midi;
    std::vector<std::string> calls;
  } cases[] = {
      {"note on", {{0x90, 60, 100}}, {"hook on 0 60 100", "on* 1 60 100", "on60 1 60 100"}},
      {"note on of another note", {{0x9F, 61, 1}}, {"hook on 15 61 1", "on* 16 61 1"}},
      {"velocity 0 is a note off",
       {{0x91, 60, 0}},
       {"hook off 1 60 0", "off* 2 60 0", "off60 2 60 0"}},
      {"note off", {{0x80, 60, 64}}, {"hook off 0 60 64", "off* 1 60 64", "off60 1 60 64"}},
      {"NRPN from 99, 98, 6 and 38",
       {{0xB0, 99, 1}, {0xB0, 98, 2}, {0xB0, 6, 3}, {0xB0, 38, 4}},
       {"hook cc 0 99 1", "cc* 1 99 1", "hook cc 0 98 2", "cc* 1 98 2", "hook cc 0 6 3",
        "nrpn* 1 130 384", "nrpn130 1 130 384", "cc* 1 6 3", "hook cc 0 38 4", "nrpn* 1 130 388",
        "nrpn130 1 130 388", "cc* 1 38 4"}},
      {"data entry before any number",
       {{0xB0, 6, 3}},
       {"hook cc 0 6 3", "nrpn* 1 0 384", "cc* 1 6 3"}},
      {"a number selected on one channel applies on another",
       {{0xB0, 99, 1}, {0xB0, 98, 2}, {0xB1, 38, 5}},
       {"hook cc 0 99 1", "cc* 1 99 1", "hook cc 0 98 2", "cc* 1 98 2", "hook cc 1 38 5",
        "nrpn* 2 130 5", "nrpn130 2 130 5", "cc* 2 38 5"}},
      {"controller", {{0xB3, 7, 100}}, {"hook cc 3 7 100", "cc* 4 7 100", "cc7 4 7 100"}},
      {"program change", {{0xC0, 5}, {0xC1, 6}}, {"pc* 1 5", "pc5 1 5", "pc* 2 6"}},
      {"poly pressure", {{0xA0, 60, 33}}, {"pp* 1 60 33", "pp60 1 60 33"}},
      {"pitch wheel centre", {{0xE0, 0, 64}}, {"hook pw 0 0 64", "pw 1 8192"}},
      {"pitch wheel top", {{0xE5, 127, 127}}, {"hook pw 5 127 127", "pw 6 16383"}},
      {"pitch wheel bottom", {{0xE0, 0, 0}}, {"hook pw 0 0 0", "pw 1 0"}},
      {"channel pressure", {{0xD2, 90}}, {"cp 3 90"}},
      {"SysEx reaches nobody", {{0xF0, 1, 2, 0xF7}}, {}},
  };
  for (const auto& c : cases) {
    auto instance = Create(kEveryHandler);  // each case from a fresh NRPN state
    ScriptModule& module = ScriptEffect::Module(*instance);
    RenderMIDI(*instance, c.midi);
    EXPECT_EQ(module.log, c.calls) << c.what;
    EXPECT_EQ(scripttest::StackTop(module.LuaMIDI()), 0) << c.what;
  }
}

TEST_F(MidiDispatchTest, AFunctionRegisteredTwiceIsCalledTwice) {
  auto instance = Create(R"(
    local function f(channel, note) hostlog('f', note) end
    requestNoteOn(64, f)
    requestNoteOn(64, f)
    requestAllNoteOn(f)
  )");
  RenderMIDI(*instance, {{0x90, 64, 1}});
  EXPECT_EQ(ScriptEffect::Module(*instance).log,
            (std::vector<std::string>{"hook on 0 64 1", "f 64", "f 64", "f 64"}));
}

TEST_F(MidiDispatchTest, HandlersRegisteredDuringADispatchRunFromTheNextMessage) {
  // Each call adds two more handlers to the list being walked.
  auto instance = Create(R"(
    local function grow(channel, note)
      hostlog('grow', note)
      requestAllNoteOn(grow)
      requestAllNoteOn(grow)
    end
    requestAllNoteOn(grow)
  )");
  ScriptModule& module = ScriptEffect::Module(*instance);
  RenderMIDI(*instance, {{0x90, 1, 1}});
  EXPECT_EQ(module.log, (std::vector<std::string>{"hook on 0 1 1", "grow 1"}));
  module.log.clear();
  RenderMIDI(*instance, {{0x90, 2, 1}});
  EXPECT_EQ(module.log, (std::vector<std::string>{"hook on 0 2 1", "grow 2", "grow 2", "grow 2"}));
}

// Each failing handler, one that never returns included, costs one line; the others still run,
// those after one that spent the block's budget in the next block.
TEST_F(MidiDispatchTest, AHandlerErrorIsReportedAndStopsNeitherLaterHandlersNorRouting) {
  const scripttest::ScopedLuaBudget budget(std::chrono::milliseconds(20));
  scripttest::OutputRecorder output;
  auto instance = Create(R"(
    requestAllCC(function() error('first fails') end)
    requestAllCC(function(channel, cc, value) hostlog('second', value, getParameter('Level')) end)
    requestCC(7, function() error({}) end)
    requestCC(7, function() while true do end end)
    requestCC(7, function(channel, cc, value) hostlog('third', value) end)
  )");
  ScriptModule& module = ScriptEffect::Module(*instance);
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::ClearMappings();
    InstanceRegistry::AddMapping({&module, 0, kMidiMappingCC, 7}, {&module, 1}, -5, 5, 0);
  }
  RenderMIDI(*instance, {{0xB0, 7, 127}});
  // The handlers saw the value before routing set it.
  EXPECT_EQ(module.log, (std::vector<std::string>{"hook cc 0 7 127", "second 127 0"}));
  EXPECT_EQ(module.GetParameterValue(1), 5.0f);
  RenderMIDI(*instance, {});
  EXPECT_EQ(module.log, (std::vector<std::string>{"hook cc 0 7 127", "second 127 0", "third 127"}));
  EXPECT_EQ(scripttest::StackTop(module.LuaMIDI()), 0);
  EXPECT_EQ(output.ScriptText(),
            "@@@ error in MIDI handler: test:2: first fails\n"
            "@@@ error in MIDI handler: (error object is a table value)\n"
            "@@@ error in MIDI handler: test:5: ran over its time budget of 20 ms\n");
  std::lock_guard lock(InstanceRegistry::Mutex());
  InstanceRegistry::ClearMappings();
}

TEST_F(MidiDispatchTest, RegistrationsCheckTheirArguments) {
  auto instance = Create("");
  QV::LuaMIDIHelper& lua = ScriptEffect::Module(*instance).LuaMIDI();
  const struct {
    const char* code;
    const char* error;
  } cases[] = {
      {"requestAllNoteOn(1)", "test:1: first argument to requestAllNoteOn() is not a function"},
      {"requestAllNoteOff()", "test:1: first argument to requestAllNoteOff() is not a function"},
      {"requestAllCC('f')", "test:1: first argument to requestAllCC() is not a function"},
      {"requestAllNRPN({})", "test:1: first argument to requestAllNRPN() is not a function"},
      {"requestAllProgramChange(nil)",
       "test:1: first argument to requestAllProgramChange() is not a function"},
      {"requestAllPolyPressure(true)",
       "test:1: first argument to requestAllPolyPressure() is not a function"},
      {"requestNoteOn(1, 2)", "test:1: second argument to requestNoteOn() is not a function"},
      {"requestNoteOff(1)", "test:1: second argument to requestNoteOff() is not a function"},
      {"requestCC(7, 'f')", "test:1: second argument to requestCC() is not a function"},
      {"requestNRPN(1, {})", "test:1: second argument to requestNRPN() is not a function"},
      {"requestProgramChange(1)",
       "test:1: second argument to requestProgramChange() is not a function"},
      {"requestPolyPressure(1)",
       "test:1: second argument to requestPolyPressure() is not a function"},
      {"requestNoteOn(print)",
       "test:1: bad argument #1 to 'requestNoteOn' (number expected, got function)"},
      {"requestPitchWheel(1)", "test:1: first argument to requestPitchWheel() is not a function"},
      {"requestChannelPressure()",
       "test:1: first argument to requestChannelPressure() is not a function"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(lua, c.code), std::string("error: ") + c.error);
  EXPECT_EQ(Eval(lua, "requestNoteOn('60', print) requestCC(-5, print)"), "");
}

TEST_F(MidiDispatchTest, InjectedNotesReachHandlersWithoutRouting) {
  auto instance = Create(R"(
    requestAllNoteOn(function(...) hostlog('on', ...) end)
    requestAllNoteOff(function(...) hostlog('off', ...) end)
  )");
  ScriptModule& module = ScriptEffect::Module(*instance);
  module.LuaMIDI().NoteOn(1, 60, 0);  // as "/startNote" does, velocity 0 included
  module.LuaMIDI().NoteOff(1, 60, 127);
  EXPECT_EQ(module.log, (std::vector<std::string>{"hook on 1 60 0", "on 2 60 0",
                                                  "hook off 1 60 127", "off 2 60 127"}));
}

// Hostile handlers on the audio thread, each once per note: a removed hook, long native calls,
// loops of native calls, instructions over long strings, finalisers attached to our userdata,
// process control. Each ends with an
// error; none holds the render past its 20 ms budget by more than the margin of a loaded machine,
// and none makes closing the instance (which runs the state's finalisers) slow.
TEST_F(MidiDispatchTest, HostileHandlersCannotHoldTheAudioThreadPastTheirBudget) {
  using namespace std::chrono_literals;
  constexpr auto kBudget = 20ms;
  const struct {
    const char* name;
    const char* body;
  } cases[] = {
      {"debug.sethook", "debug.sethook() while true do end"},
      {"pattern find", "string.find(('a'):rep(22), ('a*'):rep(22) .. 'b')"},
      {"pattern gmatch", "for m in (('a'):rep(22)):gmatch(('a*'):rep(22) .. 'b') do end"},
      {"plain find", "string.find(hay, needle, 1, true)"},
      {"find with a long set", "while true do string.find(bees, '[' .. ('a'):rep(1e6) .. ']') end"},
      {"frontier with a long set",
       "while true do string.find(bees, '%f[' .. ('a'):rep(1e6) .. ']') end"},
      {"gsub with a long set", "while true do bees:gsub('[' .. ('a'):rep(1e6) .. 'b]', '') end"},
      {"sort", "table.sort(same)"},
      {"rep in a loop", "while true do pcall(string.rep, 'a', 3e7) end"},
      {"insert in a loop", "while true do table.insert(big, 1, 0) table.remove(big, 1) end"},
      {"pcall in a loop", "while true do pcall(function() while true do end end) end"},
      {"comparing long strings", "while true do local _ = nuls < nuls end"},
      {"a long string made and compared",
       "local s = '\\0\\0\\0\\0' for i = 1, 20 do s = s .. s end "
       "while true do local _ = s < s end"},
      {"the same in a coroutine",
       "coroutine.wrap(function() local s = '\\0\\0\\0\\0' for i = 1, 20 do s = s .. s end "
       "while true do local _ = s < s end end)()"},
      {"a long number text", "while true do local _ = spaces + 0 end"},
      {"file finaliser",
       "getmetatable(io.stdout).__gc = function() while true do end end "
       "io.open('/dev/null') collectgarbage()"},
      {"timer finaliser",
       "getmetatable(requestTimedCallback(1000, print)).__gc = function() while true do end end"},
      {"newproxy", "getmetatable(newproxy(true)).__gc = function() while true do end end"},
      {"os.exit", "os.exit(3)"},
      {"os.execute", "os.execute('sleep 5')"},
      {"io.popen", "io.popen('sleep 5'):read('*a')"},
      {"xpcall handler",
       "xpcall(function() while true do end end, function() while true do end end)"},
      {"file methods' finaliser", "io.stdout.__index.__gc = function() while true do end end"},
      {"unpack", "unpack({}, 0, 2^31 - 1)"},
      {"gfind", "for m in string.gfind(('a'):rep(22), ('a*'):rep(22) .. 'b') do end"},
      {"rep of nothing", "while true do string.rep('', 2^31 - 1) end"},
      {"upper of 8 MiB", "while true do local _ = nuls:upper() end"},
      {"concatenation of 8 MiB", "while true do local _ = nuls .. nuls end"},
      {"a string of 8 MiB made and doubled in a loop",
       "local s = ('x'):rep(8 * 2^20) while true do local t = s .. s end"},
      {"date format", "os.date(('%c'):rep(4e6))"},
      {"standard input", "assert(io.open('/dev/stdin')):read('*l')"},
      {"lines of /dev/zero", "for l in io.lines('/dev/zero') do end"},
      {"dofile of an endless /proc file", "dofile('/proc/self/pagemap')"},
      {"the same in pcall, again and again",
       "while true do pcall(dofile, '/proc/self/pagemap') end"},
      {"files kept open",
       "local keep = {} while true do keep[#keep + 1] = assert(io.open('/etc/hostname')) end"},
      {"globals that loop",
       "setmetatable(_G, {__index = function() while true do end end}) "
       "local _ = missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scripttest::OutputRecorder output;
    std::unique_ptr<host::HostInstance> instance;
    {
      const scripttest::ScopedLuaBudget setup(10s, QV::LuaClock::kThreadCPU);
      // Each case gets only the large values its body uses: making all of them for every case
      // made the test slow on a loaded machine.
      const std::string body = c.body;
      const auto uses = [&body](const char* name) { return body.find(name) != std::string::npos; };
      std::string script;
      if (uses("hay")) script += "hay, needle = ('a'):rep(4e6), ('a'):rep(1e5) .. 'b'\n";
      if (uses("bees")) script += "bees = ('b'):rep(4000)\n";
      if (uses("same")) {
        script += "same = {} local z = ('\\0'):rep(2e5) for i = 1, 2000 do same[i] = z end\n";
      }
      if (uses("big")) script += "big = {} for i = 1, 5e5 do big[i] = i end\n";
      if (uses("nuls")) script += "nuls = ('\\0'):rep(8e6)\n";
      if (uses("spaces")) script += "spaces = (' '):rep(8e6) .. '1'\n";
      script += "collectgarbage()\nrequestAllNoteOn(function() " + body + " end)\n";
      instance = Create(script.c_str());
    }
    const scripttest::ScopedLuaBudget budget(kBudget);
    // Within a bound by the wall clock or by the process's CPU time, which a busy machine does
    // not stretch.
    const budgetroutes::EntryClock rendering;
    RenderMIDI(*instance, {{0x90, 60, 100}});
    const budgetroutes::Past rendered = rendering.Since(kBudget);
    const budgetroutes::EntryClock closing;
    instance.reset();
    const budgetroutes::Past closed = closing.Since(0ms);
    EXPECT_TRUE(rendered.Within(1s))
        << rendered.wall.count() << " ms (CPU " << rendered.cpu.count() << " ms) past the budget";
    EXPECT_TRUE(closed.Within(1s))
        << "closed in " << closed.wall.count() << " ms (CPU " << closed.cpu.count() << " ms)";
    EXPECT_NE(output.ScriptText().find("@@@ error in MIDI handler: "), std::string::npos)
        << output.ScriptText();
  }
}

// The block's budget decides which handlers start: a hundred handlers that loop hold each block
// for about one budget plus one handler's, not a hundred, and the messages after them wait for
// later blocks, in order, as they do while the Lua lock is busy. The module's own hooks get every
// message in its block.
TEST_F(MidiDispatchTest, OneBudgetPerBlockForAllHandlersAndTheRestWait) {
  using namespace std::chrono_literals;
  constexpr auto kBudget = 5ms;
  constexpr int kLoopers = 100;
  scripttest::OutputRecorder output;
  std::unique_ptr<host::HostInstance> instance;
  {
    const scripttest::ScopedLuaBudget setup(10s, QV::LuaClock::kThreadCPU);
    instance = Create(R"(
      for i = 1, 100 do requestAllNoteOn(function() while true do end end) end
      requestAllNoteOff(function(ch, note) hostlog('off', note) end)
    )");
  }
  ScriptModule& module = ScriptEffect::Module(*instance);
  const scripttest::ScopedLuaBudget budget(kBudget);
  const budgetroutes::EntryClock rendering;
  RenderMIDI(*instance, {{0x90, 60, 100}, {0x80, 60, 0}});
  const budgetroutes::Past first = rendering.Since(kBudget);
  EXPECT_EQ(module.log, (std::vector<std::string>{"hook on 0 60 100", "hook off 0 60 0"}));
  // Later blocks take the rest: a budget's worth of looping handlers each, then the note-off.
  int blocks = 1;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (module.log.size() < 3 && std::chrono::steady_clock::now() < deadline) {
    RenderMIDI(*instance, {});
    ++blocks;
  }
  EXPECT_EQ(module.log.back(), "off 60");
  const std::string text = output.ScriptText();
  size_t errors = 0;
  for (size_t at = text.find("ran over its time budget"); at != std::string::npos;
       at = text.find("ran over its time budget", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, static_cast<size_t>(kLoopers));
  // Each block held the thread for about one budget: far fewer blocks than handlers would mean
  // several ran in one block; the first block's time bounds the whole, generously.
  EXPECT_GE(blocks, kLoopers / 2);
  EXPECT_TRUE(first.Within(1s)) << first.wall.count() << " ms (CPU " << first.cpu.count()
                                << " ms) past the budget";
}

// A message whose block ran out inside its handlers goes on in the next block at the handler it
// stopped at, though handlers were registered meanwhile: each handler it saw when it began runs
// once, and the new ones first run for the next message.
TEST_F(MidiDispatchTest, AMessageGoesOnWhereItStoppedThoughHandlersCameMeanwhile) {
  using namespace std::chrono_literals;
  const scripttest::ScopedLuaBudget budget(20ms);
  scripttest::OutputRecorder output;
  auto instance = Create(R"(
    local looped = false
    requestAllNoteOn(function() hostlog('all') end)
    requestNoteOn(60, function() hostlog('first') end)
    requestNoteOn(60, function()
      hostlog('spends the block')
      if not looped then looped = true while true do end end
    end)
    requestNoteOn(60, function() hostlog('last') end)
  )");
  ScriptModule& module = ScriptEffect::Module(*instance);
  RenderMIDI(*instance, {{0x90, 60, 100}});
  EXPECT_EQ(module.log,
            (std::vector<std::string>{"hook on 0 60 100", "all", "first", "spends the block"}));
  // Before both lists the message walks, and in each kind of place: a list already passed, the
  // list it stopped in, a number list that did not exist.
  EXPECT_EQ(Eval(module.LuaMIDI(), R"(
    requestAllNoteOn(function() hostlog('new all') end)
    requestNoteOn(60, function() hostlog('new 60') end)
    requestNoteOn(61, function() hostlog('new 61') end)
  )"),
            "");
  module.log.clear();
  RenderMIDI(*instance, {});
  EXPECT_EQ(module.log, (std::vector<std::string>{"last"}));
  module.log.clear();
  RenderMIDI(*instance, {{0x90, 60, 1}});
  EXPECT_EQ(module.log, (std::vector<std::string>{"hook on 0 60 1", "all", "new all", "first",
                                                  "spends the block", "last", "new 60"}));
}

// Well-behaved handlers that together outlast the block's budget all run to their end: the one
// running when the budget runs out finishes, those after it start in the next blocks, in order.
// A handler that never returns is still stopped at its own allowance.
TEST_F(MidiDispatchTest, AHandlerThatStartsIsNeverStoppedForTheWorkOfThoseBeforeIt) {
  using namespace std::chrono_literals;
  // Each handler spends 1.5 ms of processor time, far inside its allowance, which here counts
  // the thread's CPU time so that a busy machine that stalls a handler cannot stop it; together
  // they take the budget one and a half times, so every round crosses the end of a block's
  // budget (by the wall clock) inside a handler.
  constexpr auto kBudget = 200ms;
  constexpr int kNotes = 200;
  const scripttest::ScopedLuaBudget budget(kBudget, QV::LuaClock::kThreadCPU);
  scripttest::OutputRecorder output;
  auto instance = Create(R"(
    expected, done = 0, 0
    requestAllNoteOn(function(channel, note)
      local t = os.clock()
      while os.clock() - t < 0.0015 do end
      if note * 16 + channel - 1 == expected then done = done + 1 end
      expected = expected + 1
    end)
    requestAllNoteOff(function() while true do end end)
  )");
  ScriptModule& module = ScriptEffect::Module(*instance);
  // All at the block's first frame.
  std::vector<hostapi::MidiPacket> notes(kNotes);
  for (int i = 0; i < kNotes; ++i) {
    notes[i].length = 3;
    notes[i].data[0] = static_cast<uint8_t>(0x90 | (i % 16));
    notes[i].data[1] = static_cast<uint8_t>(i / 16);
    notes[i].data[2] = 100;
  }
  std::vector<float> in0(64), in1(64), out0(64), out1(64);
  float* inputs[] = {in0.data(), in1.data()};
  float* outputs[] = {out0.data(), out1.data()};
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(Eval(module.LuaMIDI(), "expected, done = 0, 0"), "");
    instance->RenderBlock(inputs, outputs, 64, notes);
    for (int block = 0; block < 100 && Eval(module.LuaMIDI(), "return expected") != "200";
         ++block) {
      RenderMIDI(*instance, {});
    }
    EXPECT_EQ(Eval(module.LuaMIDI(), "return expected, done"), "200, 200");
    EXPECT_EQ(output.ScriptText(), "");
  }
  RenderMIDI(*instance, {{0x80, 1, 0}});
  EXPECT_EQ(output.ScriptText(),
            "@@@ error in MIDI handler: test:9: ran over its time budget of 200 ms\n");
}

}  // namespace
