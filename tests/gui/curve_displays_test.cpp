// The curve displays of the Function, LFO, Trigger and Voice Controller and the calibration
// display: their curves against the modules' own formulas and outputs, their markers from the
// display block, when they compute again, what their Lua constructors accept, and that a display
// placed on a module that does not serve its data has nothing to draw.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <lua.hpp>

#include "framework/display_block.h"
#include "gui/core/pv_manager.h"
#include "gui/displays/calibration_display.h"
#include "gui/displays/envelope_display.h"
#include "gui/displays/function_displays.h"
#include "gui/lua/plugin_lua_gui.h"
#include "modules/lfo/lfo_core.h"
#include "modules/lfo/lfo_parameters.h"
#include "modules/shared/calibration_table.h"
#include "support/module_host.h"
#include "test_skin.h"

namespace {

namespace fs = std::filesystem;
using QV::CurvePoint;

// This constant is used only by the sine expectation.
constexpr double kPi = 3.14159265358979;

// ---- Function curve ----

struct FunctionCase {
  const char* name;
  // This selects the curve. The "a fraction truncates" case shows that 2.9 draws the same curve as
  // 2.
  float function;
  float scale;
  float offset;
  // This is the reference formula of the argument t in -1..1, before scale and offset are applied.
  double (*f)(double t);
};

// This mirrors the display's limit of every y to -1..1, so that scaled curves can be checked past
// the edges.
double Clip(double v) {
  return std::min(1.0, std::max(-1.0, v));
}

// A width of 200 gives 101 points two pixels apart. Point i sits at x = 2i with argument t = i/50
// - 1, so i = 25 is t = -0.5. The expected y is Clip(f(t) × scale + offset). For example, "linear
// scaled past the edges" at t = 1 gives 2, which is clipped to 1.
TEST(FunctionCurve, FollowsTheModuleCurvesAtFiveArguments) {
  const FunctionCase cases[] = {
      {"linear", 0, 1, 0, [](double t) { return t; }},
      {"linear scaled past the edges", 0, 2, 0, [](double t) { return t; }},
      {"logarithm", 1, 0.5f, -0.25f, [](double t) { return t > 1e-10 ? std::log2(t) + 1 : 0.0; }},
      {"exponential", 2, 1, -0.5f, [](double t) { return std::pow(2.0, t - 1); }},
      {"absolute", 3, -1, 0.5f, [](double t) { return std::fabs(t); }},
      {"a fraction truncates", 2.9f, 1, 0, [](double t) { return std::pow(2.0, t - 1); }},
  };
  std::vector<CurvePoint> points;
  for (const FunctionCase& c : cases) {
    SCOPED_TRACE(c.name);
    QV::ComputeFunctionCurve({c.function, c.scale, c.offset}, 200, points);
    ASSERT_EQ(points.size(), 101u);
    for (size_t i : {0, 25, 50, 75, 100}) {
      const double t = static_cast<double>(i) / 50 - 1;
      EXPECT_FLOAT_EQ(points[i].x, static_cast<float>(2 * i));
      EXPECT_NEAR(points[i].y, Clip(c.f(t) * c.scale + c.offset), 1e-5) << "t = " << t;
    }
  }
  // The logarithm shows its zero over the whole left half.
  QV::ComputeFunctionCurve({1, 1, 0}, 200, points);
  for (size_t i = 0; i <= 50; ++i) EXPECT_EQ(points[i].y, 0) << i;
}

// Widths below two pixels, negative widths and NaN still draw a single straight line from -1 to 1.
// The last x must stay finite.
TEST(FunctionCurve, TinyAndBrokenWidthsStillGiveOneDivision) {
  std::vector<CurvePoint> points;
  for (float width : {0.0f, 0.5f, -30.0f, NAN, 1.0f, 3.0f}) {
    SCOPED_TRACE(width);
    QV::ComputeFunctionCurve({0, 1, 0}, width, points);
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].y, -1);
    EXPECT_EQ(points[1].y, 1);
    EXPECT_TRUE(std::isfinite(points[1].x));
  }
}

