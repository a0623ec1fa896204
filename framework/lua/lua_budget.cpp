#include "framework/lua/lua_budget.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>

#include "framework/lua/lua_memory.h"

namespace QV {
namespace {

// Instructions between two looks at the clock: a few microseconds of Lua.
constexpr int kInstructionsPerCheck = 1000;
// Instructions between two looks times the bytes of the state's large blocks: a quarter second
// of the slowest walk over them (a comparison of strings of empty C strings, about 6 ns a byte).
constexpr size_t kByteInstructionsPerCheck = size_t{40} << 20;

std::atomic<int64_t> g_override{0};

// The environment's budget, read once; 0 when it has none.
int64_t EnvironmentBudget() {
  static const int64_t budget = [] {
    const char* text = std::getenv("MIRELOCK_LUA_BUDGET_MS");
    int64_t ms = 0;
    if (text == nullptr) return int64_t{0};
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, ms);
    return ec == std::errc() && ptr == end && ms > 0 ? ms : int64_t{0};
  }();
  return budget;
}

// The deadline of the Lua code that this thread runs now; the hook of every state reads it.
thread_local const LuaDeadline::Limit* t_limit = nullptr;

void BudgetHook(lua_State* L, lua_Debug* ar);

// Whether the deadline has passed: the one answer the hook, the allocator and the natives share,
// so that which of them notices first never decides what a script sees. Once passed, it stays.
bool Passed(const LuaDeadline::Limit& limit) {
  if (limit.passed) return true;
  limit.passed = std::chrono::steady_clock::now() >= limit.at;
  return limit.passed;
}

// The hook of every entry: at every call, and every kInstructionsPerCheck instructions.
void SetBudgetHook(lua_State* L, int count) {
  lua_sethook(L, &BudgetHook, LUA_MASKCALL | LUA_MASKCOUNT, count);
}

// The budget's error text: the innermost Lua function that has a line (the running one, or the
// caller of a native one), then the budget. Allocates nothing, so the allocator may ask for it.
struct OverrunText {
  char text[LUA_IDSIZE + 64];
};

OverrunText MakeOverrunText(lua_State* L, const LuaDeadline::Limit& limit) {
  lua_Debug where;
  char place[LUA_IDSIZE + 16] = "";
  for (int level = 0; level < 2; ++level) {
    if (lua_getstack(L, level, &where) != 0 && lua_getinfo(L, "Sl", &where) != 0 &&
        where.currentline > 0) {
      std::snprintf(place, sizeof place, "%s:%d: ", where.short_src, where.currentline);
      break;
    }
  }
  OverrunText out;
  std::snprintf(out.text, sizeof out.text, "%sran over its time budget of %d ms", place,
                static_cast<int>(limit.budget.count()));
  return out;
}

// The last large block the allocator refused on this thread because the deadline had passed:
// the state's allocator record names the state, and the error Lua made of it names the budget.
struct Refusal {
  void* state = nullptr;
  OverrunText error;
};
thread_local Refusal t_refusal;

void* StateOf(lua_State* L) {
  void* state = nullptr;
  lua_getallocf(L, &state);
  return state;
}

[[noreturn]] void RaiseOverrun(lua_State* L, const LuaDeadline::Limit& limit) {
  // From now on at every instruction, so that a pcall inside the script cannot keep it going
  // by catching the error.
  SetBudgetHook(L, 1);
  lua_pushstring(L, MakeOverrunText(L, limit).text);
  lua_error(L);
  std::abort();  // lua_error does not return
}

int InstructionsPerCheck(lua_State* L) {
  const size_t large = LuaLargeBytes(L);
  if (large == 0) return kInstructionsPerCheck;
  const size_t count = kByteInstructionsPerCheck / large;
  return count < 1                       ? 1
         : count > kInstructionsPerCheck ? kInstructionsPerCheck
                                         : static_cast<int>(count);
}

void BudgetHook(lua_State* L, lua_Debug* ar) {
  if (ar->event == LUA_HOOKCALL) {
    const LuaDeadline::Limit* limit = t_limit;
    if (limit != nullptr && Passed(*limit)) RaiseOverrun(L, *limit);
    return;
  }
  CheckLuaDeadline(L);
  // The state's large blocks may have come or gone since the last look.
  const int count = InstructionsPerCheck(L);
  if (lua_gethookcount(L) != count) SetBudgetHook(L, count);
}

}  // namespace

