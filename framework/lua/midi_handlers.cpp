#include "framework/lua/midi_handlers.h"

#include <lua.hpp>

#include "framework/lua/lua_budget.h"
#include "framework/lua/script_output.h"

namespace QV {

void MIDIHandlerLists::AddCatchAll(MIDIHandlerKind kind, int reference) {
  Add(catchAll_[static_cast<size_t>(kind)], reference);
}

void MIDIHandlerLists::AddForNumber(MIDIHandlerKind kind, int32_t number, int reference) {
  Add(byNumber_[static_cast<size_t>(kind)][number], reference);
}

void MIDIHandlerLists::AddPitchWheel(int reference) {
  Add(pitchWheel_, reference);
}

void MIDIHandlerLists::AddChannelPressure(int reference) {
  Add(channelPressure_, reference);
}

MIDIHandlerLists::Run MIDIHandlerLists::Begin(std::chrono::steady_clock::time_point startBy,
                                              std::chrono::milliseconds allowance,
                                              const Progress& progress) const {
  Run run{startBy, allowance, progress};
  if (run.progress.registeredBefore == 0) run.progress.registeredBefore = registrations_ + 1;
  return run;
}

bool MIDIHandlerLists::Call(lua_State* L, MIDIHandlerKind kind, int32_t number,
                            std::initializer_list<double> arguments, Run& run) const {
  const size_t k = static_cast<size_t>(kind);
  if (!CallList(L, &catchAll_[k], arguments, run)) return false;
  // Map nodes stay put when a handler registers another number, so the found list stays valid.
  // A number without a list is passed as an empty list: the count of lists met stays the same
  // whether a handler registers one meanwhile or not.
  const auto it = byNumber_[k].find(number);
  return CallList(L, it != byNumber_[k].end() ? &it->second : nullptr, arguments, run);
}

bool MIDIHandlerLists::CallPitchWheel(lua_State* L, std::initializer_list<double> arguments,
                                      Run& run) const {
  return CallList(L, &pitchWheel_, arguments, run);
}

bool MIDIHandlerLists::CallChannelPressure(lua_State* L, std::initializer_list<double> arguments,
                                           Run& run) const {
  return CallList(L, &channelPressure_, arguments, run);
}

bool MIDIHandlerLists::CallList(lua_State* L, const List* list,
                                std::initializer_list<double> arguments, Run& run) {
  const uint32_t at = run.list++;
  Progress& progress = run.progress;
  // Passed in an earlier block.
  if (at < progress.list) return true;
  if (at > progress.list) progress = {progress.registeredBefore, at, 0};
  const int argumentCount = static_cast<int>(arguments.size());
  if (list == nullptr || !lua_checkstack(L, argumentCount + 1)) return true;
  // By index, looking at the size each time: a handler may register more handlers, which can
  // move the list's storage; those, at the end, were registered too late for this message.
  for (; progress.called < list->size(); ++progress.called) {
    const Handler handler = (*list)[progress.called];
    if (handler.registration >= progress.registeredBefore) break;
    // Once the block's budget is spent the rest wait; a handler that starts is never cut short
    // for the work of those before it.
    if (std::chrono::steady_clock::now() >= run.startBy) return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, handler.reference);
    for (double a : arguments) lua_pushnumber(L, a);
    const LuaDeadline deadline(L, run.allowance);
    if (lua_pcall(L, argumentCount, 0, 0) != 0) {
      ReportLuaError(L, -1, "error in MIDI handler: ");
      lua_pop(L, 1);
    }
  }
  return true;
}

void MIDIHandlerLists::Clear() {
  for (auto& list : catchAll_) list.clear();
  for (auto& map : byNumber_) map.clear();
  pitchWheel_.clear();
  channelPressure_.clear();
}

bool DeferredMIDI::Push(const ScriptMIDIEvent& event) {
  if (count_ == kCapacity) {
    ++dropped_;
    return false;
  }
  events_[(first_ + count_) % kCapacity] = event;
  ++count_;
  return true;
}

uint32_t DeferredMIDI::TakeDropped() {
  const uint32_t dropped = dropped_;
  dropped_ = 0;
  return dropped;
}

bool NrpnAssembler::Feed(uint8_t controller, uint8_t value) {
  switch (controller) {
    case 6:
      dataMSB_ = value;
      return true;
    case 38:
      dataLSB_ = value;
      return true;
    case 98:
      parameterLSB_ = value;
      return false;
    case 99:
      parameterMSB_ = value;
      return false;
    default:
      return false;
  }
}

}  // namespace QV
