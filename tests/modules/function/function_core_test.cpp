/*
 * Tests the Function module's core and parameter decoding: each channel turns a sample into the
 * argument in·a + b, applies the chosen curve, then multiplies by g and adds h. PreRender takes a
 * FunctionParameters snapshot before ProcessChannel runs a slice, Display reports the argument and
 * output of that slice's first sample, and Reset clears both. The tests cover each curve at its
 * defining points, disabled and in-place channels, overflow, non-finite input, and how a raw
 * parameter value becomes a curve index.
 */
#include "modules/function/function_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <span>
#include <vector>

#include "modules/function/function_parameters.h"

namespace {

using namespace QvrlMirelockFunction;

// Used as a curve input, as a non-finite sample and as a raw parameter value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct CurveCase {
  const char* what;
  uint32_t curve;
  float a;
  float b;
  float in;
  // The curve's value at in·a + b.
  float curveValue;  // f(x), before g and h
};

// Every curve at the points that define it; each case runs with two output mappings.
TEST(FunctionCore, EveryCurveMapsItsArgument) {
  // The log cases lie on log2(x) + 1 with a floor of 0: for "log of 4", 2·2 = 4 gives 2 + 1 = 3.
  // The exp cases lie on 2^(x − 1): for "exp of -1", −2·0.5 = −1 gives 2^−2 = 0.25.
  const CurveCase cases[] = {
      {"linear", kCurveLinear, 2.0f, 0.5f, 0.25f, 1.0f},
      {"linear negative", kCurveLinear, -1.0f, 0.0f, 0.75f, -0.75f},
      {"log of 2", kCurveLogarithm, 1.0f, 0.0f, 2.0f, 2.0f},
      {"log of 4", kCurveLogarithm, 2.0f, 0.0f, 2.0f, 3.0f},
      {"log of 1", kCurveLogarithm, 1.0f, 0.0f, 1.0f, 1.0f},
      {"log of 0.5", kCurveLogarithm, 1.0f, 0.0f, 0.5f, 0.0f},
      {"log of 0", kCurveLogarithm, 1.0f, 0.0f, 0.0f, 0.0f},
      {"log of a negative", kCurveLogarithm, 1.0f, -0.5f, 0.25f, 0.0f},
      {"log at the threshold", kCurveLogarithm, 1.0f, 0.0f, 1e-10f, 0.0f},
      {"log of NaN", kCurveLogarithm, 1.0f, 0.0f, kNaN, 0.0f},
      {"exp of 0", kCurveExponential, 1.0f, 0.0f, 0.0f, 0.5f},
      {"exp of 1", kCurveExponential, 1.0f, 0.0f, 1.0f, 1.0f},
      {"exp of 2", kCurveExponential, 1.0f, 1.0f, 1.0f, 2.0f},
      {"exp of -1", kCurveExponential, -2.0f, 0.0f, 0.5f, 0.25f},
      {"abs", kCurveAbsolute, -1.0f, 0.5f, 1.0f, 0.5f},
      {"abs positive", kCurveAbsolute, 1.0f, 0.25f, 0.5f, 0.75f},
  };
  for (const CurveCase& c : cases) {
    // With the second mapping, "linear" gives 1.0·−0.5 + 0.25 = −0.25.
    for (const auto& [g, h] : {std::pair{1.0f, 0.0f}, std::pair{-0.5f, 0.25f}}) {
      FunctionParameters p;
      // The fields are positional: enabled, curve, a, b, g, h.
      p.channel[1] = {true, c.curve, c.a, c.b, g, h};
      FunctionCore core;
      core.PreRender(p);
      std::vector<float> in = {c.in, c.in, c.in};
      std::vector<float> out(3);
      core.ProcessChannel(1, in.data(), out.data(), 3);
      for (float v : out) EXPECT_NEAR(v, c.curveValue * g + h, 2e-6f) << c.what << " g " << g;
      // The display shows the argument and the output of the slice's first sample.
      const FunctionDisplayPair pair = core.Display(1);
      // Only NaN fails this self-comparison, and its argument is not checked.
      if (c.in == c.in) {
        EXPECT_FLOAT_EQ(pair.x, c.in * c.a + c.b) << c.what;
      }
      EXPECT_EQ(pair.y, out[0]) << c.what;
    }
  }
}

TEST(FunctionCore, ADisabledChannelPassesItsInputAndKeepsItsCurve) {
  FunctionCore core;
  FunctionParameters p;
  p.channel[0] = {true, kCurveAbsolute, 2.0f, 0.0f, 1.0f, 0.0f};
  core.PreRender(p);
  // This disables the channel and also changes its curve values, yet Settings still reports the
  // curve it had before.
  p.channel[0] = {false, kCurveLinear, 1.0f, 0.0f, 1.0f, 0.0f};
  core.PreRender(p);
  std::vector<float> x = {-0.5f, 0.25f};
  core.ProcessChannel(0, x.data(), x.data(), 2);  // in place
  EXPECT_EQ(x, (std::vector<float>{-0.5f, 0.25f}));
  EXPECT_EQ(core.Display(0).x, -0.5f);
  EXPECT_EQ(core.Display(0).y, -0.5f);
  // Switched on again without new values read: the curve it had.
  EXPECT_EQ(core.Settings(0).curve, kCurveAbsolute);
  EXPECT_EQ(core.Settings(0).inputScale, 2.0f);
}

