// Rendering the AC Encoder allocates nothing on the audio thread: every allocation of this binary
// is counted around the host's render calls, after a warm-up block.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <vector>

#include "framework/module_table.h"
#include "host/host_collection.h"
#include "host/host_instance.h"
#include "support/allocation_counter.h"
#include "support/temp_folder.h"

namespace {

TEST(CVInputAllocation, RenderingAllocatesNothing) {
  testsupport::TempFolder folder;
  ::setenv("MIRELOCK_CONFIG_DIR", folder.File("config").c_str(), 1);
  ::setenv("MIRELOCK_DATA_DIR", folder.File("data").c_str(), 1);
  host::HostCollection collection;
  ASSERT_EQ(GetEffectDescriptions(&collection), 0);
  const host::HostEffect* effect = collection.FindEffect("com.quorvel.mirelock.cvinput");
  ASSERT_NE(effect, nullptr);
  constexpr int32_t kFrames = 256;
  host::HostInstance host(*effect, 48000, kFrames);
  std::vector<float> in(kFrames, 0.3f);
  std::vector<float> left(kFrames);
  std::vector<float> right(kFrames);
  float* inputs[2] = {in.data(), in.data()};
  float* outputs[2] = {left.data(), right.data()};
  host.RenderBlock(inputs, outputs, kFrames, {});

  struct Setting {
    const char* name;
    double value;
  };
  // Every mode, and every setting that recomputes the low-pass or the loop.
  const Setting settings[] = {
      {"Mode L", 2},       {"Mode R", 1},      {"Ordel Filter Freq", 0.2}, {"Ordel Centre", 16500},
      {"Ordel Tau 1", 20}, {"Ordel Tau 2", 5}, {"Smoothing L", 3},         {"Bipolar R", 1},
      {"Mode R", 0},       {"Mode L", 1}};
  int64_t allocations = 0;
  for (const Setting& s : settings) {
    host.SetParameter(s.name, s.value);
    testsupport::AllocationScope scope;
    for (int32_t frames : {kFrames, 1, 77}) host.RenderBlock(inputs, outputs, frames, {});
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