// A skin can give any width, math.huge too: the curves stay as long as the widest drawing.
TEST(CurveWidth, HugeWidthsAreDrawnAtTheWidestDrawing) {
  // CurveWidth caps any width at kMaxDrawnWidth. Past it, the function curve keeps kWidest/2 + 1
  // points, the waveform keeps kWidest points, and the envelope capacity stays at kWidest + 7.
  constexpr auto kWidest = static_cast<float>(QV::kMaxDrawnWidth);
  std::vector<CurvePoint> points;
  for (float width : {kWidest, 1e12f, INFINITY}) {
    SCOPED_TRACE(width);
    EXPECT_EQ(QV::CurveWidth(width), kWidest);
    QV::ComputeFunctionCurve({0, 1, 0}, width, points);
    EXPECT_EQ(points.size(), static_cast<size_t>(kWidest) / 2 + 1);
    EXPECT_EQ(points.back().x, kWidest);
    EXPECT_EQ(points.back().y, 1);
    QV::ComputeWaveform({}, width, points);
    EXPECT_EQ(points.size(), static_cast<size_t>(kWidest));
    EXPECT_EQ(QV::EnvelopePointCapacity(width), static_cast<size_t>(kWidest) + 7);
  }
}

// ---- LFO waveform ----

// One cycle of the module's own output over `samples` samples, phase i / samples at sample i.
std::vector<float> ModuleCycle(const QvrlMirelockLFO::LfoSideParameters& side, int samples) {
  // Only side 0 is filled, and its speed and multiplier are overwritten to 1 whatever the caller
  // passed.
  QvrlMirelockLFO::LfoParameters parameters;
  parameters.side[0] = side;
  parameters.side[0].speed = 1;
  parameters.side[0].speedMultiplier = 1;
  QvrlMirelockLFO::LfoCore core;
  // Reset comes before PreRender so that the cycle starts from the core's reset state.
  core.Reset();
  core.PreRender(parameters, {}, samples);
  std::vector<float> in(samples, 0.0f);
  std::vector<float> out(samples, 0.0f);
  // Channel 0 is processed over a zero input, and out receives the module's samples.
  core.ProcessChannel(0, in.data(), out.data(), static_cast<uint32_t>(samples));
  return out;
}

// Each shape is checked twice: against a closed formula at four phases, and sample by sample
// against ModuleCycle with the same settings copied into the module's side parameters.
TEST(WaveformCurve, IsTheModulesOwnCycleAndMatchesTheShapesAtFourPhases) {
  struct Case {
    const char* name;
    QV::WaveformSettings settings;
    double (*expected)(double p);  // at phases 0, 0.25, 0.5, 0.75
  };
  const Case cases[] = {
      {"sine", {0, 1, 0, 0, 0, 0, 0, 50, 0}, [](double p) { return std::sin(2 * kPi * p); }},
      {"triangle",
       {0, 0, 1, 0, 0, 0, 0, 50, 0},
       [](double p) { return std::min(4 * p - 1, 3 - 4 * p); }},
      {"square at half width",
       {0, 0, 0, 1, 0, 0, 0, 50, 0},
       [](double p) { return p > 0.5 ? -1.0 : 1.0; }},
      {"saw with offset",
       {0.25f, 0, 0, 0, 0.5f, 0, 0, 50, 0},
       [](double p) { return (2 * p - 1) * 0.5 + 0.25; }},
      // Asymmetry 50: a = 0.75, so the first half of the shape takes three quarters of the cycle.
      {"asymmetric saw",
       {0, 0, 0, 0, 1, 0, 0, 50, 50},
       [](double p) {
         // Before phase 0.75 the shape's first half is stretched, so p = 0.5 gives q = 1/3 and y =
         // -1/3. After it the second half runs at double speed, so p = 0.75 gives q = 0.5 and y =
         // 0.
         const double q = p < 0.75 ? p * (0.5 / 0.75) : p * 2 - 1;
         return 2 * q - 1;
       }},
  };
  std::vector<CurvePoint> points;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QV::ComputeWaveform(c.settings, 100, points);
    ASSERT_EQ(points.size(), 100u);
    for (int i : {0, 25, 50, 75}) {
      EXPECT_NEAR(points[i].y, c.expected(i / 100.0), 2e-4) << "phase " << i / 100.0;
    }
    QvrlMirelockLFO::LfoSideParameters side;
    side.offset = c.settings.offset;
    side.sine = c.settings.sine;
    side.triangle = c.settings.triangle;
    side.square = c.settings.square;
    side.saw = c.settings.saw;
    side.pulseWidth = c.settings.pulseWidth;
    side.asymmetry = c.settings.asymmetry;
    const std::vector<float> module = ModuleCycle(side, 100);
    // This is exact equality: the drawn curve must be the module's own output, not an
    // approximation of it.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(points[i].y, module[i]) << "sample " << i;
  }
}

