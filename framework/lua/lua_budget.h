// Time budgets for the entries into a MIDI scripting state. The scripts are the user's: a loop
// that never ends must not hang the thread that called in (the host's control thread at load,
// the audio thread, a timer worker, the OSC task thread). A count hook looks at the clock every
// few thousand instructions; past the deadline it raises a Lua error naming the script, its line
// and the budget, so the call fails like any other failing script and the state stays usable.
//
// Code inside a native function (a long string.rep, a pattern match) is not interrupted; the
// error comes at the next Lua instruction.
#pragma once

#include <chrono>

struct lua_State;

namespace QV {

enum class LuaEntry {
  kLoad,   // a start-up script, and closing the state (finalisers)
  kMIDI,   // one MIDI handler, on the audio thread
  kTimer,  // one timer function
  kCall,   // a call from outside: OSC function paths, "/exec", "/call"
};

inline constexpr std::chrono::milliseconds kLuaLoadBudget{300};
inline constexpr std::chrono::milliseconds kLuaMIDIBudget{20};
inline constexpr std::chrono::milliseconds kLuaTimerBudget{100};
inline constexpr std::chrono::milliseconds kLuaCallBudget{100};

// The budget of an entry: the override if one is set, else MIRELOCK_LUA_BUDGET_MS (a whole
// number of milliseconds above 0) if the environment has it, else the constant above.
std::chrono::milliseconds LuaBudget(LuaEntry entry);
// Replaces every budget; 0 ends the override. For tests.
void SetLuaBudgetOverride(std::chrono::milliseconds budget);

// Holds a deadline for the Lua code that the calling thread runs in `L` (and in the coroutines
// made in it) while it lives. Nested deadlines keep the earlier one.
class LuaDeadline {
 public:
  LuaDeadline(lua_State* L, std::chrono::milliseconds budget);
  LuaDeadline(lua_State* L, LuaEntry entry) : LuaDeadline(L, LuaBudget(entry)) {}
  ~LuaDeadline();
  LuaDeadline(const LuaDeadline&) = delete;
  LuaDeadline& operator=(const LuaDeadline&) = delete;

  struct Limit {
    std::chrono::steady_clock::time_point at;
    std::chrono::milliseconds budget;
  };

 private:
  Limit limit_;
  const Limit* previous_;
};

}  // namespace QV