// In place, the output overwrites the input, so the display argument has to be taken first: 0.5·2
// = 1, and 1·3 + 1 = 4.
TEST(FunctionCore, InPlaceDisplayUsesTheInputBeforeItIsOverwritten) {
  FunctionCore core;
  FunctionParameters p;
  p.channel[0] = {true, kCurveLinear, 2.0f, 0.0f, 3.0f, 1.0f};
  core.PreRender(p);
  std::vector<float> x = {0.5f};
  core.ProcessChannel(0, x.data(), x.data(), 1);
  EXPECT_EQ(x[0], 4.0f);
  EXPECT_EQ(core.Display(0).x, 1.0f);
  EXPECT_EQ(core.Display(0).y, 4.0f);
  // Reset clears the display and leaves the channel disabled.
  core.Reset();
  EXPECT_EQ(core.Display(0).x, 0.0f);
  EXPECT_FALSE(core.Settings(0).enabled);
}

// The exponential leaves the float range for x above 128; the output stops at the largest
// float, and an output scale of 0 still gives the offset.
TEST(FunctionCore, AnOverflowingCurveGivesTheLargestFiniteOutput) {
  constexpr float kMax = std::numeric_limits<float>::max();
  const struct {
    const char* what;
    uint32_t curve;
    float in;
    float g;
    float h;
    float out;
  } cases[] = {
      {"exp of 200", kCurveExponential, 100.0f, 1.0f, 0.0f, kMax},
      {"exp of 200 scaled up", kCurveExponential, 100.0f, 2.0f, 0.0f, kMax},
      {"exp of 200 negated", kCurveExponential, 100.0f, -2.0f, 0.0f, -kMax},
      {"exp of 200 scaled by 0", kCurveExponential, 100.0f, 0.0f, 0.25f, 0.25f},
      {"linear of the largest float", kCurveLinear, kMax, 2.0f, 0.0f, kMax},
      {"abs of the lowest float", kCurveAbsolute, -kMax, 2.0f, 0.0f, kMax},
  };
  for (const auto& c : cases) {
    FunctionParameters p;
    // Because a is fixed at 2, an input of 100 makes the exponential's argument 200, and the
    // largest float doubled also overflows.
    p.channel[0] = {true, c.curve, 2.0f, 0.0f, c.g, c.h};
    FunctionCore core;
    core.PreRender(p);
    float out = 0.0f;
    core.ProcessChannel(0, &c.in, &out, 1);
    EXPECT_EQ(out, c.out) << c.what;
  }
}

// A NaN or an infinite sample reads as 0, on every curve and when the channel is off.
TEST(FunctionCore, NonFiniteInputsReadAsZero) {
  const float inf = std::numeric_limits<float>::infinity();
  for (const bool enabled : {true, false}) {
    for (uint32_t curve = 0; curve <= kLastCurve; ++curve) {
      FunctionParameters p;
      p.channel[0] = {enabled, curve, 1.5f, 0.5f, -0.5f, 0.25f};
      FunctionCore core;
      core.PreRender(p);
      const float zero = 0.0f;
      float expected = 0.0f;
      // The expected value is the output for input 0 through the same core, so no curve's value at
      // 0 needs to be written out.
      core.ProcessChannel(0, &zero, &expected, 1);
      std::vector<float> in = {kNaN, inf, -inf};
      std::vector<float> out(3);
      core.ProcessChannel(0, in.data(), out.data(), 3);
      for (float v : out) EXPECT_EQ(v, expected) << "curve " << curve << " enabled " << enabled;
      EXPECT_EQ(core.Display(0).y, expected);
      // A non-finite sample must not leave a non-finite argument on the display.
      EXPECT_TRUE(std::isfinite(core.Display(0).x));
    }
  }
}

TEST(FunctionParameters, TheCurveIsTheTruncatedValueClampedFirst) {
  // Values are clamped to the curve range first and then truncated: 2.7 gives exponential, NaN and
  // −2 give linear, and 7 and 1e30 give absolute.
  const std::pair<float, uint32_t> cases[] = {
      {0.0f, kCurveLinear},      {0.9f, kCurveLinear},   {1.0f, kCurveLogarithm},
      {2.7f, kCurveExponential}, {3.0f, kCurveAbsolute}, {7.0f, kCurveAbsolute},
      {-2.0f, kCurveLinear},     {kNaN, kCurveLinear},   {1e30f, kCurveAbsolute},
  };
  for (const auto& [value, curve] : cases) {
    float values[kFunctionParameterCount] = {};
    // Only channel 1's rows are set, so channel 0 decodes from zeros and stays disabled.
    values[kFirstChannelParameter[1] + kRowFunction] = value;
    values[kFirstChannelParameter[1] + kRowEnable] = 1.0f;
    const FunctionParameters p =
        FunctionParametersFromValues(std::span<const float, kFunctionParameterCount>(values));
    EXPECT_EQ(p.channel[1].curve, curve) << value;
    EXPECT_TRUE(p.channel[1].enabled);
    EXPECT_FALSE(p.channel[0].enabled);
  }
}

}  // namespace