TEST(WaveformCurve, ExtremeAsymmetryAndClipping) {
  std::vector<CurvePoint> points;
  // a = 0: the whole cycle is the second half of the shape.
  QV::ComputeWaveform({0, 0, 0, 0, 1, 0, 0, 50, -100}, 10, points);
  EXPECT_NEAR(points[0].y, 0, 1e-6);
  EXPECT_NEAR(points[5].y, 0.5, 1e-6);
  // a = 1: the whole cycle is the first half.
  QV::ComputeWaveform({0, 0, 0, 0, 1, 0, 0, 50, 100}, 10, points);
  EXPECT_NEAR(points[5].y, -0.5, 1e-6);
  // Offset 1 plus a full square clips at 1.
  QV::ComputeWaveform({1, 0, 0, 1, 0, 0, 0, 50, 0}, 10, points);
  EXPECT_EQ(points[0].y, 1);
  // At phase 0.9 the square is -1, and the offset of 1 lifts it to 0.
  EXPECT_EQ(points[9].y, 0);
  // Unlike the function curve, a width under one pixel leaves the waveform with a single point.
  QV::ComputeWaveform({0, 1, 0, 0, 0, 0, 0, 50, 0}, 0.2f, points);
  EXPECT_EQ(points.size(), 1u);
}

// ---- Envelope ----

modules::EnvelopeParameters Envelope(std::array<float, 5> times, float shape, float type) {
  // All five segments share one shape and type. The levels are A1 0.25, A2 1, sustain 0.5 and R1
  // 0.125, and the checks show the curve starting and ending at 0.
  modules::EnvelopeParameters p;
  p.times = times;
  p.shapes = {shape, shape, shape, shape, shape};
  p.types = {type, type, type, type, type};
  p.levelA1 = 0.25f;
  p.levelA2 = 1;
  p.sustain = 0.5f;
  p.levelR1 = 0.125f;
  return p;
}

constexpr std::array<float, 5> kTimes = {0.25f, 0.5f, 0.25f, 0.5f, 0.5f};

// The x tolerance is looser than the y tolerance because x comes from dividing time by the pixel
// scale.
bool HasPoint(const std::vector<CurvePoint>& points, float x, float y) {
  for (const CurvePoint& p : points) {
    if (std::fabs(p.x - x) < 1e-4f && std::fabs(p.y - y) < 1e-6f) return true;
  }
  return false;
}

TEST(EnvelopeCurve, SegmentsEndAtTheirLevelsWhereTheirTimesEnd) {
  // Times 0.25 0.5 0.25 | plateau 1 | 0.5 0.5: total 3, 100 pixels a second.
  std::vector<CurvePoint> points;
  for (float type : {0.0f, 1.0f}) {
    SCOPED_TRACE(type);
    // The segments must end at x = 25, 75 and 100; the plateau must run from 100 to 200; and the
    // release must reach 250 and then 300. Both types must agree on these points, stay inside the
    // capacity, and never step backwards in x.
    QV::ComputeEnvelopeCurve(Envelope(kTimes, 0.5f, type), 300, points);
    EXPECT_TRUE(HasPoint(points, 0, 0));
    EXPECT_TRUE(HasPoint(points, 25, 0.25f));
    EXPECT_TRUE(HasPoint(points, 75, 1));
    EXPECT_TRUE(HasPoint(points, 100, 0.5f));
    EXPECT_TRUE(HasPoint(points, 200, 0.5f));
    EXPECT_TRUE(HasPoint(points, 250, 0.125f));
    EXPECT_TRUE(HasPoint(points, 300, 0));
    EXPECT_EQ(points.back().x, 300);
    EXPECT_LE(points.size(), QV::EnvelopePointCapacity(300));
    for (size_t i = 1; i < points.size(); ++i) EXPECT_GE(points[i].x, points[i - 1].x);
  }
}

