/*
 * Tests of the AC encoder core, which turns each channel's input into a level between its minimum
 * and maximum and flips that level's sign on every sample. Parameters reach the core through
 * PreRender, which comes before each ProcessChannel or ProcessSlice call. The carrier's sign is
 * kept per channel across slices and PreRender calls. A disabled channel passes its input through
 * and leaves the sign where it was. Reset clears the settings and starts the carrier positive
 * again.
 */
#include "modules/acencoder/acencoder_core.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace {

using namespace QvrlMirelockACEncoder;

// Non-finite inputs test the clamp's edges: NaN and minus infinity give the minimum, infinity the
// maximum.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Only channel 0 is enabled; channel 1 keeps whatever ACEncoderParameters holds after default
// construction.
ACEncoderParameters LeftOnly(uint32_t polarity, float minLevel, float maxLevel) {
  ACEncoderParameters p;
  p.channel[0] = {true, polarity, minLevel, maxLevel};
  return p;
}

// Runs one channel over `in` in a single slice and returns what came out.
std::vector<float> EncodeLeft(ACEncoderCore& core, const std::vector<float>& in) {
  std::vector<float> out(in.size());
  core.ProcessChannel(0, in.data(), out.data(), static_cast<uint32_t>(in.size()));
  return out;
}

struct LevelCase {
  const char* what;
  uint32_t polarity;
  float minLevel;
  float maxLevel;
  float in;
  float level;  // the magnitude of every output sample
};

