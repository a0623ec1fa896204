// The Trigger's parameter table, option names, value-text rules and the settings of a slice.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "modules/trigger/trigger_parameters.h"
#include "support/module_host.h"

namespace {

using namespace QvrlMirelockTrigger;

// A quiet NaN is fed to the output mode, the index helper and the switch test, each of which must
// map it to index 0 or off.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a value array from every row's default_value in table order; SettingsOfASlice starts from
// it and changes one parameter at a time.
std::array<float, kTriggerParameterCount> Defaults() {
  std::array<float, kTriggerParameterCount> values;
  for (uint32_t i = 0; i < kTriggerParameterCount; ++i)
    values[i] = kParameterTable[i].default_value;
  return values;
}

// The option names the module answers for a parameter; none where it answers none.
std::vector<std::string> Names(QvrlMirelockBase& module, uint32_t parameter) {
  CFRef<CFArray> array;
  std::vector<std::string> names;
  // Any nonzero result, such as for a parameter without options, returns an empty list, so such
  // parameters compare equal to {}.
  if (module.GetParameterValueStrings(0, parameter, array.OutPointer()) != 0) return names;
  for (size_t i = 0; i < array->Count(); ++i) names.push_back(array->StringAt(i)->Text());
  return names;
}

TEST(TriggerParameters, TableRows) {
  struct Row {
    uint32_t index;
    const char* name;
    uint32_t unit;
    float min, max, value;
  };
  const Row rows[] = {
      {0, "OSC Port Offset", kParameterUnitIndexed, 0, 100, 0},
      {1, "Output Mode", kParameterUnitIndexed, 0, 3, 0},
      {2, "Trigger Note", kParameterUnitMIDINoteNumber, 0, 127, 60},
      {3, "Override Gate", kParameterUnitBoolean, 0, 1, 0},
      {4, "Gate", kParameterUnitGeneric, 0, 1, 0},
      {5, "Min Voltage", kParameterUnitGeneric, -1, 1, 0},
      {6, "Max Voltage", kParameterUnitGeneric, -1, 1, 1},
      {7, "Env 1 Time A1", kParameterUnitSeconds, 0, 5, 0},
      {8, "Env 1 Time A2", kParameterUnitSeconds, 0, 5, 0.1f},
      {10, "Env 1 Time R1", kParameterUnitSeconds, 0, 5, 0.1f},
      {11, "Env 1 Time R2", kParameterUnitSeconds, 0, 5, 0},
      {12, "Env 1 Shape A1", kParameterUnitGeneric, 0, 1, 0.5f},
      {16, "Env 1 Shape R2", kParameterUnitGeneric, 0, 1, 0.5f},
      {17, "Env 1 Level A1", kParameterUnitLinearGain, 0, 1, 0},
      {18, "Env 1 Level A2", kParameterUnitLinearGain, 0, 1, 1},
      {19, "Env 1 Sustain", kParameterUnitLinearGain, 0, 1, 0.5f},
      {20, "Env 1 Level R1", kParameterUnitLinearGain, 0, 1, 0},
      {21, "Env 1 Velocity Depth", kParameterUnitGeneric, -1, 1, 0},
      {22, "Env 1 Reset To Zero", kParameterUnitBoolean, 0, 1, 0},
      {23, "Smoothing", kParameterUnitMilliseconds, -500, 500, 0},
      {24, "Trigger Length", kParameterUnitMilliseconds, 0, 100, 0.2f},
      {25, "CV Trigger Enable", kParameterUnitBoolean, 0, 1, 0},
      {26, "CV Trigger Threshold", kParameterUnitGeneric, -1, 1, 0},
      {27, "Env 1 Multiplier", kParameterUnitIndexed, 0, 3, 1},
      {28, "Env 1 Type A1", kParameterUnitIndexed, 0, 1, 1},
      {32, "Env 1 Type R2", kParameterUnitIndexed, 0, 1, 1},
  };
  // Each listed row checks the table entry at its index for name, unit, range and default,
  // compared exactly as floats.
  for (const Row& r : rows) {
    const ParameterDescription& d = kParameterTable[r.index];
    EXPECT_STREQ(d.name, r.name);
    EXPECT_EQ(d.unit, r.unit) << r.name;
    EXPECT_EQ(d.min, r.min) << r.name;
    EXPECT_EQ(d.max, r.max) << r.name;
    EXPECT_EQ(d.default_value, r.value) << r.name;
  }
  // The envelope block and the types lie where the layout property says.
  EXPECT_STREQ(kParameterTable[kTriggerEnvelopeLayout.firstTime].name, "Env 1 Time A1");
  // With Env 1 Time A1 at index 7 and Env 1 Level R1 at index 20, this only holds if kRowLevelR1
  // is 13.
  EXPECT_STREQ(kParameterTable[kTriggerEnvelopeLayout.firstTime + modules::kRowLevelR1].name,
               "Env 1 Level R1");
  EXPECT_STREQ(kParameterTable[kTriggerEnvelopeLayout.firstType].name, "Env 1 Type A1");
}

TEST(TriggerParameters, OptionNames) {
  testsupport::ModuleInstance trigger("trigger");
  QvrlMirelockBase& m = trigger.Module();
  EXPECT_EQ(Names(m, 1), (std::vector<std::string>{"Gate", "Trigger", "Envelope", "Velocity"}));
  EXPECT_EQ(Names(m, 27), (std::vector<std::string>{"0.1", "1", "10", "100"}));
  for (uint32_t p = 28; p <= 32; ++p) {
    EXPECT_EQ(Names(m, p), (std::vector<std::string>{"Parabolic", "Exponential"})) << p;
  }
  // Index 33 is one past Env 1 Type R2; it answers no names, just like the numeric parameters.
  for (uint32_t p : {0u, 2u, 3u, 23u, 26u, 33u}) EXPECT_TRUE(Names(m, p).empty()) << p;

  CFArray* names = nullptr;
  // Element 1 is refused even for Output Mode, which has options.
  EXPECT_EQ(m.GetParameterValueStrings(1, 1, &names), kErrorInvalidParameter);
  // Trigger Note has no options and gives kErrorInvalidParameter; names must stay null after both
  // refusals.
  EXPECT_EQ(m.GetParameterValueStrings(0, 2, &names), kErrorInvalidParameter);
  EXPECT_EQ(names, nullptr);
  // A null out-pointer is accepted with 0 even for a parameter that has no options.
  EXPECT_EQ(m.GetParameterValueStrings(0, 2, nullptr), 0);  // no place: nothing to do
}

TEST(TriggerParameters, ValueTextsAndFlags) {
  testsupport::ModuleInstance trigger("trigger");
  QvrlMirelockBase& m = trigger.Module();
  // The loop runs to kTriggerParameterCount inclusive, so one index past the table is checked too
  // and must report no flags.
  for (uint32_t p = 0; p <= kTriggerParameterCount; ++p) {
    const bool named = p == kParamOSCPortOffset || p == kParamSmoothing;
    EXPECT_EQ(m.GetParameterFlags(p), named ? kParameterFlagValuesHaveStrings : 0u) << p;
  }
  EXPECT_EQ(trigger.Text("OSC Port Offset", 0), "Off");
  EXPECT_EQ(trigger.Text("Smoothing", -0.5), "Off");
  EXPECT_EQ(trigger.Text("Trigger Length", 0), "0.000");
}

TEST(TriggerParameters, SettingsOfASlice) {
  auto values = Defaults();
  TriggerSettings s = TriggerSettingsFromValues(values, 48000.0f);
  EXPECT_EQ(s.minVoltage, 0.0f);
  EXPECT_EQ(s.maxVoltage, 1.0f);
  EXPECT_EQ(s.outputMode, kOutputGate);
  EXPECT_FALSE(s.overrideGate);
  // 0.2 ms at 48 kHz is 9.6 samples, so the sample count is truncated to 9.
  EXPECT_EQ(s.triggerSamples, 9u);  // 0.2 ms at 48 kHz
  EXPECT_FALSE(s.cvTriggerEnabled);
  EXPECT_EQ(s.smoothing.slew, 0.0f);
  EXPECT_EQ(s.smoothing.lag, 0.0f);

  // The override acts in Gate mode only, at min + (max - min) x "Gate".
  values[kParamOverrideGate] = 1.0f;
  values[kParamGate] = 0.25f;
  values[kParamMinVoltage] = -1.0f;
  values[kParamMaxVoltage] = 1.0f;
  s = TriggerSettingsFromValues(values, 48000.0f);
  EXPECT_TRUE(s.overrideGate);
  // -1 + (1 - (-1)) x 0.25 = -0.5.
  EXPECT_EQ(s.overrideLevel, -0.5f);
  // Only mode 0 (Gate) keeps the override; the level is still computed, but overrideGate reads
  // false.
  for (float mode : {1.0f, 2.0f, 3.0f}) {
    values[kParamOutputMode] = mode;
    EXPECT_FALSE(TriggerSettingsFromValues(values, 48000.0f).overrideGate) << mode;
  }

  // Output modes are truncated and clamped.
  const std::pair<float, uint32_t> modes[] = {
      {2.9f, kOutputEnvelope}, {7.0f, kOutputVelocity}, {-1.0f, kOutputGate}, {kNaN, kOutputGate}};
  for (auto [value, mode] : modes) {
    values[kParamOutputMode] = value;
    EXPECT_EQ(TriggerSettingsFromValues(values, 48000.0f).outputMode, mode) << value;
  }

  // Smoothing is off within half a sample either way.
  values[kParamSmoothing] = 0.01f;  // 0.48 samples
  // 0.01 ms x 48 samples per ms = 0.48 samples, under half a sample, so slew stays 0.
  EXPECT_EQ(TriggerSettingsFromValues(values, 48000.0f).smoothing.slew, 0.0f);
  values[kParamSmoothing] = 1.0f;  // 48 samples: a full swing of 2 over 48 samples
  // 1 ms is 48 samples; a full swing from -1 to 1 over 48 samples gives a slew of 2/48 per sample.
  EXPECT_FLOAT_EQ(TriggerSettingsFromValues(values, 48000.0f).smoothing.slew, 2.0f / 48.0f);
  values[kParamSmoothing] = -1.0f;
  // A negative value of the same size turns slew off and sets a per-sample lag factor from the
  // same 48 samples instead.
  s = TriggerSettingsFromValues(values, 48000.0f);
  EXPECT_EQ(s.smoothing.slew, 0.0f);
  EXPECT_FLOAT_EQ(s.smoothing.lag, std::exp(5.2f / -48.0f));

  values[kParamCVTriggerEnable] = 1.0f;
  values[kParamCVTriggerThreshold] = -0.3f;
  // A length of 0 still gives a pulse of 1 sample.
  values[kParamTriggerLength] = 0.0f;
  s = TriggerSettingsFromValues(values, 48000.0f);
  EXPECT_TRUE(s.cvTriggerEnabled);
  EXPECT_EQ(s.cvThreshold, -0.3f);
  EXPECT_EQ(s.triggerSamples, 1u);
}

TEST(TriggerParameters, WholeNumbersAndSwitches) {
  // Values are truncated toward zero: 60.9 gives 60.
  EXPECT_EQ(TriggerIndexOf(60.0f, 127), 60u);
  EXPECT_EQ(TriggerIndexOf(60.9f, 127), 60u);
  // Out-of-range values clamp to 0..max, and NaN gives 0.
  EXPECT_EQ(TriggerIndexOf(200.0f, 127), 127u);
  EXPECT_EQ(TriggerIndexOf(-3.0f, 127), 0u);
  EXPECT_EQ(TriggerIndexOf(kNaN, 127), 0u);
  EXPECT_TRUE(TriggerIsOn(1.0f));
  EXPECT_FALSE(TriggerIsOn(0.0f));
  // NaN does not count as on.
  EXPECT_FALSE(TriggerIsOn(kNaN));
}

}  // namespace