TEST(EnvelopeCurve, StepsAreTheSegmentArithmeticOnePixelASample) {
  // A straight parabolic A1 from 0 to 0.25 over 25 pixels rises by 0.01 a pixel.
  std::vector<CurvePoint> points;
  // Shape 1 with type 0 is a straight segment, so point k lies at x = k with y = 0.01k.
  QV::ComputeEnvelopeCurve(Envelope(kTimes, 1, 0), 300, points);
  for (int k = 1; k <= 25; ++k) {
    EXPECT_EQ(points[k].x, k);
    EXPECT_NEAR(points[k].y, 0.01 * k, 1e-6);
  }
  // An exponential A2 takes the module segment's steps, 50 samples from 0.25 to 1.
  modules::EnvelopeSegment segment;
  // The reference is the module segment itself: exponential, 50 samples, shape 0.3, from 0.25 to
  // 1. It is run from level 0.25; emitted may be fewer than 50.
  segment.Setup(modules::kSegmentExponential, 50, 0.3f, 0.25f, 1, 1);
  double level = 0.25;
  std::vector<float> expected(50);
  const uint32_t emitted = segment.Run(level, expected.data(), 50);
  QV::ComputeEnvelopeCurve(Envelope(kTimes, 0.3f, 1), 300, points);
  // A1: the start, 25 steps of its own (exponential, it may end early) and its end point.
  size_t first = 0;
  while (points[first].x < 25 || points[first + 1].x == 25) ++first;
  EXPECT_EQ(points[first].y, 0.25f);
  for (uint32_t k = 0; k < emitted; ++k) {
    EXPECT_EQ(points[first + 1 + k].x, 26 + k);
    EXPECT_EQ(points[first + 1 + k].y, expected[k]) << k;
  }
  EXPECT_EQ(points[first + 1 + emitted].x, 75);
  EXPECT_EQ(points[first + 1 + emitted].y, 1);
}

TEST(EnvelopeCurve, AllTimesZeroIsOnePlateau) {
  std::vector<CurvePoint> points;
  // With no time at all, the start point and the ends of A1, A2 and the third segment all stack at
  // x = 0. The plateau spans the whole width of 120, and the two release ends stack at 120: seven
  // points in all.
  QV::ComputeEnvelopeCurve(Envelope({0, 0, 0, 0, 0}, 0.5f, 1), 120, points);
  const std::vector<std::pair<float, float>> expected = {
      {0, 0}, {0, 0.25f}, {0, 1}, {0, 0.5f}, {120, 0.5f}, {120, 0.125f}, {120, 0}};
  ASSERT_EQ(points.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(points[i].x, expected[i].first) << i;
    EXPECT_EQ(points[i].y, expected[i].second) << i;
  }
}

TEST(EnvelopeCurve, AFractionalWidthCanFillSevenPointsPastItsWholePixels) {
  // Five 5-second parabolic segments over 10.9 pixels: two steps each, the start, five ends and
  // the plateau: 1 + 10 + 6 points, one more than trunc(width) + 6.
  std::vector<CurvePoint> points;
  QV::ComputeEnvelopeCurve(Envelope({5, 5, 5, 5, 5}, 0.5f, 0), 10.9f, points);
  EXPECT_EQ(points.size(), 17u);
  EXPECT_EQ(QV::EnvelopePointCapacity(10.9f), 17u);
  EXPECT_NEAR(points.back().x, 10.9f, 1e-4);
  EXPECT_EQ(points.back().y, 0);
  // Across zero, negative, sub-pixel and fractional widths, the point count must stay within the
  // capacity and the curve must still end at 0.
  for (float width : {0.0f, -5.0f, 0.5f, 1.0f, 33.3f, 257.99f}) {
    QV::ComputeEnvelopeCurve(Envelope({5, 5, 5, 5, 5}, 0.5f, 0), width, points);
    EXPECT_LE(points.size(), QV::EnvelopePointCapacity(width)) << width;
    EXPECT_EQ(points.back().y, 0) << width;
  }
}

// ---- Calibration ----

