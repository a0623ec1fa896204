// Lua timers on the instance's timer queue, and the lock order of everything that enters a
// scripting state from several threads at once.
#include <gtest/gtest.h>

#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fixture_scripts.h"
#include "framework/lua/lua_timers.h"
#include "script_module.h"
#include "support/allocation_counter.h"
#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

using namespace std::chrono_literals;
using scripttest::Eval;
using scripttest::ScriptEffect;
using scripttest::ScriptModule;
using scripttest::ScriptModuleConfig;
using scripttest::UserScripts;

constexpr auto kLongWait = 30s;

// What the timer functions report back: "signal"(tag) counts calls per tag, "block"() stops
// the calling timer until the test releases it.
class Signals {
 public:
  void Install(QV::LuaMIDIHelper& lua) {
    std::lock_guard lock(lua.LuaLock());
    lua_State* L = lua.GetLuaState();
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, &Signal, 1);
    lua_setglobal(L, "signal");
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, &Block, 1);
    lua_setglobal(L, "block");
    lua_register(L, "timerCount", &TimerCount);
  }

  // True once `tag` has been signalled `count` times.
  bool WaitFor(const std::string& tag, int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLongWait, [&] { return CountLocked(tag) >= count; });
  }
  int Count(const std::string& tag) {
    std::lock_guard lock(mutex_);
    return CountLocked(tag);
  }
  std::vector<std::string> Tags() {
    std::lock_guard lock(mutex_);
    return tags_;
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  static Signals& Self(lua_State* L) {
    return *static_cast<Signals*>(lua_touserdata(L, lua_upvalueindex(1)));
  }
  static int Signal(lua_State* L) {
    Signals& self = Self(L);
    std::lock_guard lock(self.mutex_);
    self.tags_.push_back(luaL_optstring(L, 1, ""));
    self.changed_.notify_all();
    return 0;
  }
  static int TimerCount(lua_State* L) {
    lua_pushnumber(L, static_cast<lua_Number>(QV::LuaMIDIHelper::FromLua(L)->TimerCount()));
    return 1;
  }
  static int Block(lua_State* L) {
    Signals& self = Self(L);
    std::unique_lock lock(self.mutex_);
    self.tags_.push_back("blocked");
    self.changed_.notify_all();
    self.changed_.wait_for(lock, kLongWait, [&] { return self.released_; });
    return 0;
  }
  int CountLocked(const std::string& tag) const {
    int n = 0;
    for (const std::string& t : tags_) n += t == tag ? 1 : 0;
    return n;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> tags_;
  bool released_ = false;
};

class LuaTimersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    instance_ = effect_.Create();
    signals_.Install(Lua());
  }
  QV::LuaMIDIHelper& Lua() { return ScriptEffect::Module(*instance_).LuaMIDI(); }

  // Returns once a one-shot timer due after `ms` has run. The queue runs its calls one at a
  // time in due order, so every call due earlier has run by then.
  void Fence(int ms) {
    const std::string tag = "fence" + std::to_string(fences_++);
    ASSERT_EQ(Eval(Lua(), "return requestTimedCallback(" + std::to_string(ms / 1000.0) +
                              ", function() signal('" + tag + "') end)"),
              "<userdata>");
    ASSERT_TRUE(signals_.WaitFor(tag, 1));
  }

  UserScripts scripts_;
  ScriptEffect effect_;
  Signals signals_;
  std::unique_ptr<host::HostInstance> instance_;
  int fences_ = 0;
};

