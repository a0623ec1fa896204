/*
 * Holds the Trigger's parameter rows and turns one slice's values into TriggerSettings. The rows
 * must stay in the order of the kParam indices in the header: for example, row 24 is "Trigger
 * Length" and TriggerSettingsFromValues reads it at kParamTriggerLength. The index and boolean
 * helpers forward to the shared modules::IndexOf and modules::IsOn, so the Trigger reads its
 * values the same way as other modules.
 */
#include "modules/trigger/trigger_parameters.h"

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockTrigger {

namespace {

constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kGeneric = kParameterUnitGeneric;
constexpr uint32_t kNote = kParameterUnitMIDINoteNumber;
constexpr uint32_t kSeconds = kParameterUnitSeconds;
constexpr uint32_t kGain = kParameterUnitLinearGain;
constexpr uint32_t kMilliseconds = kParameterUnitMilliseconds;

constexpr const char* kOutputModeNames[] = {"Gate", "Trigger", "Envelope", "Velocity"};
}  // namespace

// Rows 7..20 are the envelope block of kTriggerEnvelopeLayout, and rows 28..32 are its five
// segment types. Adding or moving a row shifts every index after it, and the header constants must
// shift with it.
const ParameterDescription kParameterTable[kTriggerParameterCount] = {
    {"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Output Mode", kIndexed, 0.0f, 3.0f, 0.0f, kOutputModeNames},
    {"Trigger Note", kNote, 0.0f, 127.0f, 60.0f},
    {"Override Gate", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Gate", kGeneric, 0.0f, 1.0f, 0.0f},
    {"Min Voltage", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Max Voltage", kGeneric, -1.0f, 1.0f, 1.0f},
    {"Env 1 Time A1", kSeconds, 0.0f, 5.0f, 0.0f},
    {"Env 1 Time A2", kSeconds, 0.0f, 5.0f, 0.1f},
    {"Env 1 Time A3", kSeconds, 0.0f, 5.0f, 0.1f},
    {"Env 1 Time R1", kSeconds, 0.0f, 5.0f, 0.1f},
    {"Env 1 Time R2", kSeconds, 0.0f, 5.0f, 0.0f},
    {"Env 1 Shape A1", kGeneric, 0.0f, 1.0f, 0.5f},
    {"Env 1 Shape A2", kGeneric, 0.0f, 1.0f, 0.5f},
    {"Env 1 Shape A3", kGeneric, 0.0f, 1.0f, 0.5f},
    {"Env 1 Shape R1", kGeneric, 0.0f, 1.0f, 0.5f},
    {"Env 1 Shape R2", kGeneric, 0.0f, 1.0f, 0.5f},
    {"Env 1 Level A1", kGain, 0.0f, 1.0f, 0.0f},
    {"Env 1 Level A2", kGain, 0.0f, 1.0f, 1.0f},
    {"Env 1 Sustain", kGain, 0.0f, 1.0f, 0.5f},
    {"Env 1 Level R1", kGain, 0.0f, 1.0f, 0.0f},
    {"Env 1 Velocity Depth", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Env 1 Reset To Zero", kBoolean, 0.0f, 1.0f, 0.0f},
    {"Smoothing", kMilliseconds, -500.0f, 500.0f, 0.0f, {}, ValueTextRule::kOffWithinHalfMs},
    {"Trigger Length", kMilliseconds, 0.0f, 100.0f, 0.2f},
    {"CV Trigger Enable", kBoolean, 0.0f, 1.0f, 0.0f},
    {"CV Trigger Threshold", kGeneric, -1.0f, 1.0f, 0.0f},
    {"Env 1 Multiplier", kIndexed, 0.0f, 3.0f, 1.0f, modules::kEnvelopeMultiplierNames},
    {"Env 1 Type A1", kIndexed, 0.0f, 1.0f, 1.0f, modules::kEnvelopeSegmentTypeNames},
    {"Env 1 Type A2", kIndexed, 0.0f, 1.0f, 1.0f, modules::kEnvelopeSegmentTypeNames},
    {"Env 1 Type A3", kIndexed, 0.0f, 1.0f, 1.0f, modules::kEnvelopeSegmentTypeNames},
    {"Env 1 Type R1", kIndexed, 0.0f, 1.0f, 1.0f, modules::kEnvelopeSegmentTypeNames},
    {"Env 1 Type R2", kIndexed, 0.0f, 1.0f, 1.0f, modules::kEnvelopeSegmentTypeNames},
};

uint32_t TriggerIndexOf(float value, uint32_t last) {
  return modules::IndexOf(value, last);
}

bool TriggerIsOn(float value) {
  return modules::IsOn(value);
}

TriggerSettings TriggerSettingsFromValues(std::span<const float, kTriggerParameterCount> values,
                                          float sampleRate) {
  TriggerSettings s;
  s.minVoltage = values[kParamMinVoltage];
  s.maxVoltage = values[kParamMaxVoltage];
  // Output Mode values are clamped to 0..3, so any stored value maps to one of the four modes.
  s.outputMode = TriggerIndexOf(values[kParamOutputMode], kLastOutputMode);
  // The override acts in Gate mode only.
  if (s.outputMode == kOutputGate && TriggerIsOn(values[kParamOverrideGate])) {
    s.overrideGate = true;
    // The Gate value mixes the voltage range: with Min -1, Max 1 and Gate 0.25, the level is -1 +
    // 2 × 0.25 = -0.5.
    s.overrideLevel = s.minVoltage + (s.maxVoltage - s.minVoltage) * values[kParamGate];
  }
  // The smoothing coefficients depend on the sample rate, so the module rebuilds these settings
  // from the current rate only when parameters change.
  s.smoothing =
      modules::SmoothingCoefficients::FromMilliseconds(values[kParamSmoothing], sampleRate);
  // The pulse length is truncated to whole samples: at 48000 Hz, the default 0.2 ms is 9.6 samples
  // and gives 9.
  s.triggerSamples = TriggerSamplesOf(values[kParamTriggerLength], sampleRate);
  s.cvTriggerEnabled = TriggerIsOn(values[kParamCVTriggerEnable]);
  s.cvThreshold = values[kParamCVTriggerThreshold];
  return s;
}

}  // namespace QvrlMirelockTrigger
