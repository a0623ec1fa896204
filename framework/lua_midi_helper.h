// The MIDI scripting service of one instance. It owns a Lua state of the instance's own, made
// once the instance's host parameters exist, in which the built-in "midi.lua" and the user's
// scripts of the module's Scripts folder run once; the scripts read and set parameters of this and
// other instances, register functions for incoming MIDI, start timers and bind OSC addresses.
//
// Every MIDI item due in the render road goes to the module's hooks, then to the Lua handlers,
// then to MIDI-learn routing. Notes that OSC injects enter at NoteOn/NoteOff and are not routed.
//
// Locks: the Lua lock is held around every use of the state, on every thread (host control
// thread at start-up, audio thread for MIDI, timer worker, OSC task thread). Inside it the
// native functions may take the registry lock and then the timer lock; nothing takes the Lua
// lock while holding either of those. The module hooks run before the Lua lock is taken and
// the routing after it is released. In real time the audio thread only tries the Lua lock:
// while a script runs elsewhere, the Lua handlers get the block's messages in a later block, in
// order (the hooks and the routing still get them in their own block). When the host renders
// offline it waits for the lock, the block's budget holds no handler back, and a handler's
// allowance counts its own CPU time, so an offline render is the same every time, however busy
// the machine. Timer functions and calls from OSC take the lock for one call
// at a time, and first let MIDI that waits for it go ahead.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_timers.h"
#include "framework/lua/lua_value.h"
#include "framework/lua/midi_handlers.h"
#include "framework/message_queue.h"
#include "framework/parameters.h"
#include "platform/threads/critical_section.h"

struct lua_State;
class QvrlMirelockBase;

namespace QV {

// Lent to the scripting state by the instance's OSC server: the bodies of the Lua globals
// "registerOSCPathForParameter", "registerOSCPathForParameterNormalized",
// "registerOSCPathForFunction" and "sendOSC". Each reads its arguments from the stack, reports
// misuse with a Lua error (luaL_error, luaL_check*) and returns its Lua result count, like a
// lua_CFunction. They run inside Lua with the Lua lock held; C++ exceptions that leave them
// become Lua errors.
class LuaOSCBindings {
 public:
  virtual int RegisterOSCPathForParameter(lua_State* L, bool normalized) = 0;
  virtual int RegisterOSCPathForFunction(lua_State* L) = 0;
  virtual int SendOSCFromLua(lua_State* L) = 0;

 protected:
  ~LuaOSCBindings() = default;
};

class LuaMIDIHelper {
 public:
  // Lua registry keys of the service and of its parameter-name map.
  static constexpr const char* kRefconKey = "QV::LuaMIDIHelper::kRefcon";
  static constexpr const char* kParamLookupKey = "QV::LuaMIDIHelper::kParamLookup";

  LuaMIDIHelper(QvrlMirelockBase* owner, MessageQueue* midiQueue);
  virtual ~LuaMIDIHelper();
  LuaMIDIHelper(const LuaMIDIHelper&) = delete;
  LuaMIDIHelper& operator=(const LuaMIDIHelper&) = delete;

  // ---- MIDI into the Lua handlers (channel 0-15; Lua sees channel + 1) ----
  virtual void NoteOn(uint8_t channel, uint8_t note, uint8_t velocity);
  virtual void NoteOff(uint8_t channel, uint8_t note, uint8_t velocity);
  // Also assembles NRPNs; called by the render road only (one thread).
  virtual void ControlChange(uint8_t channel, uint8_t controller, uint8_t value);
  virtual void PitchWheel(uint8_t channel, uint8_t lsb, uint8_t msb);
  void ProgramChange(uint8_t channel, uint8_t program);
  void ChannelPressure(uint8_t channel, uint8_t pressure);
  void PolyPressure(uint8_t channel, uint8_t note, uint8_t pressure);

  // Every item due in the render road; only short MIDI messages are dispatched and routed.
  virtual void HandleMIDIMessage(const MessageQueueItem& item);
  // At the start of every block: a new budget for the block's handlers (LuaEntry::kMIDI), which
  // decides whether a handler starts; each one that starts has that much again of its own. Then
  // the messages that earlier blocks could not hand the scripts (the Lua lock was busy or their
  // budget spent). In real time only if the lock is free now, never waiting; `offline` (the host
  // renders faster than real time) waits for the lock and starts every handler.
  void RunDeferredMIDI(bool offline);
  // MIDI messages for the scripts dropped because the messages waiting were too many; each drop
  // is also reported on standard error.
  uint64_t DroppedScriptMIDI() const { return droppedTotal_.load(std::memory_order_relaxed); }
  // Before a timer function or a call from OSC takes the Lua lock: while MIDI for the scripts
  // waits for it, waits until the render road has taken that MIDI (two blocks at most), or
  // kYieldToMIDILimit. Not with the Lua lock held.
  void YieldToWaitingMIDI() const;
  static constexpr std::chrono::milliseconds kYieldToMIDILimit{20};

  // ---- what the scripts see of the owner ----
  virtual bool IsParameterUsed(int32_t index);
  // The eight indicator bytes of the owner's display block (ids 0-7; others are ignored).
  virtual void SetGUIBoolValue(int32_t id, bool value);
  virtual bool GetGUIBoolValue(int32_t id);
  // Adds globals after the common ones; the default adds "addScale", which hands each scale to
  // the owner's AddScale.
  virtual void RegisterFunctions(lua_State* L);

