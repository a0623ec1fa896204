#include "framework/lua/lua_timers.h"

#include <cmath>
#include <lua.hpp>
#include <mutex>
#include <utility>

namespace QV {

uint32_t TimerMilliseconds(double seconds) {
  const double ms = seconds * 1000.0;
  if (!(ms == ms)) return 0;
  // 2^63 as a double; anything at or beyond it would make the conversion undefined.
  constexpr double kLimit = 9223372036854775808.0;
  int64_t whole;
  if (ms >= kLimit) {
    whole = INT64_MAX;
  } else if (ms <= -kLimit) {
    whole = INT64_MIN;
  } else {
    whole = static_cast<int64_t>(ms);
  }
  return static_cast<uint32_t>(static_cast<uint64_t>(whole));
}

LuaTimers::LuaTimers(std::function<void(uint64_t id, bool periodic)> fire)
    : fire_(std::move(fire)) {}

LuaTimers::~LuaTimers() {
  Shutdown();
}

int LuaTimers::Start(lua_State* L, bool periodic) {
  const double seconds = luaL_checknumber(L, 1);
  if (!lua_isfunction(L, 2)) {
    return luaL_error(L, "second argument to requestTimerCallback() is not a function");
  }
  // Only Lua starts timers, under the Lua lock: the count cannot grow between here and the
  // insertion below.
  if (Count() >= kMaxLuaTimers) {
    return luaL_error(L, "too many pending timers (at most %d)", static_cast<int>(kMaxLuaTimers));
  }
  lua_pushvalue(L, 2);
  const int reference = luaL_ref(L, LUA_REGISTRYINDEX);
  const uint32_t ms = TimerMilliseconds(seconds);

  // The handle first: its allocation may raise a Lua error, which must not leave a timer behind.
  auto* handle = static_cast<uint64_t*>(lua_newuserdata(L, sizeof(uint64_t)));
  *handle = 0;
  luaL_getmetatable(L, kLuaTimerMetatable);
  lua_setmetatable(L, -2);

  std::lock_guard lock(lock_);
  const uint64_t id = nextId_++;
  // The record is in the set before the timer exists; a callback due at once waits for the
  // timer lock and then finds it complete.
  Record& record = records_.emplace(id, Record{reference, platform::kNoTimer}).first->second;
  // Failures are not reported: such a timer never fires and its record stays until Shutdown.
  record.timer =
      queue_.CreateTimer([this, id, periodic] { OnTimer(id, periodic); }, ms, periodic ? ms : 0);
  *handle = id;
  return 1;
}

int LuaTimers::Cancel(lua_State* L) {
  const uint64_t id = *static_cast<const uint64_t*>(luaL_checkudata(L, 1, kLuaTimerMetatable));
  std::lock_guard lock(lock_);
  const auto it = records_.find(id);
  if (it == records_.end()) return 0;  // ended or cancelled before
  // Never waits for a running callback: it may be waiting for the Lua lock this thread holds.
  queue_.CancelTimer(it->second.timer);
  // Safe while the function runs (it may cancel itself): the call holds it on the stack.
  luaL_unref(L, LUA_REGISTRYINDEX, it->second.reference);
  records_.erase(it);
  return 0;
}

int LuaTimers::Take(uint64_t id, bool periodic) {
  std::lock_guard lock(lock_);
  const auto it = records_.find(id);
  if (it == records_.end()) return LUA_NOREF;  // cancelled meanwhile
  const int reference = it->second.reference;
  // The queue has already ended a one-shot timer as this call started.
  if (!periodic) records_.erase(it);
  return reference;
}

void LuaTimers::OnTimer(uint64_t id, bool periodic) {
  fire_(id, periodic);
}

void LuaTimers::Shutdown() {
  queue_.Shutdown();
  std::lock_guard lock(lock_);
  records_.clear();
}

size_t LuaTimers::Count() const {
  std::lock_guard lock(lock_);
  return records_.size();
}

}  // namespace QV