TEST(CalibrationCurve, IsTheTableByNote) {
  modules::CalibrationTable table;
  std::array<CurvePoint, QV::kCalibrationDrawnPoints> points;
  // A default-constructed table draws y = 0 at every x = i.
  QV::ComputeCalibrationCurve(table.points.data(), points);
  for (size_t i = 0; i < points.size(); ++i) {
    EXPECT_EQ(points[i].x, static_cast<float>(i));
    EXPECT_EQ(points[i].y, 0);
  }
  modules::BuildDefaultCalibration(modules::DefaultCalibration::kPellow, table);
  table.points[127].value = 1;
  table.points[5].value = NAN;
  QV::ComputeCalibrationCurve(table.points.data(), points);
  // After the default build, point k must read ((k + 4) % 128 - 64) × 64 / 4095. For example, k =
  // 60 gives 0 and k = 123 gives 4032/4095. The value 1 written at 127 is drawn as is, and the NaN
  // at 5 is drawn as 0.
  for (size_t k : {0, 60, 123}) {
    EXPECT_EQ(points[k].x, static_cast<float>(k));
    EXPECT_FLOAT_EQ(points[k].y,
                    static_cast<float>((static_cast<int>(k + 4) % 128 - 64) * 64) / 4095.0f);
  }
  EXPECT_EQ(points[127].y, 1);
  EXPECT_EQ(points[5].y, 0);
}

TEST(Markers, ComeFromTheDisplayBlockAndStayInside) {
  ModuleDisplayBlock block;
  // The calibration marker reads x at offset 8 and y at offset 12. A NaN y means no marker at all.
  block.StoreF32(8, 127);
  block.StoreF32(12, 1);
  auto calibration = QV::ReadCalibrationMarker(block);
  ASSERT_TRUE(calibration.has_value());
  EXPECT_EQ(calibration->x, 127);
  EXPECT_EQ(calibration->y, 1);
  block.StoreF32(12, NAN);
  EXPECT_FALSE(QV::ReadCalibrationMarker(block).has_value());

  // Envelope 2: progress at 32, level at 36; a level above 1 stays at the top edge.
  block.StoreF32(32, 0.25f);
  block.StoreF32(36, 1.7f);
  auto envelope = QV::ReadEnvelopeMarker(block, 2);
  ASSERT_TRUE(envelope.has_value());
  EXPECT_EQ(envelope->x, 0.25f);
  EXPECT_EQ(envelope->y, 1);

  // Function R: argument at 52, output at 60, from -1..1.
  block.StoreF32(52, 0);
  block.StoreF32(60, -3);
  auto function = QV::FunctionMarker(block, 1);
  ASSERT_TRUE(function.has_value());
  EXPECT_EQ(function->x, 0.5f);
  EXPECT_EQ(function->y, 0);

  // LFO L: phase 48, output 56, phase offset 64, rate 80. A phase within rate / 30 of the
  // offset flashes.
  block.StoreF32(48, 0.01f);
  block.StoreF32(56, 0.5f);
  block.StoreF64(64, 0.0);
  block.StoreF64(80, 1.5);
  auto lfo = QV::ReadWaveformMarker(block, 0);
  EXPECT_TRUE(lfo.flash);
  ASSERT_TRUE(lfo.position.has_value());
  EXPECT_EQ(lfo.position->x, 0.01f);
  EXPECT_EQ(lfo.position->y, 0.75f);
  block.StoreF64(64, -1.0);
  EXPECT_FALSE(QV::ReadWaveformMarker(block, 0).flash);
}

// ---- The displays over real modules ----

class DisplayOn : public ::testing::Test {
 protected:
  // Each test declares its module instance before the manager, so the manager is destroyed first.
  std::unique_ptr<PVmanager> ManagerFor(testsupport::ModuleInstance& instance) {
    return std::make_unique<PVmanager>(&instance.Module());
  }
  // This sets a parameter by name through the instance's host, as a change from outside the GUI
  // would arrive.
  static void Set(testsupport::ModuleInstance& instance, const char* name, float value) {
    instance.Host().SetParameter(name, value);
  }
};