TEST(TimerMillisecondsTest, SecondsAreTruncatedAndWrapToThirtyTwoBits) {
  const struct {
    double seconds;
    uint32_t ms;
  } cases[] = {
      {0, 0},
      {0.0015, 1},
      {0.0009, 0},
      {2.5, 2500},
      {-1, 4294966296u},
      {-0.0005, 0},
      {4294967.296, 0},  // 2^32 ms wraps to 0
      {4294967.295, 4294967295u},
      {std::numeric_limits<double>::quiet_NaN(), 0},
      {1e300, 4294967295u},  // clamped to the largest 64-bit value first
      {-1e300, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(QV::TimerMilliseconds(c.seconds), c.ms) << c.seconds;
}

TEST_F(LuaTimersTest, AOneShotTimerCallsOnceAndHasLeftTheSetBeforeItRuns) {
  ASSERT_EQ(Eval(Lua(),
                 "return requestTimedCallback(0, function() "
                 "signal('once, live timers: ' .. timerCount()) end)"),
            "<userdata>");
  ASSERT_TRUE(signals_.WaitFor("once, live timers: 0", 1));
  Fence(20);
  EXPECT_EQ(signals_.Count("once, live timers: 0"), 1);
  EXPECT_EQ(Lua().TimerCount(), 0u);
}

TEST_F(LuaTimersTest, InsideItsFunctionAOneShotIsAlreadyEnded) {
  // Cancelling itself from inside finds nothing to end and raises nothing.
  ASSERT_EQ(Eval(Lua(),
                 "local h h = requestTimedCallback(0, function() "
                 "local ok = pcall(cancelTimer, h) signal(ok and 'ok' or 'failed') end)"),
            "");
  ASSERT_TRUE(signals_.WaitFor("ok", 1));
  EXPECT_EQ(signals_.Count("failed"), 0);
}

TEST_F(LuaTimersTest, APeriodicTimerCancelledInsideItsFunctionStops) {
  ASSERT_EQ(Eval(Lua(),
                 "n = 0 local h h = requestPeriodicCallback(0.001, function() "
                 "n = n + 1 signal('tick') if n == 3 then cancelTimer(h) end end)"),
            "");
  ASSERT_TRUE(signals_.WaitFor("tick", 3));
  // A periodic timer still alive at 1 ms would be due long before this fence.
  Fence(50);
  EXPECT_EQ(signals_.Count("tick"), 3);
  EXPECT_EQ(Eval(Lua(), "return n"), "3");
  EXPECT_EQ(Lua().TimerCount(), 0u);
}

TEST_F(LuaTimersTest, CancelOnAnEndedOrCancelledHandleDoesNothing) {
  ASSERT_EQ(Eval(Lua(),
                 "once = requestTimedCallback(0, function() signal('once') end) "
                 "far = requestTimedCallback(1000, function() signal('far') end)"),
            "");
  ASSERT_TRUE(signals_.WaitFor("once", 1));
  EXPECT_EQ(Lua().TimerCount(), 1u);
  const struct {
    const char* code;
    const char* result;
  } cases[] = {
      {"cancelTimer(once)", ""},
      {"cancelTimer(far) cancelTimer(far)", ""},
      {"cancelTimer(5)",
       "error: test:1: bad argument #1 to 'cancelTimer' (QV::LuaMIDIHelper::Timer expected, got "
       "number)"},
      {"cancelTimer(io.stdout)",
       "error: test:1: bad argument #1 to 'cancelTimer' (QV::LuaMIDIHelper::Timer expected, got "
       "userdata)"},
      {"requestTimedCallback('soon', print)",
       "error: test:1: bad argument #1 to 'requestTimedCallback' (number expected, got string)"},
      {"requestTimedCallback(1, 2)",
       "error: test:1: second argument to requestTimerCallback() is not a function"},
      {"requestPeriodicCallback(1)",
       "error: test:1: second argument to requestTimerCallback() is not a function"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(Lua(), c.code), c.result) << c.code;
  {
    std::lock_guard lock(Lua().LuaLock());
    lua_State* L = Lua().GetLuaState();
    lua_getglobal(L, "far");
    ASSERT_TRUE(lua_getmetatable(L, -1));
    luaL_getmetatable(L, "QV::LuaMIDIHelper::Timer");
    EXPECT_TRUE(lua_rawequal(L, -1, -2));
    lua_pop(L, 3);
  }
  EXPECT_EQ(Lua().TimerCount(), 0u);
}

TEST_F(LuaTimersTest, APeriodicTimerOfZeroSecondsCallsOnceAndStaysUntilCancelled) {
  ASSERT_EQ(Eval(Lua(), "zero = requestPeriodicCallback(0, function() signal('zero') end)"), "");
  ASSERT_TRUE(signals_.WaitFor("zero", 1));
  Fence(20);
  EXPECT_EQ(signals_.Count("zero"), 1);
  EXPECT_EQ(Lua().TimerCount(), 1u);
  EXPECT_EQ(Eval(Lua(), "cancelTimer(zero)"), "");
  EXPECT_EQ(Lua().TimerCount(), 0u);
}

TEST_F(LuaTimersTest, AFunctionThatAlwaysFailsKeepsBeingCalledWithABalancedStack) {
  ASSERT_EQ(Eval(Lua(),
                 "failing = requestPeriodicCallback(0.001, function() "
                 "signal('fail') error('always') end)"),
            "");
  ASSERT_TRUE(signals_.WaitFor("fail", 20));
  EXPECT_EQ(Eval(Lua(), "cancelTimer(failing)"), "");
  EXPECT_EQ(scripttest::StackTop(Lua()), 0);
}

// A timer function that fails, or that never returns, costs one line; destroying the instance
// waits for the endless one only as long as its budget.
TEST_F(LuaTimersTest, FailingAndEndlessFunctionsAreReportedAndCannotHoldUpTheInstancesEnd) {
  const scripttest::ScopedLuaBudget budget(50ms);
  scripttest::OutputRecorder output;
  ASSERT_EQ(Eval(Lua(),
                 "requestTimedCallback(0, function() error('timer failed') end)\n"
                 "requestTimedCallback(0, function() signal('spin') while true do end end)"),
            "");
  ASSERT_TRUE(signals_.WaitFor("spin", 1));
  instance_.reset();
  EXPECT_EQ(output.ScriptText(),
            "@@@ error in timer function: test:1: timer failed\n"
            "@@@ error in timer function: test:2: ran over its time budget of 50 ms\n");
}

// At most kMaxLuaTimers live timers per instance: a request beyond is a Lua error, and a timer
// that ends or is cancelled makes room.
TEST_F(LuaTimersTest, LiveTimersAreCapped) {
  // Hundreds of timers in one chunk: more than a slow (sanitized) build does in the usual budget.
  const scripttest::ScopedLuaBudget budget(10s);
  ASSERT_EQ(Eval(Lua(),
                 "t = {} for i = 1, 1023 do t[i] = requestTimedCallback(100, print) end "
                 "t[1024] = requestPeriodicCallback(100, print)"),
            "");
  EXPECT_EQ(Lua().TimerCount(), QV::kMaxLuaTimers);
  const char* full = "error: test:1: too many pending timers (at most 1024)";
  const struct {
    const char* code;
    const char* result;
  } cases[] = {
      {"requestTimedCallback(100, print)", full},
      {"requestPeriodicCallback(100, print)", full},
      {"cancelTimer(t[1024]) return type(requestPeriodicCallback(100, print))", "userdata"},
      {"requestTimedCallback(100, print)", full},
      {"cancelTimer(t[1]) requestTimedCallback(0, function() signal('freed') end)", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(Lua(), c.code), c.result) << c.code;
  // The one-shot of 0 s has left the set before its function ran: its place is free again.
  ASSERT_TRUE(signals_.WaitFor("freed", 1));
  EXPECT_EQ(Eval(Lua(), "return type(requestTimedCallback(100, print))"), "userdata");
  EXPECT_EQ(Lua().TimerCount(), QV::kMaxLuaTimers);
}

// Timers whose functions arm two more each: the cap holds them, with a line for each refusal.
TEST(LuaTimerCapTest, TimersThatArmTimersStopAtTheCap) {
  UserScripts scripts;
  scripttest::InstallFixtures(std::getenv("MIRELOCK_DATA_DIR"), ScriptModuleConfig{}.name,
                              {"doubling_timers.lua"});
  scripttest::OutputRecorder output;
  ScriptEffect effect;
  auto instance = effect.Create();
  const auto deadline = std::chrono::steady_clock::now() + kLongWait;
  while (output.ScriptText().find("too many pending timers (at most 1024)") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_NE(output.ScriptText().find("@@@ error in timer function: "), std::string::npos);
  EXPECT_LE(ScriptEffect::Module(*instance).LuaMIDI().TimerCount(), QV::kMaxLuaTimers);
}

// A timer that has ended lets its function go: a script that arms many timers leaves no
// trace in the state.
TEST_F(LuaTimersTest, EndedAndCancelledTimersLetTheirFunctionsGo) {
  // Hundreds of timers in one chunk: more than a slow (sanitized) build does in the usual budget.
  const scripttest::ScopedLuaBudget budget(10s);
  const auto countFunctions = [this] {
    std::lock_guard lock(Lua().LuaLock());
    lua_State* L = Lua().GetLuaState();
    int n = 0;
    lua_pushnil(L);
    while (lua_next(L, LUA_REGISTRYINDEX) != 0) {
      n += lua_isfunction(L, -1) ? 1 : 0;
      lua_pop(L, 1);
    }
    return n;
  };
  const int before = countFunctions();
  ASSERT_EQ(Eval(Lua(),
                 "for i = 1, 300 do requestTimedCallback(0, function() signal('ran') end) end "
                 "for i = 1, 300 do cancelTimer(requestTimedCallback(100, function() end)) end "
                 "local p p = requestPeriodicCallback(0.001, function() cancelTimer(p) "
                 "signal('periodic') end)"),
            "");
  ASSERT_TRUE(signals_.WaitFor("ran", 300));
  ASSERT_TRUE(signals_.WaitFor("periodic", 1));
  Fence(20);
  EXPECT_EQ(countFunctions(), before);
}

TEST_F(LuaTimersTest, AStaleHandleNeverCancelsANewerTimer) {
  // Many timers start and end; every handle names its own timer only.
  ASSERT_EQ(Eval(Lua(),
                 "old = {} for i = 1, 50 do "
                 "old[i] = requestTimedCallback(0, function() signal('old') end) end"),
            "");
  ASSERT_TRUE(signals_.WaitFor("old", 50));
  ASSERT_EQ(Eval(Lua(),
                 "new = requestTimedCallback(0.05, function() signal('new') end) "
                 "for i = 1, 50 do cancelTimer(old[i]) end"),
            "");
  ASSERT_TRUE(signals_.WaitFor("new", 1));
}

TEST_F(LuaTimersTest, DestroyingTheInstanceWaitsForARunningFunctionAndNothingRunsAfter) {
  ASSERT_EQ(Eval(Lua(),
                 "requestPeriodicCallback(0.001, function() "
                 "signal('enter') block() after = (after or 0) + 1 end)"),
            "");
  ASSERT_TRUE(signals_.WaitFor("blocked", 1));
  std::atomic<bool> destroyed{false};
  std::thread destroyer([&] {
    instance_.reset();
    destroyed = true;
  });
  // The destroyer must be waiting for the running function; a short look cannot make this fail
  // when it does.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(destroyed.load());
  // The function goes on in the state after block() returns: the state must still be open.
  signals_.Release();
  destroyer.join();
  ASSERT_TRUE(destroyed.load());
  const int entered = signals_.Count("enter");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(signals_.Count("enter"), entered);
}

// Start-up scripts run once the host parameters exist: one sets a parameter at load, another
// arms a 1 ms timer that sets one. Many instances in a row, so that a timer firing while the
// parameters were still being made would show under the sanitizers.
TEST(LuaStartupOrderTest, StartupScriptsAndTheirTimersFindTheParametersComplete) {
  testsupport::ModuleInstance lfo("lfo");
  scripttest::InstallFixtures(std::getenv("MIRELOCK_DATA_DIR"), "Mirelock LFO",
                              {"set_offset_at_load.lua", "timer_sets_parameter.lua"});
  for (int round = 0; round < 20; ++round) {
    std::unique_ptr<host::HostInstance> instance = lfo.NewInstance(48000, 64);
    QV::LuaMIDIHelper& lua = dynamic_cast<QvrlMirelockBase&>(instance->Instance()).LuaMIDI();
    ASSERT_EQ(Eval(lua, "return offsetAtLoad, getParameter('Offset L')"), "0.25, 0.25");
    if (round == 0) {
      const auto deadline = std::chrono::steady_clock::now() + kLongWait;
      while (Eval(lua, "return getParameter('Sine L')") != "0.5" &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_EQ(Eval(lua, "return getParameter('Sine L')"), "0.5");
    }
  }
}

// A timer that holds the Lua lock never holds up the audio thread. The module's hooks get the
// block's MIDI in that block; the Lua handlers get it, in order, in the first block after the
// lock is free. Keeping it allocates nothing.
TEST(LuaBusyLockTest, TheAudioThreadDefersTheScriptsMIDIInsteadOfWaiting) {
  UserScripts scripts;
  ScriptEffect effect;
  // Before the instance, whose timers call into it until the instance ends.
  Signals signals;
  auto instance = effect.Create();
  ScriptModule& module = ScriptEffect::Module(*instance);
  signals.Install(module.LuaMIDI());
  ASSERT_EQ(Eval(module.LuaMIDI(), R"(
    requestAllNoteOn(function(c, n, v) signal('on ' .. n .. ' ' .. v) end)
    requestAllNoteOff(function(c, n, v) signal('off ' .. n) end)
    requestAllProgramChange(function(c, p) signal('pc ' .. p) end)
    requestChannelPressure(function(c, p) signal('cp ' .. p) end)
    requestAllNRPN(function(c, n, v) signal('nrpn ' .. n .. ' ' .. v) end)
    requestAllCC(function(c, n, v) signal('cc ' .. n .. ' ' .. v) end)
    requestTimedCallback(0, function() block() signal('timer done') end)
  )"),
            "");
  ASSERT_TRUE(signals.WaitFor("blocked", 1));

  std::vector<float> in0(64), in1(64), out0(64), out1(64);
  float* inputs[] = {in0.data(), in1.data()};
  float* outputs[] = {out0.data(), out1.data()};
  const auto packet = [](uint32_t time, uint8_t a, uint8_t b, uint8_t c) {
    hostapi::MidiPacket p;
    p.timestamp = time;
    p.length = 3;
    p.data[0] = a;
    p.data[1] = b;
    p.data[2] = c;
    return p;
  };
  // Messages without a module hook first: the block must allocate nothing for them.
  const std::vector<hostapi::MidiPacket> first = {packet(0, 0xC0, 5, 0), packet(1, 0xD0, 9, 0)};
  const std::vector<hostapi::MidiPacket> second = {packet(0, 0xB0, 99, 1), packet(1, 0xB0, 98, 2),
                                                   packet(2, 0xB0, 6, 3), packet(3, 0x90, 60, 100),
                                                   packet(10, 0x90, 60, 0)};
  {
    const testsupport::AllocationScope allocations;
    instance->RenderBlock(inputs, outputs, 64, first);
    EXPECT_EQ(allocations.Count(), 0);
    EXPECT_TRUE(testsupport::AllocationCounterCounts());
  }
  instance->RenderBlock(inputs, outputs, 64, second);
  // The render came back while the timer still holds the lock; the hooks have the notes.
  EXPECT_EQ(signals.Tags(), std::vector<std::string>{"blocked"});
  EXPECT_EQ(module.log,
            (std::vector<std::string>{"hook cc 0 99 1", "hook cc 0 98 2", "hook cc 0 6 3",
                                      "hook on 0 60 100", "hook off 0 60 0"}));

  signals.Release();
  ASSERT_TRUE(signals.WaitFor("timer done", 1));
  // Taken once the timer function has returned and let the lock go.
  { const std::lock_guard lock(module.LuaMIDI().LuaLock()); }
  instance->RenderBlock(inputs, outputs, 64, {});
  EXPECT_EQ(signals.Tags(),
            (std::vector<std::string>{"blocked", "timer done", "pc 5", "cp 9", "cc 99 1", "cc 98 2",
                                      "nrpn 130 384", "cc 6 3", "on 60 100", "off 60"}));
  // With the lock free, the handlers run in the message's own block again.
  instance->RenderBlock(inputs, outputs, 64,
                        std::vector<hostapi::MidiPacket>{packet(0, 0xC0, 7, 0)});
  EXPECT_EQ(signals.Tags().back(), "pc 7");
}

// "seen"(n): n onto the vector the closure holds, for handlers that run on the test's thread.
void InstallSeen(QV::LuaMIDIHelper& lua, std::vector<int>* seen) {
  std::lock_guard lock(lua.LuaLock());
  lua_State* L = lua.GetLuaState();
  lua_pushlightuserdata(L, seen);
  lua_pushcclosure(
      L,
      [](lua_State* state) {
        static_cast<std::vector<int>*>(lua_touserdata(state, lua_upvalueindex(1)))
            ->push_back(static_cast<int>(luaL_checkinteger(state, 1)));
        return 0;
      },
      1);
  lua_setglobal(L, "seen");
}

hostapi::MidiPacket NoteOnPacket(uint32_t time, int code) {
  hostapi::MidiPacket p;
  p.timestamp = time;
  p.length = 3;
  p.data[0] = 0x90;
  p.data[1] = static_cast<uint8_t>(code / 127);
  p.data[2] = static_cast<uint8_t>(code % 127 + 1);
  return p;
}

constexpr const char* kSeeNotes =
    "requestAllNoteOn(function(channel, note, velocity) seen(note * 127 + velocity - 1) end)";

// Offline (an export) the render road waits for the Lua lock, which a busy timer takes between
// its calls, and starts every handler: each note reaches its handler in its own block.
TEST(LuaOfflineRenderTest, EveryNoteReachesItsHandlerInItsOwnBlockWhileATimerIsBusy) {
  UserScripts scripts;
  ScriptEffect effect;
  // Before the instance, whose timers call into it until the instance ends.
  Signals signals;
  auto instance = effect.Create();
  instance->SetOffline(true);
  QV::LuaMIDIHelper& lua = ScriptEffect::Module(*instance).LuaMIDI();
  std::vector<int> seen;
  InstallSeen(lua, &seen);
  signals.Install(lua);
  // Half of every millisecond in the timer, under the lock.
  ASSERT_EQ(Eval(lua, std::string(kSeeNotes) + R"(
    ticks = 0
    requestPeriodicCallback(0.001, function()
      local t = os.clock()
      while os.clock() - t < 0.0005 do end
      ticks = ticks + 1
      signal('tick')
    end)
  )"),
            "");
  ASSERT_TRUE(signals.WaitFor("tick", 1));
  std::vector<float> in0(64), in1(64), out0(64), out1(64);
  float* inputs[] = {in0.data(), in1.data()};
  float* outputs[] = {out0.data(), out1.data()};
  // Until the timer has run twenty times meanwhile: the render meets it often.
  const int ticksBefore = signals.Count("tick");
  const auto deadline = std::chrono::steady_clock::now() + kLongWait;
  for (int block = 0; signals.Count("tick") < ticksBefore + 20; ++block) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    const int code = block % 16000;
    const hostapi::MidiPacket note = NoteOnPacket(10, code);
    instance->RenderBlock(inputs, outputs, 64, {&note, 1});
    ASSERT_EQ(seen.size(), 1u);
    ASSERT_EQ(seen.back(), code);
    seen.clear();
  }
  EXPECT_EQ(lua.DroppedScriptMIDI(), 0u);
}

// In real time, while a timer holds the lock, the scripts' MIDI waits in room of its own; what
// does not fit is counted, even while the lock stays busy, and the rest reach the handlers in
// order once it is free.
TEST(LuaBusyLockTest, MIDIBeyondTheWaitingRoomIsCountedAndTheRestArriveInOrder) {
  // The timer function holds the lock for as long as the blocks take, a slow build included.
  const scripttest::ScopedLuaBudget budget(kLongWait);
  UserScripts scripts;
  ScriptEffect effect;
  // Before the instance, whose timers call into it until the instance ends.
  Signals signals;
  auto instance = effect.Create();
  QV::LuaMIDIHelper& lua = ScriptEffect::Module(*instance).LuaMIDI();
  std::vector<int> seen;
  InstallSeen(lua, &seen);
  signals.Install(lua);
  ASSERT_EQ(Eval(lua, std::string(kSeeNotes) +
                          "\nrequestTimedCallback(0, function() block() signal('timer done') end)"),
            "");
  ASSERT_TRUE(signals.WaitFor("blocked", 1));
  std::vector<float> in0(64), in1(64), out0(64), out1(64);
  float* inputs[] = {in0.data(), in1.data()};
  float* outputs[] = {out0.data(), out1.data()};
  constexpr int kPerBlock = 64;
  constexpr int kBlocks = 66;  // 4224 notes
  for (int block = 0; block < kBlocks; ++block) {
    std::vector<hostapi::MidiPacket> notes;
    for (int i = 0; i < kPerBlock; ++i) {
      notes.push_back(NoteOnPacket(static_cast<uint32_t>(i), block * kPerBlock + i));
    }
    instance->RenderBlock(inputs, outputs, 64, notes);
  }
  instance->RenderBlock(inputs, outputs, 64, {});
  EXPECT_TRUE(seen.empty());
  const size_t room = QV::DeferredMIDI::kCapacity;
  EXPECT_EQ(lua.DroppedScriptMIDI(), kPerBlock * kBlocks - room);

  signals.Release();
  ASSERT_TRUE(signals.WaitFor("timer done", 1));
  { const std::lock_guard lock(lua.LuaLock()); }
  instance->RenderBlock(inputs, outputs, 64, {});
  ASSERT_EQ(seen.size(), room);
  for (size_t i = 0; i < room; ++i) ASSERT_EQ(seen[i], static_cast<int>(i));
}

// Every road into two states at once: audio threads with handlers that set the other instance
// and routing that learns onto it, timers on both sides, and calls from a third thread. Run
// under the thread sanitizer, which reports any lock taken against the order Lua lock,
// registry lock, timer lock.
TEST(LuaLockOrderTest, AudioTimersRoutingAndCallsFromOutsideKeepTheLockOrder) {
  UserScripts scripts;
  ScriptEffect effect;
  // Before the instances, whose timers call into them until the instances end.
  Signals signalsA;
  Signals signalsB;
  auto a = effect.Create();
  auto b = effect.Create();
  ScriptModule& moduleA = ScriptEffect::Module(*a);
  ScriptModule& moduleB = ScriptEffect::Module(*b);
  // The offsets name the instances to each other; their servers listen where the system says.
  moduleA.OSC().ListenOnAnyFreePort(true);
  moduleB.OSC().ListenOnAnyFreePort(true);
  a->SetParameter("OSC Port Offset", 1);
  b->SetParameter("OSC Port Offset", 2);
  signalsA.Install(moduleA.LuaMIDI());
  signalsB.Install(moduleB.LuaMIDI());
  const char* script = R"(
    other = ...
    requestAllCC(function(channel, cc, value)
      setOthersParameter(other, 'Amount', value / 16)
      setOthersGUIBoolValue(other, 1, value > 64)
    end)
    ticker = requestPeriodicCallback(0.001, function()
      setOthersParameter(other, 'Level', math.random() * 4)
      local t = requestTimedCallback(0.001, function() signal('tick') end)
      if math.random() < 0.5 then cancelTimer(t) end
    end)
  )";
  ASSERT_EQ(Eval(moduleA.LuaMIDI(), std::string("local f = loadstring([[") + script + "]]) f(2)"),
            "");
  ASSERT_EQ(Eval(moduleB.LuaMIDI(), std::string("local f = loadstring([[") + script + "]]) f(1)"),
            "");
  InstanceRegistry::SetLastTouchedParameter(&moduleB, 3);
  InstanceRegistry::SetLearnActive(true);

  auto audio = [](host::HostInstance* host) {
    std::vector<float> in0(64), in1(64), out0(64), out1(64);
    float* inputs[] = {in0.data(), in1.data()};
    float* outputs[] = {out0.data(), out1.data()};
    for (int block = 0; block < 300; ++block) {
      hostapi::MidiPacket p;
      p.length = 3;
      p.data[0] = 0xB0;
      p.data[1] = static_cast<uint8_t>(block % 8);
      p.data[2] = static_cast<uint8_t>(block % 128);
      host->RenderBlock(inputs, outputs, 64, {&p, 1});
    }
  };
  std::thread audioA(audio, a.get());
  std::thread audioB(audio, b.get());
  for (int i = 0; i < 200; ++i) {
    std::vector<QV::LuaValue> results;
    ASSERT_TRUE(moduleA.LuaMIDI().CallGlobal(
        "getOthersParameter",
        std::vector<QV::LuaValue>{QV::LuaValue::Number(2), QV::LuaValue::Number(1)}, 1, &results,
        nullptr));
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::FormatMappingName({&moduleB, 3});
  }
  audioA.join();
  audioB.join();
  ASSERT_TRUE(signalsA.WaitFor("tick", 1));
  ASSERT_TRUE(signalsB.WaitFor("tick", 1));
  InstanceRegistry::SetLearnActive(false);
  InstanceRegistry::SetLastTouchedParameter(nullptr, -1);
  EXPECT_EQ(InstanceRegistry::Mappings().size(), 1u);  // the touched parameter, learned over
  a.reset();
  b.reset();
  EXPECT_TRUE(InstanceRegistry::Mappings().empty());  // gone with its instances
}

}  // namespace
