/*
 * Tests the shared DSP helpers against worked numbers or an independent reference. It covers the
 * coefficients derived from a signed time in milliseconds, the SmoothingStage that applies them
 * block by block, ModuleRandom's congruential generator, the polynomial sine and its triangle
 * fold, and the swing time warp with its inverse. The SmoothingStage cases rely on the stage
 * carrying its last output from one Process call to the next. Because of that, switching modes or
 * starting a new block continues from where the previous block ended.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "modules/shared/module_random.h"
#include "modules/shared/polynomial_sine.h"
#include "modules/shared/smoothing.h"
#include "modules/shared/swing.h"

namespace {

using modules::ModuleRandom;
using modules::SmoothingCoefficients;
using modules::SmoothingStage;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct CoefficientCase {
  float milliseconds;
  double sampleRate;
  double slewSamples;  // s for the slew limit, 0 when off
  double lagSamples;   // s for the lag, 0 when off
};

class SmoothingCoefficientTest : public testing::TestWithParam<CoefficientCase> {};

TEST_P(SmoothingCoefficientTest, FromMilliseconds) {
  const CoefficientCase& c = GetParam();
  const SmoothingCoefficients k =
      SmoothingCoefficients::FromMilliseconds(c.milliseconds, c.sampleRate);
  // For the reference case s = 17.64, the expected slew is 2 / 17.64 ≈ 0.1134 per sample.
  if (c.slewSamples != 0.0) {
    EXPECT_FLOAT_EQ(k.slew, static_cast<float>(2.0 / c.slewSamples));
  } else {
    EXPECT_EQ(k.slew, 0.0f);
  }
  // The lag's s is negative, so for s = -17.64 the expected coefficient is exp(-0.2948) ≈ 0.745,
  // which is below 1.
  if (c.lagSamples != 0.0) {
    EXPECT_FLOAT_EQ(k.lag, static_cast<float>(std::exp(5.2 / c.lagSamples)));
  } else {
    EXPECT_EQ(k.lag, 0.0f);
  }
}

// A NaN time and a zero sample rate both give zero coefficients, which is the same as smoothing
// off.
INSTANTIATE_TEST_SUITE_P(
    Table, SmoothingCoefficientTest,
    testing::Values(CoefficientCase{0.4f, 44100.0, 17.64, 0.0},  // 0.4 ms * 44.1 samples/ms
                    CoefficientCase{-0.4f, 44100.0, 0.0, -17.64},
                    CoefficientCase{-0.01f, 44100.0, 0.0, 0.0},  // s = -0.441: off
                    CoefficientCase{0.011f, 44100.0, 0.0, 0.0},  // s = 0.485: off
                    CoefficientCase{0.012f, 44100.0, 0.5292, 0.0},
                    CoefficientCase{500.0f, 48000.0, 24000.0, 0.0},
                    CoefficientCase{-500.0f, 48000.0, 0.0, -24000.0},
                    CoefficientCase{kNaN, 48000.0, 0.0, 0.0},
                    CoefficientCase{10.0f, 0.0, 0.0, 0.0}));

TEST(SmoothingCoefficients, SlewOfTheReferenceCaseIsTwoOverSeventeenPointSix) {
  // 2 / 17.64 ≈ 0.11338 and 2 / 17.6 ≈ 0.11364 differ by about 2.6e-4, so the 3e-4 tolerance
  // accepts the exact 44.1 samples per millisecond.
  EXPECT_NEAR(SmoothingCoefficients::FromMilliseconds(0.4f, 44100.0).slew, 2.0 / 17.6, 3e-4);
}

// Each element is compared with FloatEq, which allows a few units in the last place rather than
// exact equality.
auto Matches(std::vector<float> expected) {
  return testing::Pointwise(testing::FloatEq(), expected);
}

// Processes a copy of the block in place and returns it, while the stage keeps its state for the
// next call.
std::vector<float> Smooth(SmoothingStage& stage, std::vector<float> block) {
  stage.Process(block.data(), block.size());
  return block;
}

TEST(SmoothingStage, SlewLimitsBothWays) {
  SmoothingStage stage;
  stage.SetCoefficients({0.25f, 0.0f});
  // At 0.25 per sample the output climbs from the initial 0 in equal steps and stays at 1 once it
  // arrives.
  EXPECT_THAT(Smooth(stage, {1, 1, 1, 1, 1}), Matches({0.25f, 0.5f, 0.75f, 1.0f, 1.0f}));
  // The drop from 1 to 0.9 is within one step and passes unchanged. The fall to 0.3 then takes
  // 0.65 and 0.4 before arriving.
  EXPECT_THAT(Smooth(stage, {0.9f, 0.3f, 0.3f, 0.3f}), Matches({0.9f, 0.65f, 0.4f, 0.3f}));
  EXPECT_EQ(stage.Last(), 0.3f);
}

TEST(SmoothingStage, LagApproachesAStepGeometrically) {
  SmoothingStage stage;
  const float k = 0.5f;
  stage.SetCoefficients({0.0f, k});
  // With k = 0.5 each sample halves the remaining gap to the input.
  EXPECT_THAT(Smooth(stage, {1, 1, 1, 1}), Matches({0.5f, 0.75f, 0.875f, 0.9375f}));

  // The constants make |s| samples cover about 99.4 % of a step.
  SmoothingStage slow;
  // -10 ms at 48000 Hz is s = -480, so after 480 samples the gap left is exp(-5.2) ≈ 0.0055 and
  // the output is about 0.9945.
  slow.SetCoefficients(SmoothingCoefficients::FromMilliseconds(-10.0f, 48000.0));
  const std::vector<float> out = Smooth(slow, std::vector<float>(480, 1.0f));
  EXPECT_NEAR(out.back(), 1.0 - std::exp(-5.2), 1e-4);
}

TEST(SmoothingStage, OffLeavesTheBlockAndKeepsItsLastSample) {
  SmoothingStage stage;
  // A default-constructed stage is off and passes samples through unchanged. An empty block leaves
  // Last() unchanged.
  EXPECT_THAT(Smooth(stage, {0.1f, -0.7f, 0.8f}), Matches({0.1f, -0.7f, 0.8f}));
  EXPECT_EQ(stage.Last(), 0.8f);
  Smooth(stage, {});
  EXPECT_EQ(stage.Last(), 0.8f);
}

TEST(SmoothingStage, SwitchingOnStartsFromTheLastOutput) {
  SmoothingStage stage;
  // Even while off the stage records 1 as its last output, so the slew that follows falls from 1
  // to give 0.75 and then 0.5.
  Smooth(stage, {0.0f, 1.0f});
  stage.SetCoefficients({0.25f, 0.0f});
  EXPECT_THAT(Smooth(stage, {0.0f, 0.0f}), Matches({0.75f, 0.5f}));
  stage.SetCoefficients({0.0f, 0.5f});
  // The lag then starts from 0.5 and halves the gap to 0, giving 0.25. Reset() clears the last
  // output, so the next slew rises from 0.
  EXPECT_THAT(Smooth(stage, {0.0f}), Matches({0.25f}));
  stage.Reset();
  EXPECT_EQ(stage.Last(), 0.0f);
  stage.SetCoefficients({0.25f, 0.0f});
  EXPECT_THAT(Smooth(stage, {1.0f}), Matches({0.25f}));
}

// A NaN or an infinity reads as 0 in every mode: the stage's output is what the same block with
// zeros in their place gives, so nothing stays behind once they have passed.
TEST(SmoothingStage, NonFiniteSamplesReadAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float big = std::numeric_limits<float>::max();
  const struct {
    const char* what;
    SmoothingCoefficients coefficients;
  } modes[] = {{"slew", {0.25f, 0.0f}}, {"lag", {0.0f, 0.9f}}, {"off", {0.0f, 0.0f}}};
  for (const auto& mode : modes) {
    for (const float bad : {nan, inf, -inf}) {
      SCOPED_TRACE(std::string(mode.what) + " " + std::to_string(bad));
      SmoothingStage stage;
      SmoothingStage reference;
      stage.SetCoefficients(mode.coefficients);
      reference.SetCoefficients(mode.coefficients);
      const std::vector<float> out = Smooth(stage, {0.5f, bad, bad, 0.5f, 0.5f, 0.5f});
      // The reference stage sees zeros where the bad samples were, and the outputs must be exactly
      // equal, not merely close.
      EXPECT_THAT(out, testing::Pointwise(testing::Eq(),
                                          Smooth(reference, {0.5f, 0, 0, 0.5f, 0.5f, 0.5f})));
      // The last sample of an unsmoothed block is what a stage switched on later starts from.
      const std::vector<float> last = Smooth(stage, {bad});
      // A lone bad sample must leave both the output and Last() as a zero would.
      EXPECT_EQ(last[0], Smooth(reference, {0.0f})[0]);
      EXPECT_EQ(stage.Last(), reference.Last());
    }
  }
  // Extremes of opposite sign overflow the lag's difference; its output stays finite.
  SmoothingStage lag;
  lag.SetCoefficients({0.0f, 0.5f});
  // big minus -big exceeds the float range, yet every output must stay finite. Afterwards 200
  // samples of 0.25 must bring the lag back exactly to 0.25.
  for (float v : Smooth(lag, {big, -big, big, -big})) EXPECT_TRUE(std::isfinite(v)) << v;
  EXPECT_EQ(Smooth(lag, std::vector<float>(200, 0.25f)).back(), 0.25f);
}

// A huge finite sample enters the lag at its limit: it is forgotten about as fast as a NaN's 0.
TEST(SmoothingStage, LagBoundsAHugeFiniteSample) {
  for (const float huge : {1e30f, -1e30f, std::numeric_limits<float>::max()}) {
    SCOPED_TRACE(huge);
    SmoothingStage stage;
    stage.SetCoefficients({0.0f, 0.9f});
    // The huge value goes at index 1 so that it meets a stage already following 0.5. The 298
    // samples after it must bring the lag back to 0.5 within 1e-6.
    std::vector<float> block(300, 0.5f);
    block[1] = huge;
    const std::vector<float> out = Smooth(stage, block);
    EXPECT_LE(std::fabs(out[1]), modules::kLagInputLimit);
    EXPECT_NEAR(out.back(), 0.5f, 1e-6f);
  }
}

// The generator's definition in 64-bit arithmetic, independent of the class.
float ReferenceRandomValue(uint64_t& x) {
  // The step is taken modulo 2^32 in 64-bit arithmetic so that the product cannot wrap early. The
  // low 20 bits minus 0x80000 are then scaled by about 2^-19, which maps them into [-1, 1).
  x = (x * 49979693u + 15485867u) % (uint64_t{1} << 32);
  return static_cast<float>(static_cast<int64_t>(x & 0xFFFFF) - 0x80000) * 1.9073486e-6f;
}

TEST(ModuleRandom, FollowsTheCongruenceAndStaysInRange) {
  ModuleRandom random;
  uint64_t x = 0;
  for (int i = 0; i < 100000; ++i) {
    const float value = random.Next();
    ASSERT_EQ(value, ReferenceRandomValue(x)) << "step " << i;
    ASSERT_EQ(random.State(), x);
    ASSERT_GE(value, -1.0f);
    ASSERT_LT(value, 1.0f);
  }
  // 0xFFF00000 has zero low bits, so (0 - 0x80000) * 2^-19 = -1. Likewise 0xFFFFF gives 0x7FFFF *
  // 2^-19 = 1 - 2^-19.
  EXPECT_EQ(ModuleRandom::ValueOf(0xFFF00000u), -1.0f);  // only the low 20 bits count
  EXPECT_EQ(ModuleRandom::ValueOf(0x80000u), 0.0f);
  EXPECT_EQ(ModuleRandom::ValueOf(0xFFFFFu), 1.0f - 0x1p-19f);
}

TEST(ModuleRandom, EachUserKeepsItsOwnState) {
  ModuleRandom a;
  ModuleRandom b;
  const float first = a.Next();
  a.Next();
  // Each instance starts from state 0, so b's first value equals a's first value. Copying a's
  // state makes the two sequences agree from then on.
  EXPECT_EQ(b.Next(), first);
  b.SetState(a.State());
  EXPECT_EQ(a.Next(), b.Next());
  a.Reset();
  EXPECT_EQ(a.State(), 0u);
  EXPECT_EQ(a.Next(), first);
}

TEST(PolynomialSine, FollowsTheSineOverOneCycle) {
  // 4097 phases include both ends of the cycle, 0 and 1.
  for (int i = 0; i <= 4096; ++i) {
    const float phase = static_cast<float>(i) / 4096.0f;
    ASSERT_NEAR(modules::PolynomialSine(phase), std::sin(2.0 * std::numbers::pi * phase), 1e-6)
        << "phase " << phase;
  }
  EXPECT_EQ(modules::PolynomialSine(0.0f), 0.0f);
  EXPECT_EQ(modules::PolynomialSine(0.5f), 0.0f);
}

TEST(PolynomialSine, TriangleFoldsThePhaseIntoAQuarterCycle) {
  EXPECT_EQ(modules::SineTriangle(0.0f), 0.0f);
  // A quarter cycle folds to -0.25 and three quarters to 0.25, while the half and whole cycles
  // return to 0.
  EXPECT_EQ(modules::SineTriangle(0.25f), -0.25f);
  EXPECT_EQ(modules::SineTriangle(0.5f), 0.0f);
  EXPECT_EQ(modules::SineTriangle(0.75f), 0.25f);
  EXPECT_EQ(modules::SineTriangle(1.0f), 0.0f);
}

// ---- swing ----

TEST(Swing, MovesEachPeriodsMiddleAndKeepsItsEnds) {
  const struct {
    double straight;
    double period;
    double amount;
    double swung;
  } cases[] = {
      {6, 12, 0.66, 7.92},      {0, 12, 0.66, 0},      {12, 12, 0.66, 12},
      {3, 12, 0.66, 3.96},      {9, 12, 0.66, 9.96},   {30, 12, 0.66, 31.92},
      {0.25, 0.5, 0.75, 0.375}, {-6, 12, 0.66, -4.08}, {-18, 12, 0.66, -16.08},
      {5, 12, 0.5, 5},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(modules::SwingTime(c.straight, c.period, c.amount), c.swung, 1e-12)
        << c.straight << " of " << c.period << " at " << c.amount;
    EXPECT_NEAR(modules::UnswingTime(c.swung, c.period, c.amount), c.straight, 1e-12)
        << c.swung << " of " << c.period << " at " << c.amount;
  }
}

// Through 0 into a pre-roll, both warps rise with time and undo each other.
TEST(Swing, IsMonotoneAndInvertibleForNegativeTimes) {
  for (const double amount : {0.05, 0.3, 0.66, 0.95}) {
    double previousSwung = -1e9;
    double previousUnswung = -1e9;
    // 0.0625 is exact in binary, so t lands exactly on 30 and the last step is tested too.
    for (double t = -30.0; t <= 30.0; t += 0.0625) {
      const double swung = modules::SwingTime(t, 12, amount);
      const double unswung = modules::UnswingTime(t, 12, amount);
      ASSERT_GT(swung, previousSwung) << t << " at " << amount;
      ASSERT_GT(unswung, previousUnswung) << t << " at " << amount;
      ASSERT_NEAR(modules::UnswingTime(swung, 12, amount), t, 1e-9) << t << " at " << amount;
      previousSwung = swung;
      previousUnswung = unswung;
    }
  }
}

TEST(Swing, WithoutAPeriodOrAmountTimeIsLeftAlone) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A zero, negative or NaN period leaves time unchanged, and so does an amount of 0, 1 or NaN, in
  // both directions.
  for (const auto& [period, amount] :
       {std::pair{0.0, 0.66}, std::pair{-12.0, 0.66}, std::pair{nan, 0.66}, std::pair{12.0, 0.0},
        std::pair{12.0, 1.0}, std::pair{12.0, nan}}) {
    EXPECT_EQ(modules::SwingTime(7.5, period, amount), 7.5) << period << " " << amount;
    EXPECT_EQ(modules::UnswingTime(7.5, period, amount), 7.5) << period << " " << amount;
  }
}

}  // namespace
