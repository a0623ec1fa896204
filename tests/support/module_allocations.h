// Counting what a real module's render road allocates. Link mirelock_allocation_counter, which
// replaces the binary's global operator new, so such a test has a binary of its own.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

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

// The allocations of the calling thread while `host` renders, with every input at 0.3 and the
// same MIDI in every block: a warm-up block of the maximum size first, uncounted; then, after
// each setting in turn, a block of the maximum size, one of 1 frame and one of 77.
inline int64_t AllocationsAcrossSettings(host::HostInstance& host,
                                         std::span<const ParameterSetting> settings,
                                         std::span<const hostapi::MidiPacket> midi = {}) {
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

  int64_t allocations = 0;
  for (const ParameterSetting& s : settings) {
    host.SetParameter(s.name, s.value);
    const AllocationScope scope;
    for (int32_t n : {frames, 1, 77}) host.RenderBlock(inputs.data(), outputs.data(), n, midi);
    allocations += scope.Count();
  }
  return allocations;
}

// Whether the counter counts on this thread: a vector allocates.
inline bool AllocationCounterCounts() {
  const AllocationScope probe;
  std::vector<int> v(16);
  return probe.Count() > 0;
}

}  // namespace testsupport
