/*
 * Builds the Voice Controller's parameter table once, appending rows in exactly the order the
 * header's index constants expect. Twelve pitch and gate rows come first, then three 14-row
 * envelope blocks, the OSC port offset at 54 and the 6 x 8 output matrix from 55. Velocity,
 * priority, poly, smoothing, portamento, hardware and expander rows follow, and the 15 segment
 * types end the table at 151. Inserting a row anywhere shifts every later index.
 */
#include "modules/voicecontroller/voicecontroller_parameters.h"

#include <string>

#include "modules/expander/combiner_parameters.h"

namespace QvrlMirelockVoiceController {

namespace {

constexpr uint32_t kGeneric = kParameterUnitGeneric;
constexpr uint32_t kIndexed = kParameterUnitIndexed;
constexpr uint32_t kBoolean = kParameterUnitBoolean;
constexpr uint32_t kSeconds = kParameterUnitSeconds;
constexpr uint32_t kGain = kParameterUnitLinearGain;
constexpr uint32_t kMilliseconds = kParameterUnitMilliseconds;

constexpr const char* kNotePriorityNames[] = {"Newest", "Lowest", "Highest"};
constexpr const char* kRetriggerNames[] = {"Retrig On", "Retrig Off"};
constexpr const char* kPolyModeNames[] = {"Poly Off", "Master", "Voice"};
constexpr const char* kPortamentoNames[] = {"Off", "Auto", "Fingered", "CT Auto", "CT Fingered"};
constexpr const char* kHardwareModeNames[] = {"None", "Kavlan", "Pellow", "Durnet"};

constexpr const char* kSegmentNames[] = {"A1", "A2", "A3", "R1", "R2"};

// For example, e = 0 gives "Env 1 ", which begins every row of the first envelope.
std::string EnvelopePrefix(uint32_t e) {
  return "Env " + std::to_string(e + 1) + " ";
}

// Fourteen rows per envelope: five times, five shapes, then levels A1, A2, Sustain and R1. Each
// time default is indexed by segment, so A1 and R2 start at 0 s and A2, A3 and R1 at 0.1 s.
void AddEnvelopeBlock(ParameterTableBuilder& t, uint32_t e) {
  constexpr float kTimeDefaults[] = {0.0f, 0.1f, 0.1f, 0.1f, 0.0f};
  const std::string prefix = EnvelopePrefix(e);
  for (uint32_t s = 0; s < 5; ++s) {
    t.Add(prefix + "Time " + kSegmentNames[s], {nullptr, kSeconds, 0.0f, 5.0f, kTimeDefaults[s]});
  }
  for (const char* segment : kSegmentNames) {
    t.Add(prefix + "Shape " + segment, {nullptr, kGeneric, 0.0f, 1.0f, 0.5f});
  }
  t.Add(prefix + "Level A1", {nullptr, kGain, 0.0f, 1.0f, 0.0f});
  t.Add(prefix + "Level A2", {nullptr, kGain, 0.0f, 1.0f, 1.0f});
  t.Add(prefix + "Sustain", {nullptr, kGain, 0.0f, 1.0f, 0.5f});
  t.Add(prefix + "Level R1", {nullptr, kGain, 0.0f, 1.0f, 0.0f});
}

ParameterTableBuilder BuildTable() {
  ParameterTableBuilder t;
  t.Add({"Gate Closed Voltage", kGeneric, -1.0f, 1.0f, 0.0f});
  t.Add({"Gate Open Voltage", kGeneric, -1.0f, 1.0f, 1.0f});
  t.Add({"Trigger Off Voltage", kGeneric, -1.0f, 1.0f, 0.0f});
  t.Add({"Trigger On Voltage", kGeneric, -1.0f, 1.0f, 1.0f});
  t.Add({"Override Pitch", kBoolean, 0.0f, 1.0f, 0.0f});
  t.Add({"Pitch", kParameterUnitMIDINoteNumber, 0.0f, 127.0f, 64.0f});
  t.Add({"Override Gate", kBoolean, 0.0f, 1.0f, 0.0f});
  t.Add({"Gate", kGeneric, 0.0f, 1.0f, 0.0f});
  t.Add({"Pitch Wheel Range", kParameterUnitRelativeSemitones, 0.0f, 48.0f, 2.0f});
  t.Add({"Detune", kParameterUnitCents, -100.0f, 100.0f, 0.0f});
  t.Add({"Pitch LFO Depth", kParameterUnitCents, 0.0f, 100.0f, 0.0f});
  t.Add({"Pitch LFO Speed", kParameterUnitHertz, 0.05f, 20.0f, 5.0f});
  for (uint32_t e = 0; e < kEnvelopeCount; ++e) AddEnvelopeBlock(t, e);
  // Index 54; the text rule shows the value as off at zero.
  t.Add({"OSC Port Offset", kIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero});
  // Default routing: output 1 pitch, 2 gate, 3..5 the envelopes, 6 the trigger.
  constexpr uint32_t kDefaultSource[kOutputCount] = {kSourcePitch, kSourceGate, kSourceEnv1,
                                                     kSourceEnv2,  kSourceEnv3, kSourceTrigger};
  constexpr const char* kWeightNames[kSourceCount] = {"Offset", "Pitch", "Gate",    "Env1",
                                                      "Env2",   "Env3",  "Trigger", "Velocity"};
  // Output-major order: "Output 2 Gate" lands at 55 + 8·1 + 2 = 65 and defaults to 1, because
  // kDefaultSource[1] is the gate source.
  for (uint32_t n = 0; n < kOutputCount; ++n) {
    for (uint32_t k = 0; k < kSourceCount; ++k) {
      t.Add("Output " + std::to_string(n + 1) + " " + kWeightNames[k],
            {nullptr, kGeneric, -1.0f, 1.0f, k == kDefaultSource[n] ? 1.0f : 0.0f});
    }
  }
  t.Add({"Velocity Min Voltage", kGeneric, -1.0f, 1.0f, -1.0f});
  t.Add({"Velocity Max Voltage", kGeneric, -1.0f, 1.0f, 1.0f});
  // One depth per envelope, at 105..107.
  for (uint32_t e = 0; e < kEnvelopeCount; ++e) {
    t.Add(EnvelopePrefix(e) + "Velocity Depth", {nullptr, kGeneric, -1.0f, 1.0f, 0.0f});
  }
  t.Add({"Note Priority", kIndexed, 0.0f, 2.0f, 0.0f, kNotePriorityNames});
  t.Add({"Retrigger Mode", kIndexed, 0.0f, 1.0f, 0.0f, kRetriggerNames});
  t.Add({"Poly Mode", kIndexed, 0.0f, 2.0f, 0.0f, kPolyModeNames});
  // In Master mode this is the polyphony; in Voice mode, the voice number.
  t.Add({"Polyphony/Voice", kIndexed, 1.0f, 16.0f, 1.0f});
  for (uint32_t e = 0; e < kEnvelopeCount; ++e) {
    t.Add(EnvelopePrefix(e) + "Reset To Zero", {nullptr, kBoolean, 0.0f, 1.0f, 0.0f});
  }
  // Six rows at 115..120, ranging from -500 to 500 ms, with the text rule for values within half a
  // millisecond of zero.
  for (uint32_t n = 0; n < kOutputCount; ++n) {
    t.Add("Output " + std::to_string(n + 1) + " Smoothing",
          {nullptr, kMilliseconds, -500.0f, 500.0f, 0.0f, {}, ValueTextRule::kOffWithinHalfMs});
  }
  t.Add({"Portamento Mode", kIndexed, 0.0f, 4.0f, 0.0f, kPortamentoNames});
  t.Add({"Portamento Time", kGeneric, 0.0f, 10.0f, 0.1f});
  t.Add({"Portamento Shape", kGeneric, 0.0f, 1.0f, 0.0f});
  t.Add({"Random Tuning", kParameterUnitCents, 0.0f, 10.0f, 0.0f});
  for (uint32_t e = 0; e < kEnvelopeCount; ++e) {
    // Indices 125..127, defaulting to entry 1 of the shared multiplier names.
    t.Add(EnvelopePrefix(e) + "Multiplier",
          {nullptr, kIndexed, 0.0f, 3.0f, 1.0f, modules::kEnvelopeMultiplierNames});
  }
  t.Add({"Hardware Mode", kIndexed, 0.0f, 3.0f, 0.0f, kHardwareModeNames});
  // b runs from 3 to 5, giving "Bipolar 3" at 129 through "Bipolar 5" at 131.
  for (uint32_t b = 3; b <= 5; ++b) {
    t.Add("Bipolar " + std::to_string(b), {nullptr, kBoolean, 0.0f, 1.0f, 0.0f});
  }
  t.Add({"Transpose", kParameterUnitRelativeSemitones, -48.0f, 48.0f, 0.0f});
  t.Add({"Trigger Length", kMilliseconds, 0.0f, 100.0f, 0.2f});
  t.Add({"Interface Category", kIndexed, 0.0f, 1.0f, 0.0f, expander::kInterfaceCategoryNames});
  t.Add({"Target Hardware", kIndexed, 0.0f, 1.0f, 0.0f, expander::kTargetHardwareNames});
  t.Add({"Target Channel", kIndexed, 0.0f, 5.0f, 0.0f, expander::kTargetChannelNames});
  for (uint32_t e = 0; e < kEnvelopeCount; ++e) {
    // Types at 137 + 5e + segment; for example, Env 2 Type R1 is 137 + 5 + 3 = 145, defaulting to
    // index 1.
    for (const char* segment : kSegmentNames) {
      t.Add(EnvelopePrefix(e) + "Type " + segment,
            {nullptr, kIndexed, 0.0f, 1.0f, 1.0f, modules::kEnvelopeSegmentTypeNames});
    }
  }
  return t;
}

}  // namespace

const ParameterTableBuilder& VoiceControllerTable() {
  // The function-local static is built on the first call, once, with initialization safe across
  // threads, and is then reused for the life of the process.
  static const ParameterTableBuilder table = BuildTable();
  return table;
}

}  // namespace QvrlMirelockVoiceController
