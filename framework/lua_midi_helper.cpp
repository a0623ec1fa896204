#include "framework/lua_midi_helper.h"

#include <cstdio>
#include <lua.hpp>
#include <mutex>
#include <thread>

#include "framework/audio_thread_output.h"
#include "framework/instance_registry.h"
#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_memory.h"
#include "framework/lua/lua_sandbox.h"
#include "framework/lua/lua_support.h"
#include "framework/lua/script_output.h"
#include "framework/module_base.h"

namespace QV {

LuaMIDIHelper::LuaMIDIHelper(QvrlMirelockBase* owner, MessageQueue* midiQueue)
    : owner_(owner),
      midiQueue_(midiQueue),
      timers_([this](uint64_t id, bool periodic) { RunTimer(id, periodic); }) {}

LuaMIDIHelper::~LuaMIDIHelper() {
  Shutdown();
}

// ---- MIDI dispatch ----

// In real time the audio thread never waits for a script running elsewhere (a timer, an OSC
// call): when the Lua lock is taken, the message waits in fixed storage for a later block, and
// every message after it too, so that the handlers see them in order. So do the messages that
// come once the block's handlers have spent its budget. Offline nothing waits for a later block.
void LuaMIDIHelper::ToScripts(const ScriptMIDIEvent& event) {
  if (!hasHandlers_.load(std::memory_order_acquire)) return;
  if (!BlockBudgetLeft()) {
    Defer(event);
    return;
  }
  std::unique_lock<platform::CriticalSection> lock(luaLock_, std::defer_lock);
  if (!LockForMIDI(lock)) {
    Defer(event);
    return;
  }
  // Offline, a handler's allowance is its own CPU time, so a busy machine renders the same.
  const LuaThreadCPUScope cpu(offline_);
  ScriptMIDIEvent current = event;
  if (!DispatchDeferred() || (state_ != nullptr && !Dispatch(state_, current))) Defer(current);
  NoteWaitingMIDI();
}

void LuaMIDIHelper::RunDeferredMIDI(bool offline) {
  offline_ = offline;
  blockBudgetStarted_ = false;
  blocks_.fetch_add(1, std::memory_order_release);
  // Reported here, whether or not the lock is free.
  if (const uint32_t dropped = deferred_.TakeDropped(); dropped > 0) {
    droppedTotal_.fetch_add(dropped, std::memory_order_relaxed);
    PostAudioThreadPrintf(OutputStream::kError,
                          "LuaMIDIHelper: %u MIDI messages for the scripts dropped while the Lua "
                          "lock was busy or the handlers' budget spent\n",
                          static_cast<unsigned>(dropped));
  }
  if (!deferred_.Empty()) RunWaitingMIDI();
}

bool LuaMIDIHelper::BlockBudgetLeft() {
  if (!blockBudgetStarted_) {
    const std::chrono::milliseconds budget = LuaBudget(LuaEntry::kMIDI);
    blockLimit_ = {offline_ ? std::chrono::steady_clock::time_point::max()
                            : std::chrono::steady_clock::now() + budget,
                   budget};
    blockBudgetStarted_ = true;
  }
  return std::chrono::steady_clock::now() < blockLimit_.at;
}

bool LuaMIDIHelper::LockForMIDI(std::unique_lock<platform::CriticalSection>& lock) {
  if (!offline_) return lock.try_lock();
  // Timer functions and OSC calls let this thread go first.
  midiWaiting_.store(true, std::memory_order_release);
  lock.lock();
  return true;
}

void LuaMIDIHelper::Defer(const ScriptMIDIEvent& event) {
  deferred_.Push(event);
  midiWaiting_.store(true, std::memory_order_release);
}

void LuaMIDIHelper::YieldToWaitingMIDI() const {
  if (!midiWaiting_.load(std::memory_order_acquire)) return;
  const uint32_t begun = blocks_.load(std::memory_order_acquire);
  const auto until = std::chrono::steady_clock::now() + kYieldToMIDILimit;
  // Two blocks: the render road has had a whole block's start with the lock free.
  while (midiWaiting_.load(std::memory_order_acquire) &&
         blocks_.load(std::memory_order_acquire) - begun < 2 &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

void LuaMIDIHelper::RunWaitingMIDI() {
  if (!BlockBudgetLeft()) return;
  std::unique_lock<platform::CriticalSection> lock(luaLock_, std::defer_lock);
  if (!LockForMIDI(lock)) return;
  const LuaThreadCPUScope cpu(offline_);
  DispatchDeferred();
  NoteWaitingMIDI();
}

bool LuaMIDIHelper::DispatchDeferred() {
  if (state_ == nullptr) {
    deferred_.Clear();
    return true;
  }
  return deferred_.Drain([this](ScriptMIDIEvent& event) { return Dispatch(state_, event); });
}

bool LuaMIDIHelper::Dispatch(lua_State* L, ScriptMIDIEvent& e) {
  const double channel = e.channel + 1.0;
  MIDIHandlerLists::Run run = handlers_.Begin(blockLimit_.at, blockLimit_.budget, e.progress);
  bool done = true;
  switch (e.status) {
    case 0x90:
      done = handlers_.Call(L, MIDIHandlerKind::kNoteOn, e.data1,
                            {channel, 1.0 * e.data1, 1.0 * e.data2}, run);
      break;
    case 0x80:
      done = handlers_.Call(L, MIDIHandlerKind::kNoteOff, e.data1,
                            {channel, 1.0 * e.data1, 1.0 * e.data2}, run);
      break;
    case 0xA0:
      done = handlers_.Call(L, MIDIHandlerKind::kPolyPressure, e.data1,
                            {channel, 1.0 * e.data1, 1.0 * e.data2}, run);
      break;
    case 0xB0:
      if (e.dataEntry) {
        done = handlers_.Call(L, MIDIHandlerKind::kNRPN, e.nrpnNumber,
                              {channel, 1.0 * e.nrpnNumber, 1.0 * e.nrpnValue}, run);
      }
      done = done && handlers_.Call(L, MIDIHandlerKind::kController, e.data1,
                                    {channel, 1.0 * e.data1, 1.0 * e.data2}, run);
      break;
    case 0xC0:
      done = handlers_.Call(L, MIDIHandlerKind::kProgramChange, e.data1, {channel, 1.0 * e.data1},
                            run);
      break;
    case 0xD0:
      done = handlers_.CallChannelPressure(L, {channel, 1.0 * e.data1}, run);
      break;
    case 0xE0:
      done = handlers_.CallPitchWheel(L, {channel, e.data2 * 128.0 + e.data1}, run);
      break;
    default:
      break;
  }
  e.progress = run.progress;
  return done;
}

void LuaMIDIHelper::NoteOn(uint8_t channel, uint8_t note, uint8_t velocity) {
  ToScripts({0x90, channel, note, velocity, false, 0, 0});
}

void LuaMIDIHelper::NoteOff(uint8_t channel, uint8_t note, uint8_t velocity) {
  ToScripts({0x80, channel, note, velocity, false, 0, 0});
}

void LuaMIDIHelper::ControlChange(uint8_t channel, uint8_t controller, uint8_t value) {
  // Assembled even while no script listens, so that a number selected before a handler
  // exists still applies.
  const bool dataEntry = nrpn_.Feed(controller, value);
  ToScripts({0xB0, channel, controller, value, dataEntry, static_cast<uint16_t>(nrpn_.Number()),
             static_cast<uint16_t>(nrpn_.Value())});
}

void LuaMIDIHelper::PitchWheel(uint8_t channel, uint8_t lsb, uint8_t msb) {
  ToScripts({0xE0, channel, lsb, msb, false, 0, 0});
}

void LuaMIDIHelper::ProgramChange(uint8_t channel, uint8_t program) {
  ToScripts({0xC0, channel, program, 0, false, 0, 0});
}

void LuaMIDIHelper::ChannelPressure(uint8_t channel, uint8_t pressure) {
  ToScripts({0xD0, channel, pressure, 0, false, 0, 0});
}

void LuaMIDIHelper::PolyPressure(uint8_t channel, uint8_t note, uint8_t pressure) {
  ToScripts({0xA0, channel, note, pressure, false, 0, 0});
}

void LuaMIDIHelper::HandleMIDIMessage(const MessageQueueItem& item) {
  if (item.Type() != kMessageItemMIDI) return;
  const uint8_t channel = item.Channel();
  switch (item.Status()) {
    case 0x90:
      if (item.Data2() != 0) {
        NoteOn(channel, item.Data1(), item.Data2());
      } else {
        NoteOff(channel, item.Data1(), 0);
      }
      break;
    case 0x80:
      NoteOff(channel, item.Data1(), item.Data2());
      break;
    case 0xA0:
      PolyPressure(channel, item.Data1(), item.Data2());
      break;
    case 0xB0:
      ControlChange(channel, item.Data1(), item.Data2());
      break;
    case 0xC0:
      ProgramChange(channel, item.Data1());
      break;
    case 0xD0:
      ChannelPressure(channel, item.Data1());
      break;
    case 0xE0:
      PitchWheel(channel, item.Data1(), item.Data2());
      break;
    default:
      break;
  }
  // After the Lua lock is released: routing takes the registry lock.
  InstanceRegistry::RouteMIDIMessage(item, owner_);
}

// ---- what the scripts see of the owner ----

bool LuaMIDIHelper::IsParameterUsed(int32_t) {
  return true;
}

void LuaMIDIHelper::SetGUIBoolValue(int32_t id, bool value) {
  if (id < 0 || id > 7 || owner_ == nullptr) return;
  owner_->GetDisplayBlock()->StoreU8(kDisplayIndicatorOffset + static_cast<uint32_t>(id),
                                     value ? 1 : 0);
}

bool LuaMIDIHelper::GetGUIBoolValue(int32_t id) {
  if (id < 0 || id > 7 || owner_ == nullptr) return false;
  return owner_->GetDisplayBlock()->LoadU8(kDisplayIndicatorOffset + static_cast<uint32_t>(id)) !=
         0;
}

// ---- life ----

void LuaMIDIHelper::SetParameterTable(uint32_t count, const ParameterDescription* table) {
  std::lock_guard lock(luaLock_);
  parameterCount_ = table != nullptr ? count : 0;
  parameterTable_ = table;
}

lua_State* LuaMIDIHelper::GetLuaState() {
  std::lock_guard lock(luaLock_);
  return state_;
}

void LuaMIDIHelper::CreateState() {
  std::lock_guard lock(luaLock_);
  if (state_ != nullptr || closed_) return;
  lua_State* L = NewCappedLuaState();
  if (L == nullptr) return;
  state_ = L;
  BuildState(L);
  // The globals that exist before any script runs.
  lua_pushnil(L);
  while (lua_next(L, LUA_GLOBALSINDEX) != 0) {
    if (lua_type(L, -2) == LUA_TSTRING) startupGlobals_.emplace(lua_tostring(L, -2));
    lua_pop(L, 1);
  }
  RunStartupScripts(L);
}

void LuaMIDIHelper::AttachOSC(LuaOSCBindings* osc) {
  std::lock_guard lock(luaLock_);
  osc_ = osc;
}

void LuaMIDIHelper::Shutdown() {
  // Waits for a running callback, which may be waiting for the Lua lock: no lock is held here.
  timers_.Shutdown();
  std::lock_guard lock(luaLock_);
  CloseLuaState();
  closed_ = true;
  hasHandlers_.store(false, std::memory_order_release);
  handlers_.Clear();
  osc_ = nullptr;
}

void LuaMIDIHelper::CloseLuaState() {
  if (state_ == nullptr) return;
  // Only our own native finalisers run here: scripts cannot give a value one (and Lua runs
  // finalisers with the hooks off, so no budget could stop one).
  CloseCappedLuaState(state_);
  state_ = nullptr;
  parameterLookup_.clear();
}

void LuaMIDIHelper::RunTimer(uint64_t id, bool periodic) {
  YieldToWaitingMIDI();
  std::lock_guard lock(luaLock_);
  lua_State* L = state_;
  if (L == nullptr) return;
  // Looked up under the Lua lock: a reference let go by cancelTimer may have been given to
  // another function since the timer fired.
  const int reference = timers_.Take(id, periodic);
  if (reference == LUA_NOREF) return;
  const bool room = lua_checkstack(L, 1) != 0;
  if (room) lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
  // A one-shot timer has ended: its function lives on the stack for this call only.
  if (!periodic) luaL_unref(L, LUA_REGISTRYINDEX, reference);
  if (!room) return;
  const LuaDeadline deadline(L, LuaEntry::kTimer);
  // The timer goes on; the error is reported and its value removed, so the stack is as before.
  if (lua_pcall(L, 0, 0, 0) != 0) {
    ReportLuaError(L, -1, "error in timer function: ");
    lua_pop(L, 1);
  }
}

LuaMIDIHelper* LuaMIDIHelper::FromLua(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kRefconKey);
  auto* service = static_cast<LuaMIDIHelper*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  return service;
}

int32_t LuaMIDIHelper::LookupParameter(lua_State* L, const char* name) {
  lua_getfield(L, LUA_REGISTRYINDEX, kParamLookupKey);
  const auto* lookup = static_cast<const std::map<std::string, int32_t>*>(lua_touserdata(L, -1));
  lua_pop(L, 1);
  if (lookup != nullptr) {
    const auto it = lookup->find(name);
    if (it != lookup->end()) return it->second;
  }
  return luaL_error(L, "parameter not found: '%s'", name);
}

// ---- calls from outside ----

namespace {

bool Fail(std::string* error, const char* text) {
  if (error != nullptr) *error = text;
  return false;
}

// Pushes the arguments after the function already on the stack; false when they do not fit.
bool PushArguments(lua_State* L, std::span<const LuaValue> arguments, std::string* error) {
  if (arguments.size() > LUAI_MAXCSTACK || !lua_checkstack(L, static_cast<int>(arguments.size()))) {
    return Fail(error, "too many arguments for the Lua stack");
  }
  for (const LuaValue& value : arguments) PushLuaValue(L, value);
  return true;
}

bool NoState(std::string* error) {
  return Fail(error, "no Lua state");
}

}  // namespace

bool LuaMIDIHelper::CallGlobal(std::string_view name, std::span<const LuaValue> arguments,
                               int resultCount, std::vector<LuaValue>* results,
                               std::string* error) {
  std::lock_guard lock(luaLock_);
  lua_State* L = state_;
  if (L == nullptr) return NoState(error);
  LuaStackGuard guard(L);
  if (!lua_checkstack(L, 2)) return Fail(error, "the Lua stack is full");
  // Raw: a metamethod on the globals (a strict-mode script) could raise an error outside any
  // protected call.
  lua_pushlstring(L, name.data(), name.size());
  lua_rawget(L, LUA_GLOBALSINDEX);
  if (!PushArguments(L, arguments, error)) return false;
  const LuaDeadline deadline(L, LuaEntry::kCall);
  return ProtectedCall(L, static_cast<int>(arguments.size()), resultCount, results, error);
}

bool LuaMIDIHelper::IsStartupGlobal(std::string_view name) {
  std::lock_guard lock(luaLock_);
  return startupGlobals_.find(name) != startupGlobals_.end();
}

bool LuaMIDIHelper::CallReference(int reference, std::span<const LuaValue> arguments,
                                  std::string* error) {
  YieldToWaitingMIDI();
  std::lock_guard lock(luaLock_);
  lua_State* L = state_;
  if (L == nullptr) return NoState(error);
  LuaStackGuard guard(L);
  if (!lua_checkstack(L, 1)) return Fail(error, "the Lua stack is full");
  lua_rawgeti(L, LUA_REGISTRYINDEX, reference);
  if (!PushArguments(L, arguments, error)) return false;
  const LuaDeadline deadline(L, LuaEntry::kCall);
  return ProtectedCall(L, static_cast<int>(arguments.size()), 0, nullptr, error);
}

bool LuaMIDIHelper::RunChunk(std::string_view code, std::string_view chunkName,
                             std::vector<LuaValue>* results, std::string* error) {
  std::lock_guard lock(luaLock_);
  lua_State* L = state_;
  if (L == nullptr) return NoState(error);
  LuaStackGuard guard(L);
  const std::string name(chunkName);
  const LuaDeadline deadline(L, LuaEntry::kCall);
  if (LoadSourceBuffer(L, code.data(), code.size(), name.c_str()) != 0) {
    if (error != nullptr) *error = LuaErrorText(L, -1);
    return false;
  }
  return ProtectedCall(L, 0, LUA_MULTRET, results, error);
}

}  // namespace QV