std::chrono::milliseconds LuaBudget(LuaEntry entry) {
  if (const int64_t ms = g_override.load(std::memory_order_relaxed); ms > 0) {
    return std::chrono::milliseconds(ms);
  }
  if (const int64_t ms = EnvironmentBudget(); ms > 0) return std::chrono::milliseconds(ms);
  switch (entry) {
    case LuaEntry::kLoad:
      return kLuaLoadBudget;
    case LuaEntry::kMIDI:
      return kLuaMIDIBudget;
    case LuaEntry::kTimer:
      return kLuaTimerBudget;
    case LuaEntry::kEditor:
      return kLuaEditorBudget;
    case LuaEntry::kCall:
      break;
  }
  return kLuaCallBudget;
}

void SetLuaBudgetOverride(std::chrono::milliseconds budget) {
  g_override.store(budget.count() > 0 ? budget.count() : 0, std::memory_order_relaxed);
}

void LuaLargeBlockMade(lua_State* running) {
  const int count = InstructionsPerCheck(running);
  if (lua_gethookcount(running) > count) SetBudgetHook(running, count);
}

bool LuaLargeBlockRefused(lua_State* running) {
  const LuaDeadline::Limit* limit = t_limit;
  if (limit == nullptr || !Passed(*limit)) return false;
  // Lua makes the refusal a memory error, which unwinds to the nearest pcall; the hook raises
  // the budget's own error at the first instruction after it.
  SetBudgetHook(running, 1);
  t_refusal = {StateOf(running), MakeOverrunText(running, *limit)};
  return true;
}

const char* LuaBudgetInMemoryError(lua_State* L, int index) {
  if (t_refusal.state == nullptr || t_refusal.state != StateOf(L) ||
      lua_type(L, index) != LUA_TSTRING ||
      std::strcmp(lua_tostring(L, index), kLuaMemoryError) != 0) {
    return nullptr;
  }
  return t_refusal.error.text;
}

lua_State* SwitchLuaThread(lua_State* L, lua_State* running) {
  if (running != nullptr && lua_gethook(running) == &BudgetHook) {
    SetBudgetHook(running, InstructionsPerCheck(running));
  }
  return ExchangeRunningLuaThread(L, running);
}

void CheckLuaDeadline(lua_State* L) {
  const LuaDeadline::Limit* limit = t_limit;
  if (limit != nullptr && Passed(*limit)) RaiseOverrun(L, *limit);
}

LuaDeadline::LuaDeadline(lua_State* L, std::chrono::milliseconds budget)
    : LuaDeadline(L, Limit{std::chrono::steady_clock::now() + budget, budget, false}) {}

LuaDeadline::LuaDeadline(lua_State* L, const Limit& limit)
    : limit_(limit), previous_(t_limit), L_(L), previousThread_(ExchangeRunningLuaThread(L, L)) {
  if (previous_ != nullptr && previous_->at < limit_.at) limit_ = *previous_;
  // A refusal of an earlier entry says nothing of this one's errors.
  if (previous_ == nullptr) t_refusal.state = nullptr;
  t_limit = &limit_;
  // Again at every entry: an overrun left it at every instruction.
  SetBudgetHook(L, InstructionsPerCheck(L));
}

LuaDeadline::~LuaDeadline() {
  t_limit = previous_;
  ExchangeRunningLuaThread(L_, previousThread_);
}

}  // namespace QV
