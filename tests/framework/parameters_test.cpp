/*
 * Checks the parameter helpers against tables of expected results: FormatParameterValueText
 * turning a value into text by unit, option names or a module's own text; ParameterScaling mapping
 * a control position in 0..1 to a value and back; ParameterUnitText giving each unit's suffix; and
 * the bounded formatters SafeSnprintf and FormatFloatByMagnitude. Output buffers are prefilled
 * before each call, so a missing terminator or a buffer the call left alone shows up in the
 * result. Scaling is logarithmic for hertz ranges above zero and rounded for indexed and beats
 * units.
 */
#include "framework/parameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "framework/cf_types.h"

namespace {

// Indexed text expects NaN to read as 0, or as the first option name when names exist.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The text of a value with no names and no module text.
std::string NumberText(uint32_t unit, float value) {
  // Range and default stay fixed, so each case varies only the unit and the value.
  const ParameterDescription description{"P", unit, -20000.0f, 20000.0f, 0.0f};
  char out[kParameterValueTextSize];
  // The '#' fill means a result left unterminated is caught by the memchr check below, rather than
  // passing on leftover zeros.
  std::memset(out, '#', sizeof(out));
  FormatParameterValueText(description, value, nullptr, nullptr, out);
  EXPECT_NE(std::memchr(out, '\0', sizeof(out)), nullptr) << "not terminated";
  return out;
}

// One table row: a unit code, the value given, and the exact text expected back.
struct ValueTextCase {
  uint32_t unit;
  float value;
  const char* expected;
};

class ValueTextTest : public testing::TestWithParam<ValueTextCase> {};

TEST_P(ValueTextTest, NumbersAndSwitches) {
  const ValueTextCase& c = GetParam();
  EXPECT_EQ(NumberText(c.unit, c.value), c.expected) << "value " << c.value;
}

// Generic text keeps four significant digits as the magnitude grows: 9.99 gives "9.990", 10 gives
// "10.00", 999.94 gives "999.9", 1000 gives "1000". Any nonzero boolean, negative included, is
// "On"; indexed values are cut toward zero.
INSTANTIATE_TEST_SUITE_P(
    Table, ValueTextTest,
    testing::Values(ValueTextCase{kParameterUnitBoolean, 0.0f, "Off"},
                    ValueTextCase{kParameterUnitBoolean, 0.5f, "On"},
                    ValueTextCase{kParameterUnitBoolean, -1.0f, "On"},
                    ValueTextCase{kParameterUnitIndexed, 3.7f, "3"},
                    ValueTextCase{kParameterUnitIndexed, -2.5f, "-2"},  // toward zero
                    ValueTextCase{kParameterUnitIndexed, kNaN, "0"},
                    // At most 8 characters with the terminator: a huge index is cut.
                    ValueTextCase{kParameterUnitIndexed, 1.0e20f, "1000000"},
                    ValueTextCase{kParameterUnitIndexed, -1.0e20f, "-100000"},
                    ValueTextCase{kParameterUnitGeneric, 0.0f, "0.000"},
                    ValueTextCase{kParameterUnitGeneric, 9.99f, "9.990"},
                    ValueTextCase{kParameterUnitGeneric, 10.0f, "10.00"},
                    ValueTextCase{kParameterUnitGeneric, 999.94f, "999.9"},
                    ValueTextCase{kParameterUnitGeneric, 1000.0f, "1000"},
                    ValueTextCase{kParameterUnitGeneric, 18000.0f, "18000"},
                    ValueTextCase{kParameterUnitGeneric, -0.25f, "-0.250"},
                    ValueTextCase{kParameterUnitGeneric, -12.5f, "-12.50"},
                    ValueTextCase{kParameterUnitGeneric, -18000.0f, "-18000"},
                    ValueTextCase{kParameterUnitHertz, 440.0f, "440.0"},
                    ValueTextCase{kParameterUnitMilliseconds, 5.0f, "5.000"}));

// These values have no expected text; the test asks only that something non-empty fits inside the
// buffer with its terminator.
TEST(ValueTextEdgeTest, ValuesBeyondAnyTableStayInTheBuffer) {
  for (float v : {kNaN, -kNaN, 1.0e30f, -1.0e30f, std::numeric_limits<float>::infinity(),
                  -std::numeric_limits<float>::infinity()}) {
    const std::string text = NumberText(kParameterUnitGeneric, v);
    EXPECT_LT(text.size(), kParameterValueTextSize) << v;
    EXPECT_FALSE(text.empty()) << v;
  }
}

// A module's option names and its own text for a value.
class NamedValueTextTest : public testing::Test {
 protected:
  // The three names match the 0..2 range used by Text, one name per index.
  void SetUp() override {
    static const char kSine[] = "Sine";
    static const char kTriangle[] = "Triangle";
    static const char kSquare[] = "Square";
    const CFString* names[] = {CFStringMakeConstantString(kSine),
                               CFStringMakeConstantString(kTriangle),
                               CFStringMakeConstantString(kSquare)};
    names_ = CFRef<CFArray>::Adopt(CFArrayCreateWithStrings(names, 3));
    // A call that writes nothing, as with overlong text, leaves this marker for the test to see.
    std::strcpy(out_, "unchanged");
  }

