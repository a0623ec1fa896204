// The timers of one MIDI scripting state: "requestTimedCallback", "requestPeriodicCallback" and
// "cancelTimer" on a TimerQueue of the instance's own.
//
// Each timer gets an id that is never reused; its Lua handle holds that id, and the queue's
// callback carries it, so neither a stale handle nor a late callback can reach a newer timer.
// The timer lock guards the set of live records. Inside Lua (Lua lock held) the globals take
// the timer lock; a callback takes the Lua lock and then, inside it, the timer lock to find its
// record. Shutdown waits for a running callback and must hold neither lock.
//
// A script can arm timers from its timers: at most kMaxLuaTimers are live per instance, and the
// function of a timer that has ended is let go, so neither the set nor the state grows without
// end.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "platform/threads/critical_section.h"
#include "platform/threads/timer_queue.h"

struct lua_State;

namespace QV {

// Lua registry name of the handles' metatable.
inline constexpr const char* kLuaTimerMetatable = "QV::LuaMIDIHelper::Timer";
// Live timers per instance; a request beyond is a Lua error.
inline constexpr size_t kMaxLuaTimers = 1024;

// Seconds to the queue's milliseconds: the product truncated to 64 bits, its low 32 bits read
// as unsigned (so -1 s is 4294966296 ms). NaN counts as 0; values beyond 64 bits are clamped.
uint32_t TimerMilliseconds(double seconds);

class LuaTimers {
 public:
  // `fire` is called on the worker thread, with no lock held, when a timer is due; it takes the
  // Lua lock and then asks Take for the timer's function.
  explicit LuaTimers(std::function<void(uint64_t id, bool periodic)> fire);
  ~LuaTimers();
  LuaTimers(const LuaTimers&) = delete;
  LuaTimers& operator=(const LuaTimers&) = delete;

  // The bodies of the three globals, run inside Lua with the Lua lock held.
  int Start(lua_State* L, bool periodic);
  int Cancel(lua_State* L);

  // With the Lua lock held: the registry reference of the function of a live timer, or
  // LUA_NOREF when the timer has ended or been cancelled meanwhile. A one-shot timer leaves the
  // set here; its reference is then the caller's to release.
  int Take(uint64_t id, bool periodic);

  // Ends every timer, waits for a running callback and frees the records. No callback runs
  // afterwards and no new timer starts. Not from a callback, not with the Lua or timer lock held.
  void Shutdown();

  // Live records: the timers that have neither ended nor been cancelled.
  size_t Count() const;

 private:
  struct Record {
    int reference;
    platform::TimerId timer;
  };

  void OnTimer(uint64_t id, bool periodic);

  std::function<void(uint64_t, bool)> fire_;
  mutable platform::CriticalSection lock_;  // the timer lock
  std::map<uint64_t, Record> records_;
  uint64_t nextId_ = 1;
  // Last: its worker, which calls into the members above, is stopped first.
  platform::TimerQueue queue_{"lua-timers"};
};

}  // namespace QV
