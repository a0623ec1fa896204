// Time budgets for the entries into a Lua state. The scripts are the user's: a loop that never
// ends must not hang the thread that called in (the host's control thread at load, the audio
// thread, a timer worker, the OSC task thread, the editor's user-interface thread). A hook looks
// at the clock every thousand instructions, and a watchdog thread sets it to every instruction
// once a deadline passes (each capped state has a slot of its own in the watchdog's list, so
// however many entries run at once, every one is watched), since one instruction (a comparison of
// long strings, a concatenation that meets a crowded bucket of the string table) can take long;
// past the deadline the hook raises a Lua error naming the script, its line and the budget, so the
// call fails like any other failing script and the state stays usable.
//
// A native function runs to its end before the hook is called again: the long ones a script can
// reach (pattern matching, sorting) check the deadline themselves (CheckLuaDeadline); the others
// are bounded by the state's memory cap, and past the deadline no large block is made. One
// instruction over a long string (a comparison walks it byte by byte) can take milliseconds:
// while the state holds large blocks the hook looks correspondingly more often, from the
// instruction after the block appears.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

struct lua_State;

namespace QV {

// What a budget counts: the wall clock, or the CPU time of the thread that runs the entry (an
// offline render, whose result must not depend on what else the machine runs).
enum class LuaClock { kWall, kThreadCPU };

enum class LuaEntry {
  kLoad,    // a start-up script
  kMIDI,    // one MIDI handler, on the audio thread
  kTimer,   // one timer function
  kCall,    // a call from outside: OSC function paths, "/exec", "/call"
  kEditor,  // the editor's scripts and its Lua buttons, on the user-interface thread
};

inline constexpr std::chrono::milliseconds kLuaLoadBudget{300};
inline constexpr std::chrono::milliseconds kLuaMIDIBudget{20};
inline constexpr std::chrono::milliseconds kLuaTimerBudget{100};
inline constexpr std::chrono::milliseconds kLuaCallBudget{100};
inline constexpr std::chrono::milliseconds kLuaEditorBudget{5000};

// The budget of an entry: the override if one is set, else MIRELOCK_LUA_BUDGET_MS (a whole
// number of milliseconds above 0) if the environment has it, else the constant above.
std::chrono::milliseconds LuaBudget(LuaEntry entry);
// Replaces every budget, counted by `clock` (or by the scope's, if that counts CPU time); 0 ends
// the override. For tests.
void SetLuaBudgetOverride(std::chrono::milliseconds budget, LuaClock clock = LuaClock::kWall);

// While it lives, the deadlines the calling thread makes count its own CPU time (an offline
// render's MIDI handlers). Nests.
class LuaThreadCPUScope {
 public:
  explicit LuaThreadCPUScope(bool active = true);
  ~LuaThreadCPUScope();
  LuaThreadCPUScope(const LuaThreadCPUScope&) = delete;
  LuaThreadCPUScope& operator=(const LuaThreadCPUScope&) = delete;

 private:
  bool previous_;
};

// Raises the budget's error in `L` when the deadline of the entry this thread runs has passed.
// For native functions that may work long between two calls of the hook.
void CheckLuaDeadline(lua_State* L);

// The allocator's question before it makes a large block or grows one: true, and the block is
// refused (Lua's memory error), once the deadline of the entry `running` runs has passed. A
// loop of operations on long strings, each one instruction the hook cannot interrupt, stops at
// its first new block after the deadline.
bool LuaLargeBlockRefused(lua_State* running);
// Lua's text for a memory error.
inline constexpr const char* kLuaMemoryError = "not enough memory";
// The budget's error text, as the hook raises it, when the value at `index` is the memory error
// of a block refused past the deadline of the current or last entry into `L`'s state on this
// thread; else null. Allocates nothing.
const char* LuaBudgetInMemoryError(lua_State* L, int index);

// The allocator's news of a new large block (lua_memory.h) while `running` runs Lua.
void LuaLargeBlockMade(lua_State* running);
// Names the thread of `L`'s state that runs Lua from now on (a coroutine being resumed, and back)
// and gives the one named before.
lua_State* SwitchLuaThread(lua_State* L, lua_State* running);

struct LuaWatchSlot;

// Holds a deadline for the Lua code that the calling thread runs in `L` (and in the coroutines
// made in it) while it lives. Nested deadlines keep the earlier one. The budget counts the wall
// clock, or the thread's CPU time inside a LuaThreadCPUScope or under a test's override that says
// so.
class LuaDeadline {
 public:
  struct Limit {
    // By the wall clock; for a budget of CPU time the earliest moment it can be spent, since a
    // thread gets at most the time that passes.
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds budget;
    // The thread's CPU clock at which a budget of CPU time is spent (ns), or 0 for the wall clock.
    int64_t cpuAt = 0;
  };

  LuaDeadline(lua_State* L, std::chrono::milliseconds budget);
  LuaDeadline(lua_State* L, LuaEntry entry) : LuaDeadline(L, LuaBudget(entry)) {}
  // A deadline set before, shared by several entries (the MIDI handlers of one audio block).
  LuaDeadline(lua_State* L, const Limit& limit);
  ~LuaDeadline();
  LuaDeadline(const LuaDeadline&) = delete;
  LuaDeadline& operator=(const LuaDeadline&) = delete;

  const Limit& limit() const { return limit_; }
  // Whether the deadline has passed: the one answer the hook, the allocator, the natives and the
  // watchdog share, so that which of them notices first never decides what a script sees. Once
  // true, it stays.
  bool Passed() const;
  // The watchdog's news that the deadline has passed.
  void MarkPassed() const { passed_.store(true, std::memory_order_relaxed); }
  // Names the Lua thread (a coroutine, or the state's own) the entry runs from now on.
  void Follow(lua_State* running) const;

 private:
  void Arm();
  void Disarm();

  Limit limit_;
  mutable std::atomic<bool> passed_{false};
  const LuaDeadline* previous_;
  bool otherClockOuter_ = false;  // the entry around this one counts the other clock
  lua_State* L_;
  lua_State* previousThread_;
  LuaWatchSlot* slot_ = nullptr;  // the state's slot while this deadline holds it, or null
  // A nested entry of the same state takes the slot over and gives it back.
  const LuaDeadline* outerInSlot_ = nullptr;
  lua_State* outerRunning_ = nullptr;
};

// The watchdog that stops an entry at the first instruction after its deadline runs while any
// state made by NewCappedLuaState lives. Each such state gets a slot of the watchdog's list at its
// making (not on the audio thread) and gives it back when it closes.
LuaWatchSlot* StartLuaWatchdog();
void StopLuaWatchdog(LuaWatchSlot* slot);

}  // namespace QV