  // ---- life ----
  // Before the state is made (the owner's Reset, from its properties 64007 and 64010).
  void SetParameterTable(uint32_t count, const ParameterDescription* table);
  // Makes the state and runs the start-up scripts, once; later calls keep the state. The owner
  // calls it once the host parameters exist, since the scripts reach them.
  void CreateState();
  // Ends the timers (waiting for a running callback, holding no lock), then closes the state.
  // Nothing runs in it afterwards and it is never made again. Not from a timer callback.
  void Shutdown();
  // Binds the OSC globals to the instance's OSC server; null unbinds (the registerOSCPath
  // globals then do nothing, and so does "sendOSC").
  void AttachOSC(LuaOSCBindings* osc);

  // ---- entries for the OSC server and the tests ----
  // The state; null before CreateState and once shut down. Use it only while holding
  // LuaLock().
  lua_State* GetLuaState();
  platform::CriticalSection& LuaLock() { return luaLock_; }
  // The service of a state made by this class (from inside Lua).
  static LuaMIDIHelper* FromLua(lua_State* L);
  // The module index of a parameter name, as written in the table, blanks included; raises the
  // Lua error "parameter not found: '<name>'" (from inside Lua).
  static int32_t LookupParameter(lua_State* L, const char* name);

  // Each takes the Lua lock, checks stack room for the arguments and results, calls in
  // protected mode and leaves the stack as it found it. False, with `error` set, when there is
  // no state, the stack cannot take them or the call failed (a non-function included).
  //
  // The global function `name` (read without metamethods) with `resultCount` results; a fixed
  // count pads with nils, LUA_MULTRET (-1) takes all. `results` may be null.
  bool CallGlobal(std::string_view name, std::span<const LuaValue> arguments, int resultCount,
                  std::vector<LuaValue>* results, std::string* error);
  // The function behind a registry reference (an OSC function path), with no results; lets
  // waiting MIDI go first.
  bool CallReference(int reference, std::span<const LuaValue> arguments, std::string* error);
  // Runs a chunk of Lua text; all its results.
  bool RunChunk(std::string_view code, std::string_view chunkName, std::vector<LuaValue>* results,
                std::string* error);

  // True for a name that was a global before any script ran (the standard libraries and the
  // built-in API): the network may call only functions the scripts defined.
  bool IsStartupGlobal(std::string_view name);

  QvrlMirelockBase* Owner() const { return owner_; }
  uint32_t ParameterCount() const { return parameterCount_; }
  const ParameterDescription* ParameterTable() const { return parameterTable_; }
  // Live timer records, for tests and diagnostics.
  size_t TimerCount() const { return timers_.Count(); }

 private:
  friend struct MIDIScriptGlobals;

  void BuildState(lua_State* L);
  void RunStartupScripts(lua_State* L);
  void RunTimer(uint64_t id, bool periodic);
  void CloseLuaState();
  // The Lua handlers of one message: now if the Lua lock is free (or offline, once it is), else
  // in a later block.
  void ToScripts(const ScriptMIDIEvent& event);
  // The block's budget, started at its first use; false once spent. Never spent offline.
  bool BlockBudgetLeft();
  // Takes the Lua lock into `lock`: offline waiting for it, in real time only if it is free.
  bool LockForMIDI(std::unique_lock<platform::CriticalSection>& lock);
  void Defer(const ScriptMIDIEvent& event);
  // After the render road let the lock go: whether MIDI still waits.
  void NoteWaitingMIDI() { midiWaiting_.store(!deferred_.Empty(), std::memory_order_release); }
  // With the Lua lock held. False when the block's budget ended first: the message keeps the
  // count of its handlers that ran.
  bool DispatchDeferred();
  void RunWaitingMIDI();
  bool Dispatch(lua_State* L, ScriptMIDIEvent& event);

  QvrlMirelockBase* owner_;
  MessageQueue* midiQueue_;
  LuaOSCBindings* osc_ = nullptr;
  uint32_t parameterCount_ = 0;
  const ParameterDescription* parameterTable_ = nullptr;

  platform::CriticalSection luaLock_;
  lua_State* state_ = nullptr;
  bool closed_ = false;
  std::map<std::string, int32_t> parameterLookup_;
  std::set<std::string, std::less<>> startupGlobals_;

  MIDIHandlerLists handlers_;
  // Set once a script registers a handler; until then MIDI does not try the Lua lock.
  std::atomic<bool> hasHandlers_{false};
  NrpnAssembler nrpn_;
  // Only the thread that delivers MIDI (the render road) uses these.
  DeferredMIDI deferred_;
  bool offline_ = false;
  bool blockBudgetStarted_ = false;
  LuaDeadline::Limit blockLimit_{};
  // Written by the render road only: MIDI for the scripts waits for the Lua lock (deferred, or
  // offline waiting for it), and the blocks begun, which a yielding thread watches.
  std::atomic<bool> midiWaiting_{false};
  std::atomic<uint32_t> blocks_{0};
  std::atomic<uint64_t> droppedTotal_{0};

  LuaTimers timers_;
};

}  // namespace QV
