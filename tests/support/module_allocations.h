// Counting what a real module's render road allocates and locks. Link mirelock_allocation_counter,
// which replaces the binary's heap and lock functions, so such a test has a binary of its own.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <span>
#include <string>
#include <vector>

#include "framework/instance_registry.h"
#include "framework/module_base.h"
#include "host/core/host_instance.h"
#include "support/allocation_counter.h"

namespace testsupport {

struct ParameterSetting {
  const char* name;
  double value;
};

// A note on at frame 10 and its note off at frame 100: MIDI that cuts a block into slices.
inline std::vector<hostapi::MidiPacket> SlicingNotes() {
  std::vector<hostapi::MidiPacket> midi(2);
  midi[0] = {10, 3, {0x90, 60, 100, 0}, 0};
  midi[1] = {100, 3, {0x80, 60, 0, 0}, 0};
  return midi;
}

// Lua handlers for every kind of MIDI message, so that the scripts run on the audio thread.
inline constexpr const char* kMIDIHandlerScript = R"(
  local count = 0
  local function take(channel, a, b) count = (count + channel + a + (b or 0)) % 1000 end
  requestAllNoteOn(take)
  requestAllNoteOff(take)
  requestAllCC(take)
  requestAllPolyPressure(take)
  requestAllProgramChange(take)
)";

// Installs kMIDIHandlerScript in the module's Lua state; the error text, empty on success.
inline std::string AddMIDIHandlers(QvrlMirelockBase& module) {
  std::string error;
  module.LuaMIDI().RunChunk(kMIDIHandlerScript, "=handlers", nullptr, &error);
  return error;
}

// What the audio thread did that it must not: heap calls, and lock calls on any object but the
// allowed ones (with a line per object locked, for the failure message).
struct RenderRoadUse {
  int64_t allocations = 0;
  int64_t locks = 0;
  std::string locked;
};

// The locks the audio thread may take: the registry lock (MIDI-learn routing, the Voice
// Controller's voices, CV To MIDI's feed to the learner) and the instance's Lua lock, which the
// MIDI handlers only try.
inline std::vector<const void*> AllowedLocks(QvrlMirelockBase& module) {
  return {&InstanceRegistry::Mutex(), &module.LuaMIDI().LuaLock()};
}

// The heap and lock calls of the calling thread while it lives, the allowed locks left out.
class RealTimeScope {
 public:
  explicit RealTimeScope(std::vector<const void*> allowed) : allowed_(std::move(allowed)) {}
  int64_t Allocations() const { return allocations_.Count(); }
  int64_t Locks() const { return locks_.CountExcept(allowed_); }
  std::string Locked() const { return Locks() != 0 ? locks_.Describe() : std::string(); }

 private:
  std::vector<const void*> allowed_;
  AllocationScope allocations_;
  LockScope locks_;
};

// What the calling thread does while `host` renders, with every input at 0.3 and then at -0.3 and
// 0.3 in turn from block to block, and the same MIDI in every block: a warm-up block of the maximum
// size first, uncounted; then, after each setting in turn, a block of the maximum size, one of 1
// frame and one of 77.
inline RenderRoadUse UseAcrossSettings(host::HostInstance& host,
                                       std::span<const ParameterSetting> settings,
                                       std::span<const hostapi::MidiPacket> midi,
                                       std::span<const void* const> allowed) {
  const int32_t frames = host.MaxBlockSize();
  const auto length = static_cast<size_t>(frames);
  std::vector<std::vector<float>> in(static_cast<size_t>(host.Layout().Inputs()),
                                     std::vector<float>(length, 0.3f));
  std::vector<std::vector<float>> out(static_cast<size_t>(host.Layout().Outputs()),
                                      std::vector<float>(length));
  std::vector<float*> inputs;
  std::vector<float*> outputs;
  for (std::vector<float>& channel : in) inputs.push_back(channel.data());
  for (std::vector<float>& channel : out) outputs.push_back(channel.data());
  host.RenderBlock(inputs.data(), outputs.data(), frames, midi);

  RenderRoadUse use;
  float level = 0.3f;
  for (const ParameterSetting& s : settings) {
    host.SetParameter(s.name, s.value);
    std::string locked;
    {
      const AllocationScope allocations;
      const LockScope locks;
      for (int32_t n : {frames, 1, 77}) {
        // A level that moves, so that the senders have something new to send in every block.
        level = -level;
        for (std::vector<float>& channel : in) std::fill(channel.begin(), channel.end(), level);
        host.RenderBlock(inputs.data(), outputs.data(), n, midi);
      }
      use.allocations += allocations.Count();
      const int64_t others = locks.CountExcept(allowed);
      use.locks += others;
      if (others != 0) locked = locks.Describe();
    }
    if (!locked.empty()) use.locked += std::string("after ") + s.name + ":\n" + locked;
  }
  return use;
}

// The heap calls alone, for a host whose locks are checked elsewhere.
inline int64_t AllocationsAcrossSettings(host::HostInstance& host,
                                         std::span<const ParameterSetting> settings,
                                         std::span<const hostapi::MidiPacket> midi = {}) {
  return UseAcrossSettings(host, settings, midi, {}).allocations;
}

// The render-road check of a module: with Lua MIDI handlers installed, no heap call and no lock
// but the allowed ones, and counters that can see both.
inline void ExpectRealTimeRender(host::HostInstance& host, QvrlMirelockBase& module,
                                 std::span<const ParameterSetting> settings,
                                 std::span<const hostapi::MidiPacket> midi) {
  ASSERT_EQ(AddMIDIHandlers(module), "");
  const std::vector<const void*> allowed = AllowedLocks(module);
  const RenderRoadUse use = UseAcrossSettings(host, settings, midi, allowed);
  EXPECT_EQ(use.allocations, 0);
  std::string allowedText = "allowed:";
  for (const void* a : allowed) {
    char text[32];
    std::snprintf(text, sizeof text, " %p", a);
    allowedText += text;
  }
  EXPECT_EQ(use.locks, 0) << use.locked << allowedText;
  EXPECT_TRUE(AllocationCounterCounts());
  EXPECT_TRUE(LockCounterCounts());
}

}  // namespace testsupport
