// Rendering the Durnet combiner allocates nothing on the audio thread: every allocation of this
// binary is counted around the host's render calls, after a warm-up block, across the settings
// that change its path (filters, SMUX Proof, Adaptive Mode, thru, targets, test patterns) and
// MIDI-cut slices.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <vector>

#include "framework/module_table.h"
#include "host/host_collection.h"
#include "host/host_instance.h"
#include "support/allocation_counter.h"
#include "support/temp_folder.h"

namespace {

TEST(DurnetAllocation, RenderingAllocatesNothing) {
  testsupport::TempFolder folder;
  ::setenv("MIRELOCK_CONFIG_DIR", folder.File("config").c_str(), 1);
  ::setenv("MIRELOCK_DATA_DIR", folder.File("data").c_str(), 1);
  host::HostCollection collection;
  ASSERT_EQ(GetEffectDescriptions(&collection), 0);
  const host::HostEffect* effect = collection.FindEffect("com.quorvel.mirelock.durnetcombiner");
  ASSERT_NE(effect, nullptr);
  constexpr int32_t kFrames = 256;
  host::HostInstance host(*effect, 48000, kFrames);
  std::vector<std::vector<float>> in(8, std::vector<float>(kFrames, 0.3f));
  std::vector<float> left(kFrames);
  std::vector<float> right(kFrames);
  float* inputs[8];
  for (size_t c = 0; c < 8; ++c) inputs[c] = in[c].data();
  float* outputs[2] = {left.data(), right.data()};
  std::vector<hostapi::MidiPacket> midi(2);
  midi[0] = {10, 3, {0x90, 60, 100, 0}, 0};
  midi[1] = {100, 3, {0x80, 60, 0, 0}, 0};
  host.RenderBlock(inputs, outputs, kFrames, midi);

  struct Setting {
    const char* name;
    double value;
  };
  const Setting settings[] = {
      {"Filter 1", 1},           {"Filter 3", 1},      {"SMUX Proof", 1},  {"Target Hardware", 1},
      {"Target Channel", 5},     {"Input Thru", 3},    {"Test Signal", 2}, {"Test Signal", 0},
      {"Interface Category", 1}, {"Adaptive Mode", 0}, {"Input Thru", 4}};
  int64_t allocations = 0;
  for (const Setting& s : settings) {
    host.SetParameter(s.name, s.value);
    testsupport::AllocationScope scope;
    for (int32_t frames : {kFrames, 1, 77}) host.RenderBlock(inputs, outputs, frames, midi);
    allocations += scope.Count();
  }
  EXPECT_EQ(allocations, 0);
  // The counter works: a vector allocates.
  testsupport::AllocationScope probe;
  std::vector<int> v(16);
  EXPECT_GT(probe.Count(), 0);
  ::unsetenv("MIRELOCK_CONFIG_DIR");
  ::unsetenv("MIRELOCK_DATA_DIR");
}

}  // namespace
