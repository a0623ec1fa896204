// The Lua functions that scripts registered for incoming MIDI, and the NRPN numbers assembled
// from controllers. Every entry is a registry reference of a Lua function; the lists only grow,
// in registration order, and a function registered twice is called twice.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <vector>

#include "framework/lua/lua_budget.h"

struct lua_State;

namespace QV {

enum class MIDIHandlerKind : uint8_t {
  kNoteOn,
  kNoteOff,
  kController,
  kNRPN,
  kProgramChange,
  kPolyPressure,
};
inline constexpr size_t kMIDIHandlerKindCount = 6;

class MIDIHandlerLists {
 public:
  // "requestAllNoteOn" and its kin.
  void AddCatchAll(MIDIHandlerKind kind, int reference);
  // "requestNoteOn" and its kin; the number is kept as given, without a range test.
  void AddForNumber(MIDIHandlerKind kind, int32_t number, int reference);
  void AddPitchWheel(int reference);
  void AddChannelPressure(int reference);

  // Where a message stands on its way through its lists, kept while it waits for a later block.
  // Lists only grow at their ends, so a handler's place in its list names it for good.
  struct Progress {
    uint64_t registeredBefore =
        0;                // handlers it sees: those registered before it began; 0: not begun
    uint32_t list = 0;    // lists of the message passed
    uint32_t called = 0;  // handlers called in the next list
  };
  // One message's way through its lists, going on from where an earlier block left it. The
  // block's budget decides only whether a handler starts; one that starts has its own full
  // allowance, so a block lasts at most its budget plus one handler's.
  struct Run {
    std::chrono::steady_clock::time_point startBy;
    std::chrono::milliseconds allowance;
    Progress progress;
    uint32_t list = 0;  // lists met in this run
  };
  Run Begin(std::chrono::steady_clock::time_point startBy, std::chrono::milliseconds allowance,
            const Progress& progress) const;

  // The catch-all list of the kind, then the list of the number, each function called in
  // protected mode with the arguments and no results. A function's error is reported and the
  // next one runs; the stack is left as found. Functions registered after the message began wait
  // for the next message. False, with run.progress at the first handler not called, when the
  // run's start-by time came first. Needs the Lua lock.
  bool Call(lua_State* L, MIDIHandlerKind kind, int32_t number,
            std::initializer_list<double> arguments, Run& run) const;
  bool CallPitchWheel(lua_State* L, std::initializer_list<double> arguments, Run& run) const;
  bool CallChannelPressure(lua_State* L, std::initializer_list<double> arguments, Run& run) const;

  void Clear();

 private:
  struct Handler {
    int reference;
    uint64_t registration;  // counts up over every list, never reused
  };
  using List = std::vector<Handler>;

  void Add(List& list, int reference) { list.push_back({reference, ++registrations_}); }
  static bool CallList(lua_State* L, const List* list, std::initializer_list<double> arguments,
                       Run& run);

  std::array<List, kMIDIHandlerKindCount> catchAll_;
  std::array<std::map<int32_t, List>, kMIDIHandlerKindCount> byNumber_;
  List pitchWheel_;
  List channelPressure_;
  uint64_t registrations_ = 0;
};

// One short MIDI message as the Lua handlers take it, NRPN included: the number and value of a
// data entry are those assembled when it arrived.
struct ScriptMIDIEvent {
  uint8_t status;  // 0x80 (note-offs, note-ons of velocity 0 included), 0x90 ... 0xE0
  uint8_t channel;
  uint8_t data1;
  uint8_t data2;
  bool dataEntry;  // a controller 6 or 38: the NRPN handlers run first
  uint16_t nrpnNumber;
  uint16_t nrpnValue;
  // How far its handlers got, when the budget of an earlier block ended inside the message.
  MIDIHandlerLists::Progress progress{};
};

// The messages that the scripts could not take in their own block (the Lua lock was busy, or the
// block's budget was spent), in arrival order, in storage fixed at construction: the audio thread
// fills and drains it without allocating. Used by one thread at a time.
class DeferredMIDI {
 public:
  static constexpr size_t kCapacity = 4096;

  // False, dropping the message, when full.
  bool Push(const ScriptMIDIEvent& event);
  bool Empty() const { return count_ == 0; }
  // Each message in order to `handle`, which returns false to stop: that message, as the handle
  // left it, stays first. True when all went.
  template <typename Handle>
  bool Drain(Handle&& handle) {
    while (count_ > 0) {
      if (!handle(events_[first_])) return false;
      first_ = (first_ + 1) % kCapacity;
      --count_;
    }
    return true;
  }
  void Clear() { first_ = count_ = 0; }
  // Messages dropped since the last call.
  uint32_t TakeDropped();

 private:
  std::array<ScriptMIDIEvent, kCapacity> events_{};
  size_t first_ = 0;
  size_t count_ = 0;
  uint32_t dropped_ = 0;
};

// NRPN from controllers: 99 and 98 select the parameter number (MSB, LSB), 6 and 38 enter the
// data (MSB, LSB). One set for all sixteen channels, never reset, so a number selected on one
// channel applies to data entered on another.
class NrpnAssembler {
 public:
  // True when the controller is a data entry (6 or 38), after which Number and Value hold the
  // NRPN to dispatch.
  bool Feed(uint8_t controller, uint8_t value);
  uint32_t Number() const { return parameterMSB_ * 128 + parameterLSB_; }
  uint32_t Value() const { return dataMSB_ * 128 + dataLSB_; }

 private:
  uint32_t parameterLSB_ = 0;
  uint32_t parameterMSB_ = 0;
  uint32_t dataLSB_ = 0;
  uint32_t dataMSB_ = 0;
};

}  // namespace QV