TEST(ACEncoderCore, MapsTheInputIntoTheRangeAndAlternatesItsSign) {
  // Bipolar maps -1..1 onto min..max, so 0.5 with 0..1 gives (0.5 + 1) / 2 = 0.75. Unipolar maps
  // 0..1, so 0.5 with 0.2..0.6 gives 0.2 + 0.5 * 0.4 = 0.4. With min above max, every row gives
  // the minimum, 0.8.
  const LevelCase cases[] = {
      {"bipolar defaults", kPolarityBipolar, 0.0f, 1.0f, 0.5f, 0.75f},
      {"bipolar bottom", kPolarityBipolar, 0.0f, 1.0f, -1.0f, 0.0f},
      {"bipolar top", kPolarityBipolar, 0.0f, 1.0f, 1.0f, 1.0f},
      {"bipolar narrow", kPolarityBipolar, 0.2f, 0.6f, 0.0f, 0.4f},
      {"bipolar above max", kPolarityBipolar, 0.2f, 0.6f, 3.0f, 0.6f},
      {"bipolar below min", kPolarityBipolar, 0.2f, 0.6f, -3.0f, 0.2f},
      {"unipolar inside", kPolarityUnipolar, 0.2f, 0.6f, 0.5f, 0.4f},
      {"unipolar above max", kPolarityUnipolar, 0.2f, 0.6f, 2.0f, 0.6f},
      {"unipolar below min", kPolarityUnipolar, 0.2f, 0.6f, -1.0f, 0.2f},
      {"min above max, low", kPolarityUnipolar, 0.8f, 0.3f, 0.0f, 0.8f},
      {"min above max, high", kPolarityBipolar, 0.8f, 0.3f, 1.0f, 0.8f},
      {"min above max, inside", kPolarityUnipolar, 0.8f, 0.3f, 0.5f, 0.8f},
      {"NaN gives min", kPolarityBipolar, 0.1f, 0.9f, kNaN, 0.1f},
      {"infinity gives max", kPolarityBipolar, 0.1f, 0.9f, kInf, 0.9f},
      {"minus infinity gives min", kPolarityUnipolar, 0.1f, 0.9f, -kInf, 0.1f},
      {"equal bounds and infinity", kPolarityBipolar, 0.5f, 0.5f, kInf, 0.5f},
  };
  for (const LevelCase& c : cases) {
    ACEncoderCore core;
    core.PreRender(LeftOnly(c.polarity, c.minLevel, c.maxLevel));
    // Five equal samples on a fresh core show the sign pattern + - + - +, starting positive.
    const std::vector<float> out = EncodeLeft(core, std::vector<float>(5, c.in));
    const std::vector<float> expected = {c.level, -c.level, c.level, -c.level, c.level};
    for (size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << c.what << i;
  }
}

TEST(ACEncoderCore, TheCarrierRunsOnAcrossSlicesAndBlocks) {
  ACEncoderCore core;
  core.PreRender(LeftOnly(kPolarityBipolar, 0.0f, 1.0f));
  std::vector<float> out;
  // Slices of 3, 2, 1 and 5, the last in a new block.
  for (uint32_t frames : {3u, 2u, 1u, 5u}) {
    // A new block's PreRender must not restart the carrier: after six samples, the seventh is
    // still positive.
    if (frames == 5u) core.PreRender(LeftOnly(kPolarityBipolar, 0.0f, 1.0f));
    const std::vector<float> part = EncodeLeft(core, std::vector<float>(frames, 1.0f));
    out.insert(out.end(), part.begin(), part.end());
  }
  // The 3 + 2 + 1 + 5 = 11 samples alternate as if they came in one slice.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i % 2 == 0 ? 1.0f : -1.0f) << i;
  EXPECT_EQ(core.Phase(0), 1u);  // 11 samples: the last one positive
}

TEST(ACEncoderCore, ADisabledChannelPassesItsInputAndKeepsThePhase) {
  ACEncoderCore core;
  ACEncoderParameters p = LeftOnly(kPolarityBipolar, 0.0f, 1.0f);
  core.PreRender(p);
  EncodeLeft(core, {1.0f});  // +
  p.channel[0].enabled = false;
  core.PreRender(p);
  // While disabled, the three samples pass through without moving the sign.
  const std::vector<float> through = {0.3f, -7.0f, kInf};
  const std::vector<float> out = EncodeLeft(core, through);
  EXPECT_EQ(out[0], 0.3f);
  EXPECT_EQ(out[1], -7.0f);
  EXPECT_EQ(out[2], 0.0f);  // nothing non-finite leaves a module
  p.channel[0].enabled = true;
  core.PreRender(p);
  // The next enabled sample comes out negative, as if the three disabled samples had never run.
  EXPECT_EQ(EncodeLeft(core, {1.0f})[0], -1.0f);  // continues after the + above
}

TEST(ACEncoderCore, ChannelsAreIndependentAndWorkInPlace) {
  ACEncoderCore core;
  ACEncoderParameters p;
  p.channel[0] = {true, kPolarityUnipolar, 0.0f, 1.0f};
  p.channel[1] = {true, kPolarityBipolar, 0.0f, 0.5f};
  core.PreRender(p);
  std::vector<float> left = {0.25f, 0.25f, 0.25f};
  std::vector<float> right = {1.0f, 1.0f, 1.0f};
  // The inputs and outputs share the buffers, so the core must read each sample before it writes
  // that sample.
  const float* in[2] = {left.data(), right.data()};
  float* out[2] = {left.data(), right.data()};
  core.ProcessSlice(in, out, 1);
  // The second slice starts one sample in and carries on the carrier: left is unipolar 0.25, right
  // is bipolar 1 in 0..0.5, giving 0.5.
  in[0] = out[0] = left.data() + 1;
  in[1] = out[1] = right.data() + 1;
  core.ProcessSlice(in, out, 2);
  EXPECT_EQ(left, (std::vector<float>{0.25f, -0.25f, 0.25f}));
  EXPECT_EQ(right, (std::vector<float>{0.5f, -0.5f, 0.5f}));
}

TEST(ACEncoderCore, ResetRestartsTheCarrierPositive) {
  ACEncoderCore core;
  core.PreRender(LeftOnly(kPolarityBipolar, 0.0f, 1.0f));
  EncodeLeft(core, {1.0f});
  // Reset also drops the settings, so the channel stays off until the next PreRender.
  core.Reset();
  EXPECT_FALSE(core.Settings(0).enabled);
  core.PreRender(LeftOnly(kPolarityBipolar, 0.0f, 1.0f));
  EXPECT_EQ(EncodeLeft(core, {1.0f, 1.0f}), (std::vector<float>{1.0f, -1.0f}));
}

}  // namespace
