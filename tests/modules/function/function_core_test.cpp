#include "modules/function/function_core.h"

#include <gtest/gtest.h>

#include <limits>
#include <span>
#include <vector>

#include "modules/function/function_parameters.h"

namespace {

using namespace QvrlMirelockFunction;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct CurveCase {
  const char* what;
  uint32_t curve;
  float a;
  float b;
  float in;
  float curveValue;  // f(x), before g and h
};

// Every curve at the points that define it; each case runs with two output mappings.
TEST(FunctionCore, EveryCurveMapsItsArgument) {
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
    for (const auto& [g, h] : {std::pair{1.0f, 0.0f}, std::pair{-0.5f, 0.25f}}) {
      FunctionParameters p;
      p.channel[1] = {true, c.curve, c.a, c.b, g, h};
      FunctionCore core;
      core.PreRender(p);
      std::vector<float> in = {c.in, c.in, c.in};
      std::vector<float> out(3);
      core.ProcessChannel(1, in.data(), out.data(), 3);
      for (float v : out) EXPECT_NEAR(v, c.curveValue * g + h, 2e-6f) << c.what << " g " << g;
      // The display shows the argument and the output of the slice's first sample.
      const FunctionDisplayPair pair = core.Display(1);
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
  core.Reset();
  EXPECT_EQ(core.Display(0).x, 0.0f);
  EXPECT_FALSE(core.Settings(0).enabled);
}

TEST(FunctionParameters, TheCurveIsTheTruncatedValueClampedFirst) {
  const std::pair<float, uint32_t> cases[] = {
      {0.0f, kCurveLinear},      {0.9f, kCurveLinear},   {1.0f, kCurveLogarithm},
      {2.7f, kCurveExponential}, {3.0f, kCurveAbsolute}, {7.0f, kCurveAbsolute},
      {-2.0f, kCurveLinear},     {kNaN, kCurveLinear},   {1e30f, kCurveAbsolute},
  };
  for (const auto& [value, curve] : cases) {
    float values[kFunctionParameterCount] = {};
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