// A width of 64 gives 64 points, and point 16 is phase 0.25, the sine's peak. Rebuilds counts
// recomputations. An Update with nothing changed leaves the count alone, Noise R raises it though
// the curve is unchanged, and Sine L, on the other side, does not.
TEST_F(DisplayOn, AWaveformComputesAgainOnlyWhenAParameterChanged) {
  testsupport::ModuleInstance lfo("lfo");
  auto manager = ManagerFor(lfo);
  auto& display = manager->Create<QV::WaveformDisplay>(1, 0, 0, 64, 40);
  ASSERT_TRUE(display.Served());
  Set(lfo, "Sine R", 1);
  display.Update();
  EXPECT_EQ(display.Rebuilds(), 1u);
  const std::vector<CurvePoint> before(display.Points().begin(), display.Points().end());
  ASSERT_EQ(before.size(), 64u);
  EXPECT_NEAR(before[16].y, 1, 1e-3);
  display.Update();
  EXPECT_EQ(display.Rebuilds(), 1u);
  // Noise is not drawn, but it is one of the values.
  Set(lfo, "Noise R", 0.5f);
  display.Update();
  EXPECT_EQ(display.Rebuilds(), 2u);
  ASSERT_EQ(display.Points().size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(display.Points()[i].y, before[i].y);
  // The other side's values are none of its business.
  Set(lfo, "Sine L", 1);
  display.Update();
  EXPECT_EQ(display.Rebuilds(), 2u);
}

// Width 100 gives 51 points. Function 3 with offset -0.5 draws |t| - 0.5: point 0 (t = -1) gives
// 0.5 and point 25 (t = 0) gives -0.5. The count reaches 2 because the first Update already
// counted one rebuild.
TEST_F(DisplayOn, AFunctionDisplayDrawsItsChannelsCurve) {
  testsupport::ModuleInstance function("Function");
  auto manager = ManagerFor(function);
  auto& display = manager->Create<QV::FunctionDisplay>(1, 0, 0, 100, 50);
  ASSERT_TRUE(display.Served());
  Set(function, "Function R", 3);
  Set(function, "Output Offset R", -0.5f);
  display.Update();
  ASSERT_EQ(display.Points().size(), 51u);
  EXPECT_NEAR(display.Points()[0].y, 0.5f, 1e-6);
  EXPECT_NEAR(display.Points()[25].y, -0.5f, 1e-6);
  // Input scale and offset move only the marker, but they are read.
  Set(function, "Input Scale R", 2);
  display.Update();
  EXPECT_EQ(display.Rebuilds(), 2u);
}

TEST_F(DisplayOn, TheTriggersEnvelopeFollowsItsParameters) {
  testsupport::ModuleInstance trigger("trigger");
  auto manager = ManagerFor(trigger);
  modules::EnvelopeLayout layout{};
  // GetProperty returns 0 when it has filled the layout, which the envelope display needs in order
  // to find its parameters.
  ASSERT_EQ(trigger.Module().GetProperty(kPropertyEnvelopeLayout, 0, 0, &layout, sizeof layout), 0);
  auto& display = manager->Create<QV::EnvDisplay>(0, &layout, 0, 0, 100.5f, 40);
  ASSERT_TRUE(display.Served());
  // The capacity is trunc(100.5) + 7 = 107.
  EXPECT_EQ(display.Capacity(), 107u);
  Set(trigger, "Env 1 Time A1", 1);
  display.Update();
  // Times 1 0.1 0.1 0.1 0, plateau 1: A1 ends at 100.5 / 2.3 pixels.
  EXPECT_TRUE(HasPoint({display.Points().begin(), display.Points().end()}, 100.5f / 2.3f, 0));
  EXPECT_NEAR(display.Points().back().x, 100.5f, 1e-4);
}

// Each unserved display reports so from the start, and Update leaves it with no points. For the
// curve displays it also performs no rebuild.
TEST_F(DisplayOn, AModuleThatDoesNotServeTheDataGetsNothingDrawn) {
  testsupport::ModuleInstance lfo("lfo");
  testsupport::ModuleInstance trigger("trigger");
  auto onLfo = ManagerFor(lfo);
  auto onTrigger = ManagerFor(trigger);
  modules::EnvelopeLayout layout{};
  ASSERT_EQ(trigger.Module().GetProperty(kPropertyEnvelopeLayout, 0, 0, &layout, sizeof layout), 0);
  std::vector<QV::EnvDisplay*> envelopes = {
      &onLfo->Create<QV::EnvDisplay>(0, nullptr, 0, 0, 50, 50),
      // The Trigger has one envelope: envelope 1's parameters would be past its table.
      &onTrigger->Create<QV::EnvDisplay>(1, &layout, 0, 0, 50, 50),
      // A layout that points at other parameters.
      &onLfo->Create<QV::EnvDisplay>(0, &layout, 0, 0, 50, 50),
  };
  for (QV::EnvDisplay* display : envelopes) {
    EXPECT_FALSE(display->Served());
    display->Update();
    EXPECT_TRUE(display->Points().empty());
  }
  // Parameters there, but not the function's or the waveform's.
  auto& function = onLfo->Create<QV::FunctionDisplay>(0, 0, 0, 50, 50);
  auto& waveform = onTrigger->Create<QV::WaveformDisplay>(0, 0, 0, 50, 50);
  // The LFO's own display, for a side it does not have.
  auto& third = onLfo->Create<QV::WaveformDisplay>(2, 0, 0, 50, 50);
  for (QV::ParameterCurveDisplay* display :
       std::initializer_list<QV::ParameterCurveDisplay*>{&function, &waveform, &third}) {
    EXPECT_FALSE(display->Served());
    display->Update();
    EXPECT_TRUE(display->Points().empty());
    EXPECT_EQ(display->Rebuilds(), 0u);
  }
}

// ---- Lua ----

class CurveDisplaysLua : public ::testing::Test {
 protected:
  // Open writes a skin script whose createUI holds the given Lua, and the temporary stream is
  // closed before Setup runs it. The previous GUI is destroyed before the manager it was set up
  // with is replaced.
  void Open(testsupport::ModuleInstance& instance, const std::string& createUI) {
    const fs::path skin = guitest::UseTestSkin();
    ASSERT_FALSE(skin.empty());
    std::ofstream(skin / instance.Module().GetGUIScriptName())
        << "function getWindowSize() return 300, 200 end\nfunction createUI()\n"
        << createUI << "\nend\n";
    gui_.reset();
    manager_ = std::make_unique<PVmanager>(&instance.Module());
    gui_ = std::make_unique<QV::PluginLuaGui>(&instance.Module(), nullptr);
    gui_->Setup(*manager_);
  }

  // Each error is joined with a trailing newline, so an empty string means the script raised none.
  std::string Errors() const {
    std::string all;
    for (const std::string& e : gui_->Errors()) all += e + "\n";
    return all;
  }

  template <class T>
  std::vector<T*> Made() const {
    std::vector<T*> out;
    for (const auto& element : manager_->Elements()) {
      if (auto* made = dynamic_cast<T*>(element.get())) out.push_back(made);
    }
    return out;
  }

  // This tears down in the same order as Open: the GUI first, then its manager.
  void TearDown() override {
    gui_.reset();
    manager_.reset();
  }

  std::unique_ptr<PVmanager> manager_;
  std::unique_ptr<QV::PluginLuaGui> gui_;
};

// All three envelopes of the voice controller must be served, each with its own id. The
// calibration display must be served too, and the colours set from Lua must be stored.
TEST_F(CurveDisplaysLua, TheVoiceControllersThreeEnvelopesAndItsCalibration) {
  testsupport::ModuleInstance vc("voicecontroller");
  Open(vc, R"(
    for id = 0, 2 do
      local e = envelopeDisplay(id, 10 + 90 * id, 10, 80, 60)
      e:setBackgroundColour(0, 0, 0, 1)
      e:setFillColour(0.5, 0.5, 0.5, 1)
      e:setLineColour(1, 1, 1, 1)
      add(e)
    end
    local c = calibrationDisplay(10, 100, 256, 80)
    c:setLineColour(1, 0, 0, 1)
    add(c)
  )");
  EXPECT_EQ(Errors(), "");
  const auto envelopes = Made<QV::EnvDisplay>();
  ASSERT_EQ(envelopes.size(), 3u);
  for (int id = 0; id < 3; ++id) {
    EXPECT_EQ(envelopes[id]->Id(), id);
    EXPECT_TRUE(envelopes[id]->Served()) << id;
  }
  EXPECT_EQ(envelopes[2]->Colour(QV::DisplayColour::kFill)[0], 0.5f);
  const auto calibrations = Made<QV::CalibrationDisplay>();
  ASSERT_EQ(calibrations.size(), 1u);
  EXPECT_TRUE(calibrations[0]->Served());
  EXPECT_EQ(calibrations[0]->Colour(QV::DisplayColour::kLine)[1], 0);
}

// A skin that places the displays without colours sees a black background, a white line and a
// grey fill.
TEST_F(CurveDisplaysLua, DisplaysPlacedWithoutColoursAreWhiteOnBlack) {
  testsupport::ModuleInstance vc("voicecontroller");
  Open(vc, R"(
    add(functionDisplay(0, 0, 0, 50, 50))
    add(waveformDisplay(0, 60, 0, 50, 50))
    add(envelopeDisplay(0, 120, 0, 50, 50))
    add(calibrationDisplay(180, 0, 100, 50))
  )");
  EXPECT_EQ(Errors(), "");
  std::vector<QV::Display*> displays;
  for (QV::Display* d : Made<QV::FunctionDisplay>()) displays.push_back(d);
  for (QV::Display* d : Made<QV::WaveformDisplay>()) displays.push_back(d);
  for (QV::Display* d : Made<QV::EnvDisplay>()) displays.push_back(d);
  for (QV::Display* d : Made<QV::CalibrationDisplay>()) displays.push_back(d);
  ASSERT_EQ(displays.size(), 4u);
  for (QV::Display* d : displays) {
    EXPECT_EQ(d->Colour(QV::DisplayColour::kBackground), (QV::Rgba{0, 0, 0, 1}));
    EXPECT_EQ(d->Colour(QV::DisplayColour::kLine), (QV::Rgba{1, 1, 1, 1}));
    EXPECT_EQ(d->Colour(QV::DisplayColour::kFill), (QV::Rgba{0.5f, 0.5f, 0.5f, 1}));
  }
}

// Each case opens a fresh GUI on the LFO and looks for the error text anywhere in the log. The
// method calls use '.', so their first argument (a label, another kind of display, nil or a
// number) stands where the display should be.
TEST_F(CurveDisplaysLua, IdsOutOfRangeAndWrongObjectsAreLuaErrors) {
  testsupport::ModuleInstance lfo("lfo");
  struct Case {
    const char* call;
    const char* error;
  };
  const Case cases[] = {
      {"envelopeDisplay(3, 0, 0, 9, 9)", "envelopeDisplay id out of range"},
      {"envelopeDisplay(-1, 0, 0, 9, 9)", "envelopeDisplay id out of range"},
      {"waveformDisplay(2, 0, 0, 9, 9)", "waveformDisplay id out of range"},
      {"functionDisplay(-1, 0, 0, 9, 9)", "functionDisplay id out of range"},
      {"waveformDisplay(0, 0, 0, 9, 9).setLineColour(label('x', 0, 0), 1, 1, 1, 1)",
       "waveformdisplay expected"},
      {"calibrationDisplay(0, 0, 9, 9).setLineColour(waveformDisplay(0, 0, 0, 9, 9), 1, 1, 1, 1)",
       "calibrationdisplay expected"},
      {"envelopeDisplay(0, 0, 0, 9, 9).setFillColour(nil, 1, 1, 1, 1)", "envdisplay expected"},
      {"functionDisplay(0, 0, 0, 9, 9).setBackgroundColour(0, 1, 1, 1, 1)",
       "functiondisplay expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    Open(lfo, c.call);
    EXPECT_NE(Errors().find(c.error), std::string::npos) << Errors();
  }
  // In range on a module without envelopes or a table: made, with nothing to draw.
  Open(lfo, "add(envelopeDisplay(2, 0, 0, 9, 9)) add(calibrationDisplay(0, 0, 9, 9))");
  EXPECT_EQ(Errors(), "");
  ASSERT_EQ(Made<QV::EnvDisplay>().size(), 1u);
  EXPECT_FALSE(Made<QV::EnvDisplay>()[0]->Served());
  ASSERT_EQ(Made<QV::CalibrationDisplay>().size(), 1u);
  EXPECT_FALSE(Made<QV::CalibrationDisplay>()[0]->Served());
}

}  // namespace
