/*
 * Checks the LFO parameter table against a hand-written expected table, row by row and in host
 * order, then checks how the module serves option names, value flags and value texts.
 * ExpectedTable is the single source for the names, ranges, defaults and options that the other
 * tests index by parameter number. The last two tests feed plain value arrays through
 * LfoParametersFromValues and check that each value lands in the right field of the right side.
 */
#include "modules/lfo/lfo_parameters.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "support/module_host.h"

namespace {

using namespace QvrlMirelockLFO;

// One expected parameter; an empty options list means the module must serve no value names for it.
struct Row {
  std::string name;
  uint32_t unit;
  float min;
  float max;
  float defaultValue;
  std::vector<std::string> options;
};

// The module's parameters as a user knows them: one block per side, then the shared tail.
std::vector<Row> ExpectedTable() {
  // The 17 rows shared by both sides, in the order they appear in each side block.
  const std::vector<Row> side = {
      {"Speed", kParameterUnitHertz, 0.05f, 20, 5, {}},
      {"Speed Multiplier", kParameterUnitIndexed, 0, 3, 1, {"0.1", "1", "10", "100"}},
      {"Sync",
       kParameterUnitIndexed,
       0,
       5,
       0,
       {"Free", "Tempo", "Transport", "Quadrature", "Start/Stop", "Transport2"}},
      {"Beat Divisor",
       kParameterUnitIndexed,
       0,
       7,
       2,
       {"1/1", "1/2", "1/4", "1/8", "1/16", "1/32", "1/64", "1/128"}},
      {"Beats", kParameterUnitBeats, 0, 128, 4, {}},
      {"Triplet", kParameterUnitBoolean, 0, 1, 0, {}},
      {"Phase", kParameterUnitGeneric, 0, 360, 0, {}},
      {"Offset", kParameterUnitGeneric, -1, 1, 0, {}},
      {"Sine", kParameterUnitGeneric, -1, 1, 0, {}},
      {"Triangle", kParameterUnitGeneric, -1, 1, 0, {}},
      {"Square", kParameterUnitGeneric, -1, 1, 0, {}},
      {"Saw", kParameterUnitGeneric, -1, 1, 0, {}},
      {"Random", kParameterUnitGeneric, 0, 1, 0, {}},
      {"Noise", kParameterUnitGeneric, 0, 1, 0, {}},
      {"Pulse Width", kParameterUnitPercent, 0, 100, 50, {}},
      {"Asymmetry", kParameterUnitPercent, -100, 100, 0, {}},
      {"Input Mode", kParameterUnitIndexed, 0, 2, 0, {"Add", "Multiply", "Combine"}},
  };
  // The port offset sits at index 0, so the L block covers 1–17, the R block 18–34 and the tail
  // starts at 35, 43 rows in all.
  std::vector<Row> table = {{"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}}};
  for (const char* suffix : {" L", " R"}) {
    // Each row is taken by value, so appending the suffix leaves the side template unchanged for
    // the next side.
    for (Row row : side) {
      row.name += suffix;
      table.push_back(row);
    }
  }
  // Smoothing is grouped by parameter, but swing and swing type are interleaved per side, so Swing
  // L is 37 and Swing Type L is 38.
  const std::vector<Row> tail = {
      {"Smoothing L", kParameterUnitMilliseconds, -500, 500, 0, {}},
      {"Smoothing R", kParameterUnitMilliseconds, -500, 500, 0, {}},
      {"Swing L", kParameterUnitPercent, 0, 100, 50, {}},
      {"Swing Type L", kParameterUnitIndexed, 0, 1, 0, {"16", "8"}},
      {"Swing R", kParameterUnitPercent, 0, 100, 50, {}},
      {"Swing Type R", kParameterUnitIndexed, 0, 1, 0, {"16", "8"}},
      {"Reset By Note L", kParameterUnitBoolean, 0, 1, 0, {}},
      {"Reset By Note R", kParameterUnitBoolean, 0, 1, 0, {}},
  };
  table.insert(table.end(), tail.begin(), tail.end());
  return table;
}

TEST(LfoParameterTable, MatchesTheModulesParameters) {
  const std::vector<Row> expected = ExpectedTable();
  // Stops before the loop can index past the end of either table.
  ASSERT_EQ(expected.size(), kLfoParameterCount);
  std::set<std::string> names;
  for (uint32_t i = 0; i < kLfoParameterCount; ++i) {
    const ParameterDescription& d = kLfoParameterTable[i];
    const Row& e = expected[i];
    SCOPED_TRACE("parameter " + std::to_string(i) + " " + e.name);
    EXPECT_EQ(std::string(d.name), e.name);
    EXPECT_EQ(d.unit, e.unit);
    EXPECT_EQ(d.min, e.min);
    EXPECT_EQ(d.max, e.max);
    EXPECT_EQ(d.default_value, e.defaultValue);
    names.insert(d.name);
  }
  // The set only reaches the full count when no two parameters share a name.
  EXPECT_EQ(names.size(), kLfoParameterCount) << "names are host identifiers";
}

TEST(LfoParameterTable, IndexConstantsNameTheirRows) {
  EXPECT_STREQ(kLfoParameterTable[kFirstSideParameter[0] + kRowInputMode].name, "Input Mode L");
  EXPECT_STREQ(kLfoParameterTable[kFirstSideParameter[1] + kRowSpeed].name, "Speed R");
  EXPECT_STREQ(kLfoParameterTable[kParamSmoothingR].name, "Smoothing R");
  EXPECT_STREQ(kLfoParameterTable[kParamSwingTypeL].name, "Swing Type L");
  EXPECT_STREQ(kLfoParameterTable[kParamResetByNoteR].name, "Reset By Note R");
}

TEST(LfoOptionNames, ServedForTheIndexedParametersOnly) {
  testsupport::ModuleInstance lfo("lfo");
  QvrlMirelockBase& m = lfo.Module();
  const std::vector<Row> expected = ExpectedTable();
  // Goes three ids past the table, so out-of-range ids must fail the same way as parameters that
  // have no names.
  for (uint32_t i = 0; i < kLfoParameterCount + 3; ++i) {
    SCOPED_TRACE("parameter " + std::to_string(i));
    CFArray* out = nullptr;
    const int32_t result = m.GetParameterValueStrings(0, i, &out);
    // Only in-range ids have an expected row; the rest expect no options.
    const std::vector<std::string> options =
        i < expected.size() ? expected[i].options : std::vector<std::string>{};
    if (options.empty()) {
      EXPECT_EQ(result, kErrorInvalidParameter);
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_EQ(result, 0);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(out->Count(), options.size());
    for (size_t k = 0; k < options.size(); ++k) EXPECT_EQ(out->StringAt(k)->Text(), options[k]);
    // The test releases the returned array itself, then resets the pointer so the next call starts
    // from null.
    CFRelease(out);
    out = nullptr;

    // Scope 1 is rejected even for a parameter with names, and the result pointer is not written.
    EXPECT_EQ(m.GetParameterValueStrings(1, i, &out), kErrorInvalidParameter);
    EXPECT_EQ(out, nullptr);
  }
}

TEST(LfoOptionNames, NoPlaceForTheResultAnswersZero) {
  testsupport::ModuleInstance lfo("lfo");
  QvrlMirelockBase& m = lfo.Module();
  // With no place for the result, the call answers 0 whether or not the parameter has names.
  EXPECT_EQ(m.GetParameterValueStrings(0, kParamOSCPortOffset, nullptr), 0);  // has no names
  EXPECT_EQ(m.GetParameterValueStrings(0, kFirstSideParameter[0] + kRowSync, nullptr), 0);
  // This holds even for an unknown scope and id.
  EXPECT_EQ(m.GetParameterValueStrings(7, 1000, nullptr), 0);
}

TEST(LfoValueTexts, OffForThePortAndTheSmoothingTimes) {
  testsupport::ModuleInstance lfo("lfo");
  QvrlMirelockBase& m = lfo.Module();
  for (uint32_t i = 0; i < kLfoParameterCount; ++i) {
    const bool port = i == kParamOSCPortOffset;
    const bool smoothing = i == kParamSmoothingL || i == kParamSmoothingR;
    // Only the port offset and the two smoothing times carry the flag; every other parameter
    // reports 0.
    EXPECT_EQ(m.GetParameterFlags(i), port || smoothing ? kParameterFlagValuesHaveStrings : 0u)
        << i;
  }
  EXPECT_EQ(lfo.Text("OSC Port Offset", 0), "Off");
  EXPECT_EQ(lfo.Text("OSC Port Offset", 1), "1");
  for (const char* name : {"Smoothing L", "Smoothing R"}) {
    // Magnitudes up to 0.5 read as Off in either direction, while 0.51 already prints with three
    // decimals.
    EXPECT_EQ(lfo.Text(name, 0.5), "Off") << name;
    EXPECT_EQ(lfo.Text(name, -0.5), "Off") << name;
    EXPECT_EQ(lfo.Text(name, 0.51), "0.510") << name;
  }
  EXPECT_EQ(lfo.Text("Phase L", 0), "0.000");
}

TEST(LfoParametersFromValues, DefaultsGiveTheCoresDefaults) {
  std::array<float, kLfoParameterCount> values{};
  for (uint32_t i = 0; i < kLfoParameterCount; ++i) {
    values[i] = kLfoParameterTable[i].default_value;
  }
  // A full array of table defaults must give the core's default-constructed side on both sides.
  const LfoParameters p = LfoParametersFromValues(values);
  const LfoSideParameters defaults;
  for (const LfoSideParameters& side : p.side) {
    EXPECT_TRUE(side == defaults);
  }
}

TEST(LfoParametersFromValues, EachValueReachesItsSide) {
  std::array<float, kLfoParameterCount> values{};
  // Each value is its index plus 0.25, so a stored value names the index it came from; for
  // example, R speed should read 18.25.
  for (uint32_t i = 0; i < kLfoParameterCount; ++i) values[i] = static_cast<float>(i) + 0.25f;
  const LfoParameters p = LfoParametersFromValues(values);
  for (int side = 0; side < kLfoSideCount; ++side) {
    const float base = static_cast<float>(kFirstSideParameter[side]) + 0.25f;
    const LfoSideParameters& s = p.side[side];
    SCOPED_TRACE(side);
    // Triplet is a bool, so it becomes base + 5 when true to fit the row scheme; a false value
    // gives -1 and fails at row 5.
    const std::array<float, 17> fields = {
        s.speed,       s.speedMultiplier, s.sync,
        s.beatDivisor, s.beats,           s.triplet ? base + 5.0f : -1.0f,
        s.phase,       s.offset,          s.sine,
        s.triangle,    s.square,          s.saw,
        s.random,      s.noise,           s.pulseWidth,
        s.asymmetry,   s.inputMode};
    // For example, L input mode at row 16 expects 1.25 + 16 = 17.25.
    for (uint32_t row = 0; row < fields.size(); ++row) EXPECT_EQ(fields[row], base + row) << row;
  }
  EXPECT_EQ(p.side[0].smoothing, 35.25f);
  EXPECT_EQ(p.side[1].smoothing, 36.25f);
  EXPECT_EQ(p.side[0].swing, 37.25f);
  EXPECT_EQ(p.side[0].swingType, 38.25f);
  EXPECT_EQ(p.side[1].swing, 39.25f);
  EXPECT_EQ(p.side[1].swingType, 40.25f);
  EXPECT_TRUE(p.side[0].resetByNote);
  EXPECT_TRUE(p.side[1].resetByNote);

  // Zeroing one side's reset and the other side's triplet shows that each bool follows only its
  // own value, with nonzero values such as 42.25 reading as true.
  values[kParamResetByNoteL] = 0.0f;
  values[kFirstSideParameter[1] + kRowTriplet] = 0.0f;
  const LfoParameters off = LfoParametersFromValues(values);
  EXPECT_FALSE(off.side[0].resetByNote);
  EXPECT_TRUE(off.side[1].resetByNote);
  EXPECT_FALSE(off.side[1].triplet);
}

}  // namespace
