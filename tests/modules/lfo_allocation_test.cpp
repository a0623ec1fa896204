// The LFO's block processing runs on the audio thread, which must not allocate. Every global
// operator new of this binary is counted.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "modules/lfo/lfo_core.h"
#include "support/allocation_counter.h"

namespace {

using namespace QvrlMirelockLFO;

TEST(LfoAllocation, BlockProcessingAllocatesNothing) {
  // Buffers, core and every parameter set exist before counting starts.
  constexpr uint32_t kFrames = 512;
  std::vector<float> in(kFrames, 0.25f);
  std::vector<float> left(kFrames);
  std::vector<float> right(kFrames);
  const float* inputs[kLfoSideCount] = {in.data(), in.data()};
  float* outputs[kLfoSideCount] = {left.data(), right.data()};
  LfoCore core;

  std::vector<LfoParameters> variants;
  for (float sync = 0; sync <= 5; ++sync) {
    for (float swing : {50.0f, 66.0f}) {
      for (float smoothing : {0.0f, 2.0f, -2.0f}) {
        LfoParameters p;
        for (LfoSideParameters& side : p.side) {
          side.sync = sync;
          side.swing = swing;
          side.smoothing = smoothing;
          side.sine = side.triangle = side.square = side.saw = 0.3f;
          side.random = side.noise = 0.2f;
          side.inputMode = sync / 2;
        }
        p.side[0].resetByNote = true;
        variants.push_back(p);
      }
    }
  }
  const long before = testsupport::TotalAllocations();
  double position = 0.0;
  for (const LfoParameters& p : variants) {
    for (int block = 0; block < 4; ++block) {
      const LfoTransport transport{true, block != 2, 120.0, position};
      core.PreRender(p, transport, 48000.0);
      core.ProcessSlice(inputs, outputs, kFrames / 2);
      core.NoteOn(p);
      core.ProcessChannel(0, in.data(), left.data(), kFrames / 2);
      core.ProcessChannel(1, in.data(), right.data(), kFrames / 2);
      (void)core.Display(0);
      position += kFrames * 120.0 / (60.0 * 48000.0);
    }
  }
  core.Reset();
  const long after = testsupport::TotalAllocations();
  EXPECT_EQ(after - before, 0);
  // The counter works: a vector allocates.
  std::vector<int> probe(16);
  EXPECT_GT(testsupport::TotalAllocations(), after);
}

}  // namespace
