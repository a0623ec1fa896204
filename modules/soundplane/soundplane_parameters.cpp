/*
 * Builds the Soundplane's parameter table once and turns a value array in table order into the
 * core's settings. The table's rows follow the offsets in the header, so both functions must keep
 * the same order.
 */
#include "modules/soundplane/soundplane_parameters.h"

#include <string>

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockSoundplane {

const ParameterTableBuilder& SoundplaneTable() {
  // A function-local static, built by a lambda on first call, so the table exists once and its
  // initialisation is thread-safe.
  static const ParameterTableBuilder table = [] {
    ParameterTableBuilder t;
    t.Add({"Voice ID", kParameterUnitIndexed, 0, 16, 1, {}, ValueTextRule::kOffAtZero});
    const char* weightNames[kWeightCount] = {" Offset", " Note", " Gate", " X", " Y", " Z"};
    for (uint32_t k = 0; k < kSoundplaneOutputs; ++k) {
      for (uint32_t w = 0; w < kWeightCount; ++w) {
        // Output k carries weight k by default (1 the note .. 5 z); output 6 carries none.
        const float byDefault = w != kWeightOffset && w == k + 1 ? 1.0f : 0.0f;
        // The names have a leading space, so this gives names such as "Output 2 Gate".
        t.Add("Output " + std::to_string(k + 1) + weightNames[w],
              {nullptr, kParameterUnitGeneric, -1, 1, byDefault});
      }
    }
    for (uint32_t k = 0; k < kSoundplaneOutputs; ++k) {
      t.Add(
          "Output " + std::to_string(k + 1) + " Smoothing",
          {nullptr, kParameterUnitMilliseconds, -500, 500, 0, {}, ValueTextRule::kOffWithinHalfMs});
    }
    t.Add({"Gate Z", kParameterUnitBoolean, 0, 1, 0});
    t.Add({"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}, ValueTextRule::kOffAtZero});
    return t;
  }();
  return table;
}

SoundplaneSettings SoundplaneSettingsFromValues(const float* values) {
  SoundplaneSettings s;
  s.voice = modules::IndexOf(values[kParamVoiceID], kHighestVoice);
  s.gateZ = modules::IsOn(values[kParamGateZ]);
  for (uint32_t k = 0; k < kSoundplaneOutputs; ++k) {
    for (uint32_t w = 0; w < kWeightCount; ++w) {
      // The weights are laid out as 1 + 6k + w; for example, output 3's Y (k 2, w 4) is value 17.
      s.weights[k][w] = values[kParamFirstWeight + k * kWeightCount + w];
    }
    s.smoothingMs[k] = values[kParamFirstSmoothing + k];
  }
  return s;
}

}  // namespace QvrlMirelockSoundplane
