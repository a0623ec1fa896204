// Time budgets for the entries into a Lua state. The scripts are the user's: a loop that never
// ends must not hang the thread that called in (the host's control thread at load, the audio
// thread, a timer worker, the OSC task thread, the editor's user-interface thread). A hook looks
// at the clock every thousand instructions, and a watchdog thread sets it to every instruction
// once a deadline passes, since one instruction (a comparison of long strings, a concatenation
// that meets a crowded bucket of the string table) can take long; past the deadline the hook
// raises a Lua error naming the script, its line and the budget, so the call fails like any other
// failing script and the state stays usable.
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

struct lua_State;

namespace QV {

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
// Replaces every budget; 0 ends the override. For tests.
void SetLuaBudgetOverride(std::chrono::milliseconds budget);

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

// Holds a deadline for the Lua code that the calling thread runs in `L` (and in the coroutines
// made in it) while it lives. Nested deadlines keep the earlier one.
class LuaDeadline {
 public:
  struct Limit {
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds budget;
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
  Limit limit_;
  mutable std::atomic<bool> passed_{false};
  const LuaDeadline* previous_;
  lua_State* L_;
  lua_State* previousThread_;
  int slot_ = -1;  // the watchdog's slot, or -1
};

// The watchdog that stops an entry at the first instruction after its deadline runs while any
// state made by NewCappedLuaState lives; the states start and stop it.
void StartLuaWatchdog();
void StopLuaWatchdog();

}  // namespace QV
