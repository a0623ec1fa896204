#include "modules/dc/dc_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace QvrlMirelockDC;

// Only channel 0 is set; channel 1 keeps the defaults of DCParameters.
DCParameters LeftOnly(const DCChannelParameters& left) {
  DCParameters p;
  p.channel[0] = left;
  return p;
}

// The whole vector goes to channel 0 as one block, into an output of the same length.
std::vector<float> RunLeft(DCCore& core, const std::vector<float>& in) {
  std::vector<float> out(in.size());
  core.ProcessChannel(0, in.data(), out.data(), static_cast<uint32_t>(in.size()));
  return out;
}

struct DCCase {
  const char* what;
  DCChannelParameters p;
  float in;
  float out;
};

TEST(DCCore, LevelInputAddAndInputMultiply) {
  // The sixth field is the smoothing, 0 in every row, so the level holds from the first sample.
  // Every row fits out = (positive + symmetric) * multiplier * (1 - multiply + multiply * in) +
  // add * in. For the last row that is 0.5 * 0.4 + 0.5 * 0.4 = 0.4.
  const DCCase cases[] = {
      // positive, symmetric, multiplier, add, multiply
      {"defaults give silence", {0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}, 0.7f, 0.0f},
      {"constant whatever the input", {0.5f, -0.25f, 2.0f, 0.0f, 0.0f, 0.0f}, 0.9f, 0.5f},
      {"constant, input negative", {0.5f, -0.25f, 2.0f, 0.0f, 0.0f, 0.0f}, -3.0f, 0.5f},
      {"negative multiplier", {0.25f, 0.5f, -2.0f, 0.0f, 0.0f, 0.0f}, 0.0f, -1.5f},
      {"half multiply, input 0", {1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.0f}, 0.0f, 0.5f},
      {"full multiply is a VCA", {0.0f, 0.5f, 1.0f, 0.0f, 1.0f, 0.0f}, 0.8f, 0.4f},
      {"VCA with a negative level", {0.0f, -1.0f, 2.0f, 0.0f, 1.0f, 0.0f}, 0.25f, -0.5f},
      {"add mixes the input in", {0.25f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f}, 0.5f, 0.75f},
      {"add and multiply", {0.5f, 0.0f, 1.0f, 0.5f, 1.0f, 0.0f}, 0.4f, 0.4f},
  };
  // A fresh core for each case, so no smoothing state carries from one row to the next.
  for (const DCCase& c : cases) {
    DCCore core;
    core.PreRender(LeftOnly(c.p), 48000.0);
    const std::vector<float> out = RunLeft(core, {c.in, c.in, c.in});
    for (float v : out) EXPECT_FLOAT_EQ(v, c.out) << c.what;
  }
}

// Positive smoothing moves by a fixed 2 / 4800 per sample, a full swing of 2 in the 4800 samples
// of 100 ms, so 0 to 1 takes 2400 samples. Sample 1199 is at 1200 * 2 / 4800 = 0.5, sample 2398 is
// just short of 1, and the output then stays exactly at 1.
TEST(DCCore, PositiveSmoothingSlewsAFullSwingInItsTime) {
  DCCore core;
  DCChannelParameters p{0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 100.0f};  // 100 ms at 48 kHz: 4800 samples
  core.PreRender(LeftOnly(p), 48000.0);
  // Settles the smoothed value at 0 before the level steps up.
  RunLeft(core, std::vector<float>(10, 0.0f));
  p.outputPositive = 1.0f;
  core.PreRender(LeftOnly(p), 48000.0);
  const std::vector<float> out = RunLeft(core, std::vector<float>(2500, 0.0f));
  EXPECT_FLOAT_EQ(out[0], 2.0f / 4800.0f);
  EXPECT_NEAR(out[1199], 0.5f, 2e-4);
  EXPECT_LT(out[2398], 1.0f);
  EXPECT_NEAR(out[2398], 1.0f, 1e-3);
  EXPECT_EQ(out[2450], 1.0f);
  EXPECT_EQ(core.LastOutput(0), 1.0f);
}

TEST(DCCore, NegativeSmoothingIsALagThatCarriesAcrossBlocks) {
  DCCore core;
  DCChannelParameters p{1.0f, 0.0f, 1.0f, 0.0f, 0.0f, -100.0f};
  core.PreRender(LeftOnly(p), 48000.0);
  const double k = std::exp(-5.2 / 4800.0);
  std::vector<float> first = RunLeft(core, std::vector<float>(100, 0.0f));
  // k is the per-sample factor of a one-pole lag. After two blocks of 100 the output is 1 - k^200,
  // about 0.195, so the second block continues from where the first stopped.
  EXPECT_NEAR(first[0], 1.0 - k, 1e-7);
  const std::vector<float> second = RunLeft(core, std::vector<float>(100, 0.0f));
  EXPECT_NEAR(second[99], 1.0 - std::pow(k, 200), 1e-5);
  // Smoothing switched off: the level at once, and the last value follows it.
  p.smoothing = 0.4f;  // 19.2 samples at 48 kHz is a slew; 0.4 ms at 1 kHz is none
  core.PreRender(LeftOnly(p), 1000.0);
  // From about 0.195 the output lands exactly on 1: with smoothing off, the pending lag is dropped
  // rather than finished.
  EXPECT_EQ(RunLeft(core, {0.0f})[0], 1.0f);
  EXPECT_EQ(core.LastOutput(0), 1.0f);
}

TEST(DCCore, ChannelsAreIndependentAndResetClearsTheSmoothing) {
  DCCore core;
  DCParameters p;
  p.channel[0] = {0.5f, 0.0f, 1.0f, 0.0f, 0.0f, 10.0f};
  p.channel[1] = {0.0f, -0.5f, 1.0f, 0.0f, 1.0f, 0.0f};
  core.PreRender(p, 48000.0);
  std::vector<float> left = {1.0f, 1.0f};
  std::vector<float> right = {0.5f, 1.0f};
  const float* in[2] = {left.data(), right.data()};
  float* out[2] = {left.data(), right.data()};
  // The input and output pointers share the same buffers, so the slice is processed in place. Left
  // slews toward 0.5 at 2 / 480 per sample (10 ms at 48 kHz); right is a VCA on a level of -0.5.
  core.ProcessSlice(in, out, 2);
  EXPECT_FLOAT_EQ(left[0], 2.0f / 480.0f);
  EXPECT_FLOAT_EQ(right[0], -0.25f);
  EXPECT_FLOAT_EQ(right[1], -0.5f);
  core.Reset();
  EXPECT_EQ(core.LastOutput(0), 0.0f);
  EXPECT_EQ(core.Settings(0).level, 0.0f);
  EXPECT_EQ(core.Settings(0).smoothing.slew, 0.0f);
}

}  // namespace
