#include "framework/lua/lua_budget.h"

#include <pthread.h>
#include <time.h>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <lua.hpp>
#include <memory>
#include <mutex>
#include <thread>

#include "framework/lua/lua_memory.h"
#include "platform/threads/thread.h"
#include "platform/threads/wake_signal.h"

namespace QV {
namespace {

// Instructions between two looks at the clock: a few microseconds of Lua.
constexpr int kInstructionsPerCheck = 1000;
// Instructions between two looks times the bytes of the state's large blocks: a quarter second
// of the slowest walk over them (a comparison of strings of empty C strings, about 6 ns a byte).
constexpr size_t kByteInstructionsPerCheck = size_t{40} << 20;

std::atomic<int64_t> g_override{0};
std::atomic<int> g_overrideClock{static_cast<int>(LuaClock::kWall)};
// Set while a LuaThreadCPUScope of this thread lives.
thread_local bool t_threadCPU = false;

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
thread_local const LuaDeadline* t_deadline = nullptr;

void BudgetHook(lua_State* L, lua_Debug* ar);

// The hook of every entry, every `count` instructions. No call hook: the watchdog makes the
// first instruction after a deadline call it, so a call costs nothing more than its instructions.
void SetBudgetHook(lua_State* L, int count) {
  lua_sethook(L, &BudgetHook, LUA_MASKCOUNT, count);
}

// The watchdog: one thread per process, started with the first capped state and stopped with
// the last. Each capped state owns a slot, linked into the watchdog's list when the state is made
// and unlinked when it closes; an entry arms its state's slot (no allocation, no lock, so the
// audio thread may), so no number of entries at once leaves one unwatched. When a slot's deadline
// passes the watchdog sets the hook of the Lua thread the entry runs to every instruction
// (lua_sethook may be called from another thread), so however long one instruction takes, the
// next one raises the budget's error.
enum SlotState : int { kFree, kClaimed, kArmed, kFiring };

}  // namespace

struct LuaWatchSlot {
  std::atomic<int> state{kFree};
  std::atomic<int64_t> at{0};     // steady_clock ticks
  std::atomic<int64_t> cpuAt{0};  // the entry thread's CPU clock (ns), or 0
  std::atomic<clockid_t> cpuClock{CLOCK_THREAD_CPUTIME_ID};
  std::atomic<lua_State*> running{nullptr};
  std::atomic<const LuaDeadline*> deadline{nullptr};
  // The list's order; under g_listMutex.
  LuaWatchSlot* next = nullptr;
};

namespace {

std::mutex g_listMutex;
LuaWatchSlot* g_list = nullptr;  // under g_listMutex

int64_t Nanoseconds(const timespec& t) {
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The calling thread's CPU time in ns. Never below what it was at an earlier call.
int64_t ThreadCPUNow() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return Nanoseconds(now);
}

// A look at the armed slots this often; an overrun's first instruction waits at most this long
// (or until the hook's own look at the clock).
constexpr std::chrono::milliseconds kWatchdogTick{2};
// After the last disarm the watchdog goes on ticking this long before it sleeps, so that the
// entries of successive audio blocks do not wake it each time.
constexpr std::chrono::milliseconds kWatchdogLinger{200};

class Watchdog {
 public:
  Watchdog() : thread_("lua-watchdog") {
    thread_.Start([this] { Run(); });
  }
  ~Watchdog() {
    thread_.RequestQuit();
    wake_.Set();
    thread_.Stop();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  // From any thread; never blocks.
  void Armed() {
    if (sleeping_.load()) wake_.Set();
  }

 private:
  void Run() {
    auto lastArmed = std::chrono::steady_clock::now();
    while (!thread_.QuitRequested()) {
      const auto now = std::chrono::steady_clock::now();
      if (Look(now)) lastArmed = now;
      if (now - lastArmed < kWatchdogLinger) {
        wake_.Wait(kWatchdogTick);
        continue;
      }
      // Told before the last look, so that an entry armed after it wakes the wait below.
      sleeping_.store(true);
      if (!Look(std::chrono::steady_clock::now())) wake_.Wait(platform::kWaitForever);
      sleeping_.store(false);
      lastArmed = std::chrono::steady_clock::now();
    }
  }

  // Fires every armed slot whose deadline has passed; true when any slot is armed.
  static bool Look(std::chrono::steady_clock::time_point now) {
    bool any = false;
    const std::lock_guard lock(g_listMutex);
    for (LuaWatchSlot* slot = g_list; slot != nullptr; slot = slot->next) {
      if (slot->state.load() < kArmed) continue;
      any = true;
      const int64_t ticks = now.time_since_epoch().count();
      if (slot->at.load() > ticks) continue;
      int armed = kArmed;
      if (!slot->state.compare_exchange_strong(armed, kFiring)) continue;
      // Looked at again once held: the state's next entry may have armed the slot between the
      // look above and the claim. The entry's thread lives while its slot is armed, and firing
      // keeps the slot armed.
      if (slot->at.load() <= ticks && CPUSpent(*slot)) {
        slot->deadline.load()->MarkPassed();
        lua_State* running = slot->running.load();
        if (running != nullptr) SetBudgetHook(running, 1);
      }
      slot->state.store(kArmed);
    }
    return any;
  }

  // Whether a budget of CPU time is spent (a wall-clock one is, once its moment has come).
  static bool CPUSpent(const LuaWatchSlot& slot) {
    const int64_t cpuAt = slot.cpuAt.load();
    if (cpuAt == 0) return true;
    timespec now{};
    return clock_gettime(slot.cpuClock.load(), &now) != 0 || Nanoseconds(now) >= cpuAt;
  }

  platform::WakeSignal wake_;
  std::atomic<bool> sleeping_{false};
  platform::Thread thread_;
};

std::mutex g_watchdogMutex;
int g_watchdogUsers = 0;
std::unique_ptr<Watchdog> g_watchdogOwner;
std::atomic<Watchdog*> g_watchdog{nullptr};

// Waits out a firing of the watchdog, which holds the slot for a few stores.
void WaitWhileFiring(const LuaWatchSlot& slot) {
  while (slot.state.load() == kFiring) std::this_thread::yield();
}

// Moves `slot` from `from` to kClaimed, waiting out a firing.
bool Claim(LuaWatchSlot& slot, int from) {
  for (;;) {
    int expected = from;
    if (slot.state.compare_exchange_strong(expected, kClaimed)) return true;
    if (expected != kFiring) return false;
    WaitWhileFiring(slot);
  }
}

void Fill(LuaWatchSlot& slot, const LuaDeadline* deadline, const LuaDeadline::Limit& limit,
          lua_State* running) {
  slot.at.store(limit.at.time_since_epoch().count());
  slot.cpuAt.store(limit.cpuAt);
  if (limit.cpuAt != 0) {
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    // The watchdog reads this thread's clock from its own.
    if (pthread_getcpuclockid(pthread_self(), &clock) != 0) clock = CLOCK_MONOTONIC;
    slot.cpuClock.store(clock);
  }
  slot.running.store(running);
  slot.deadline.store(deadline);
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

void BudgetHook(lua_State* L, lua_Debug* /*ar*/) {
  CheckLuaDeadline(L);
  // The state's large blocks may have come or gone since the last look.
  const int count = InstructionsPerCheck(L);
  if (lua_gethookcount(L) == count) return;
  SetBudgetHook(L, count);
  // The watchdog may have fired between the look and the reset, which undid its work.
  CheckLuaDeadline(L);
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

void SetLuaBudgetOverride(std::chrono::milliseconds budget, LuaClock clock) {
  g_overrideClock.store(static_cast<int>(clock), std::memory_order_relaxed);
  g_override.store(budget.count() > 0 ? budget.count() : 0, std::memory_order_relaxed);
}

void LuaLargeBlockMade(lua_State* running) {
  const int count = InstructionsPerCheck(running);
  if (lua_gethookcount(running) > count) SetBudgetHook(running, count);
}

bool LuaLargeBlockRefused(lua_State* running) {
  const LuaDeadline* deadline = t_deadline;
  if (deadline == nullptr || !deadline->Passed()) return false;
  // Lua makes the refusal a memory error, which unwinds to the nearest pcall; the hook raises
  // the budget's own error at the first instruction after it.
  SetBudgetHook(running, 1);
  t_refusal = {StateOf(running), MakeOverrunText(running, deadline->limit())};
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
  const LuaDeadline* deadline = t_deadline;
  if (deadline != nullptr) deadline->Follow(running);
  if (running != nullptr && lua_gethook(running) == &BudgetHook) {
    // Past the deadline the thread switched to stops at its first instruction too.
    SetBudgetHook(running,
                  deadline != nullptr && deadline->Passed() ? 1 : InstructionsPerCheck(running));
  }
  return ExchangeRunningLuaThread(L, running);
}

void CheckLuaDeadline(lua_State* L) {
  const LuaDeadline* deadline = t_deadline;
  if (deadline != nullptr && deadline->Passed()) RaiseOverrun(L, deadline->limit());
}

LuaWatchSlot* StartLuaWatchdog() {
  const std::lock_guard lock(g_watchdogMutex);
  auto slot = std::make_unique<LuaWatchSlot>();
  {
    const std::lock_guard listLock(g_listMutex);
    slot->next = g_list;
    g_list = slot.get();
  }
  if (g_watchdogUsers++ == 0) {
    g_watchdogOwner = std::make_unique<Watchdog>();
    g_watchdog.store(g_watchdogOwner.get());
  }
  return slot.release();
}

void StopLuaWatchdog(LuaWatchSlot* slot) {
  const std::lock_guard lock(g_watchdogMutex);
  {
    const std::lock_guard listLock(g_listMutex);
    for (LuaWatchSlot** link = &g_list; *link != nullptr; link = &(*link)->next) {
      if (*link == slot) {
        *link = slot->next;
        break;
      }
    }
  }
  // Unlinked under the list's lock, so the watchdog holds it no more.
  const std::unique_ptr<LuaWatchSlot> owned(slot);
  if (--g_watchdogUsers > 0) return;
  g_watchdog.store(nullptr);
  g_watchdogOwner.reset();
}

LuaThreadCPUScope::LuaThreadCPUScope(bool active) : previous_(t_threadCPU) {
  t_threadCPU = previous_ || active;
}

LuaThreadCPUScope::~LuaThreadCPUScope() {
  t_threadCPU = previous_;
}

LuaDeadline::LuaDeadline(lua_State* L, std::chrono::milliseconds budget)
    : LuaDeadline(L, Limit{std::chrono::steady_clock::now() + budget, budget,
                           t_threadCPU || g_overrideClock.load(std::memory_order_relaxed) ==
                                              static_cast<int>(LuaClock::kThreadCPU)
                               ? ThreadCPUNow() + std::chrono::nanoseconds(budget).count()
                               : 0}) {}

LuaDeadline::LuaDeadline(lua_State* L, const Limit& limit)
    : limit_(limit), previous_(t_deadline), L_(L), previousThread_(ExchangeRunningLuaThread(L, L)) {
  // Only limits of one clock compare; an outer limit of the other clock is looked at too.
  if (previous_ != nullptr && (previous_->limit_.cpuAt != 0) != (limit_.cpuAt != 0)) {
    otherClockOuter_ = true;
  } else if (previous_ != nullptr && (limit_.cpuAt != 0 ? previous_->limit_.cpuAt < limit_.cpuAt
                                                        : previous_->limit_.at < limit_.at)) {
    limit_ = previous_->limit_;
  }
  if (previous_ != nullptr) passed_.store(previous_->Passed());
  // A refusal of an earlier entry says nothing of this one's errors.
  if (previous_ == nullptr) t_refusal.state = nullptr;
  t_deadline = this;
  // Again at every entry: an overrun left it at every instruction.
  SetBudgetHook(L, InstructionsPerCheck(L));
  Arm();
}

LuaDeadline::~LuaDeadline() {
  Disarm();
  t_deadline = previous_;
  ExchangeRunningLuaThread(L_, previousThread_);
}

void LuaDeadline::Arm() {
  LuaWatchSlot* slot = LuaWatchSlotOf(L_);
  if (slot == nullptr) return;
  if (Claim(*slot, kFree)) {
    Fill(*slot, this, limit_, L_);
  } else {
    // Taken by an entry of this thread around this one (the state runs on one thread at a time).
    const LuaDeadline* holder = slot->deadline.load();
    bool outer = false;
    for (const LuaDeadline* d = previous_; d != nullptr && !outer; d = d->previous_) {
      outer = d == holder;
    }
    if (!outer || !Claim(*slot, kArmed)) return;
    outerInSlot_ = holder;
    outerRunning_ = slot->running.load();
    Fill(*slot, this, limit_, L_);
  }
  slot_ = slot;
  slot->state.store(kArmed);
  if (Watchdog* watchdog = g_watchdog.load()) watchdog->Armed();
}

void LuaDeadline::Disarm() {
  if (slot_ == nullptr) return;
  Claim(*slot_, kArmed);
  if (outerInSlot_ == nullptr) {
    slot_->state.store(kFree);
    return;
  }
  Fill(*slot_, outerInSlot_, outerInSlot_->limit_, outerRunning_);
  slot_->state.store(kArmed);
}

bool LuaDeadline::Passed() const {
  if (passed_.load(std::memory_order_relaxed)) return true;
  // CPU time never runs ahead of the wall clock, so the cheap look comes first.
  const bool own = std::chrono::steady_clock::now() >= limit_.at &&
                   (limit_.cpuAt == 0 || ThreadCPUNow() >= limit_.cpuAt);
  if (!own && !(otherClockOuter_ && previous_->Passed())) return false;
  passed_.store(true, std::memory_order_relaxed);
  return true;
}

void LuaDeadline::Follow(lua_State* running) const {
  if (slot_ == nullptr) return;
  slot_->running.store(running);
  // A firing that read the thread before the store ends before that thread may go away.
  WaitWhileFiring(*slot_);
}

}  // namespace QV