  // Returns whatever out_ holds after the call, whether or not the formatter wrote to it.
  std::string Text(uint32_t unit, float value, const CFArray* names, const CFString* module_text) {
    const ParameterDescription description{"Shape", unit, 0.0f, 2.0f, 0.0f};
    FormatParameterValueText(description, value, names, module_text, out_);
    return out_;
  }

  CFRef<CFArray> names_;
  char out_[kParameterValueTextSize];
};

// The index is cut toward zero before lookup: 1.9 gives 1, "Triangle"; -0.5 gives 0, "Sine". An
// index past the names, such as 1e9, prints as a number cut to seven characters.
TEST_F(NamedValueTextTest, IndexedValuesTakeTheirNameWhereOneExists) {
  const struct {
    float value;
    const char* expected;
  } cases[] = {{0.0f, "Sine"},
               {1.9f, "Triangle"},
               {2.0f, "Square"},
               {-0.5f, "Sine"},
               // Outside the names: the number, never a read past the array.
               {3.0f, "3"},
               {-1.0f, "-1"},
               {1.0e9f, "1000000"},
               {kNaN, "Sine"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Text(kParameterUnitIndexed, c.value, names_.Get(), nullptr), c.expected) << c.value;
  }
}

// Module text replaces number text for indexed and generic units, but a named option, an index
// outside the names (5 prints as "5") and a boolean keep their own text.
TEST_F(NamedValueTextTest, ModuleTextStandsInForNumbersButNotForNames) {
  CFString text("Free");
  EXPECT_EQ(Text(kParameterUnitIndexed, 1.0f, nullptr, &text), "Free");
  EXPECT_EQ(Text(kParameterUnitGeneric, -3.0f, nullptr, &text), "Free");
  EXPECT_EQ(Text(kParameterUnitIndexed, 1.0f, names_.Get(), &text), "Triangle");
  EXPECT_EQ(Text(kParameterUnitIndexed, 5.0f, names_.Get(), &text), "5");
  EXPECT_EQ(Text(kParameterUnitBoolean, 0.0f, nullptr, &text), "Off");
}

// kParameterValueTextSize - 1 characters still fit with the terminator; one more and the call
// writes nothing.
TEST_F(NamedValueTextTest, TextsLongerThanTheBufferLeaveItAsItWas) {
  const std::string fits(kParameterValueTextSize - 1, 'a');
  const std::string too_long(kParameterValueTextSize, 'b');
  CFString fitting(fits);
  CFString overlong(too_long);
  EXPECT_EQ(Text(kParameterUnitGeneric, 1.0f, nullptr, &overlong), "unchanged");
  EXPECT_EQ(Text(kParameterUnitGeneric, 1.0f, nullptr, &fitting), fits);

  const CFString* names[] = {&overlong};
  auto long_names = CFRef<CFArray>::Adopt(CFArrayCreateWithStrings(names, 1));
  // The overlong name leaves out_ as the previous call left it, which is why the expected text is
  // fits.
  EXPECT_EQ(Text(kParameterUnitIndexed, 0.0f, long_names.Get(), nullptr), fits);
}

TEST(ScalingTest, ControlPositionToValue) {
  const struct {
    uint32_t unit;
    float min, max, x, expected;
  } cases[] = {
      {kParameterUnitHertz, 0.01f, 100.0f, 0.5f, 1.0f},
      {kParameterUnitHertz, 0.01f, 100.0f, 0.0f, 0.01f},
      {kParameterUnitHertz, 0.01f, 100.0f, 1.0f, 100.0f},
      {kParameterUnitHertz, 20.0f, 20000.0f, 1.0f / 3.0f, 200.0f},
      {kParameterUnitIndexed, 0.0f, 3.0f, 0.49f, 1.0f},
      {kParameterUnitIndexed, 0.0f, 3.0f, 0.5f, 2.0f},  // 1.5 rounds up
      {kParameterUnitIndexed, 0.0f, 3.0f, 1.0f, 3.0f},
      {kParameterUnitIndexed, -4.0f, 4.0f, 0.3125f, -1.0f},  // -1.5 rounds up too
      {kParameterUnitBeats, 1.0f, 16.0f, 0.5f, 9.0f},
      {kParameterUnitBeats, 1.0f, 16.0f, 0.4f, 7.0f},
      {kParameterUnitGeneric, -1.0f, 1.0f, 0.25f, -0.5f},
      {kParameterUnitMilliseconds, 0.0f, 1000.0f, 0.123f, 123.0f},
      {kParameterUnitRelativeSemitones, -24.0f, 24.0f, 0.51f, 0.48f},  // not rounded
  };
  for (const auto& c : cases) {
    // The tolerance is relative (1e-5 of the expected value) plus a small absolute part, so values
    // near zero are not held to an impossible bound.
    EXPECT_NEAR(ParameterScaling::NormalizedToValue(c.x, c.unit, c.min, c.max), c.expected,
                std::abs(c.expected) * 1e-5f + 1e-6f)
        << "unit " << c.unit << " x " << c.x;
  }
}

// The inverse is not rounded: beats value 4 in 1..16 gives (4 - 1) / 15 = 0.2. Hertz 20..20000 at
// 200 gives log(10) / log(1000) = 1/3.
TEST(ScalingTest, ValueToControlPosition) {
  const struct {
    uint32_t unit;
    float min, max, value, expected;
  } cases[] = {
      {kParameterUnitHertz, 0.01f, 100.0f, 1.0f, 0.5f},
      {kParameterUnitHertz, 20.0f, 20000.0f, 200.0f, 1.0f / 3.0f},
      {kParameterUnitIndexed, 0.0f, 3.0f, 2.0f, 2.0f / 3.0f},  // backwards linear
      {kParameterUnitBeats, 1.0f, 16.0f, 4.0f, 0.2f},
      {kParameterUnitGeneric, -1.0f, 1.0f, -0.5f, 0.25f},
      // An empty range gives min itself and no division by zero.
      {kParameterUnitGeneric, 5.0f, 5.0f, 5.0f, 5.0f},
      {kParameterUnitGeneric, 5.0f, 5.0f, 7.0f, 5.0f},
      {kParameterUnitHertz, 440.0f, 440.0f, 440.0f, 440.0f},
  };
  for (const auto& c : cases) {
    EXPECT_NEAR(ParameterScaling::ValueToNormalized(c.value, c.unit, c.min, c.max), c.expected,
                1e-5f)
        << "unit " << c.unit << " value " << c.value;
  }
}

// A minimum of 0 has no logarithm, so hertz falls back to a straight line: 0.5 of 0..100 is 50.
TEST(ScalingTest, HertzRangeWithoutALogarithmMapsLinearly) {
  EXPECT_FLOAT_EQ(ParameterScaling::NormalizedToValue(0.5f, kParameterUnitHertz, 0.0f, 100.0f),
                  50.0f);
  EXPECT_FLOAT_EQ(ParameterScaling::ValueToNormalized(25.0f, kParameterUnitHertz, 0.0f, 100.0f),
                  0.25f);
}

// Positions run 0, 1/16, ... 1, seventeen steps, and each must come back within 1e-5 after going
// to a value and back.
TEST(ScalingTest, ContinuousUnitsRoundTrip) {
  for (uint32_t unit : {kParameterUnitGeneric, kParameterUnitHertz, kParameterUnitDecibels}) {
    for (float x = 0.0f; x <= 1.0f; x += 0.0625f) {
      const float value = ParameterScaling::NormalizedToValue(x, unit, 0.5f, 2000.0f);
      EXPECT_NEAR(ParameterScaling::ValueToNormalized(value, unit, 0.5f, 2000.0f), x, 1e-5f)
          << "unit " << unit;
    }
  }
}

// The plain codes 5 and 1000 are expected to give empty text, like the units that have no suffix.
TEST(UnitTextTest, EveryCode) {
  const struct {
    uint32_t unit;
    const char* text;
  } cases[] = {{kParameterUnitGeneric, ""},
               {kParameterUnitIndexed, ""},
               {kParameterUnitBoolean, ""},
               {kParameterUnitPercent, "%"},
               {kParameterUnitSeconds, "seconds"},
               {kParameterUnitHertz, "Hz"},
               {kParameterUnitCents, "cents"},
               {kParameterUnitRelativeSemitones, ""},
               {kParameterUnitMIDINoteNumber, ""},
               {kParameterUnitDecibels, "dB"},
               {kParameterUnitLinearGain, ""},
               {kParameterUnitMixerFaderCurve, ""},
               {kParameterUnitPan, "L/R"},
               {kParameterUnitBPM, "BPM"},
               {kParameterUnitBeats, "beats"},
               {kParameterUnitMilliseconds, "ms"},
               {5, ""},
               {1000, ""}};
  for (const auto& c : cases) EXPECT_STREQ(ParameterUnitText(c.unit), c.text) << c.unit;
}

// Eight bytes hold seven characters plus the terminator, so 1234567 fits and returns its length 7;
// longer text is cut to seven characters and returns -1.
TEST(SafeSnprintfTest, ReportsCutsAndAlwaysTerminates) {
  char buf[8];
  EXPECT_EQ(SafeSnprintf(buf, sizeof(buf), "%d", 1234567), 7);
  EXPECT_STREQ(buf, "1234567");

  std::memset(buf, '#', sizeof(buf));
  EXPECT_EQ(SafeSnprintf(buf, sizeof(buf), "%s", "longer than eight"), -1);
  EXPECT_STREQ(buf, "longer ");

  std::memset(buf, '#', sizeof(buf));
  EXPECT_EQ(SafeSnprintf(buf, 0, "%d", 1), -1);
  EXPECT_EQ(buf[0], '#');  // no room even for the terminator: nothing written
}

// With six bytes, five digits fit and return 5; six digits are cut to the first five and return
// -1.
TEST(FormatFloatByMagnitudeTest, CutTextIsReportedAndTerminated) {
  char buf[6];
  EXPECT_EQ(FormatFloatByMagnitude(12345.0f, buf, sizeof(buf)), 5);
  EXPECT_STREQ(buf, "12345");
  EXPECT_EQ(FormatFloatByMagnitude(123456.0f, buf, sizeof(buf)), -1);
  EXPECT_STREQ(buf, "12345");
}

}  // namespace
