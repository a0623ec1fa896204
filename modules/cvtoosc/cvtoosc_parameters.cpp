/*
 * Lists CV To OSC's seven parameter rows and regroups the flat values per channel. The table order
 * must match the header: the port offset first, then each channel's Enable, Threshold and Max Rate
 * rows starting at 1 and 4.
 */
#include "modules/cvtoosc/cvtoosc_parameters.h"

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockCVToOSC {

const ParameterDescription kCVToOSCParameterTable[kCVToOSCParameterCount] = {
    {"OSC Port Offset", kParameterUnitIndexed, 0.0f, 100.0f, 0.0f, {}, ValueTextRule::kOffAtZero},
    {"Enable L", kParameterUnitBoolean, 0.0f, 1.0f, 0.0f},
    {"Threshold L", kParameterUnitPercent, 0.0f, 1.0f, 0.1f},
    {"Max Rate L", kParameterUnitHertz, 10.0f, 1000.0f, 1000.0f},
    {"Enable R", kParameterUnitBoolean, 0.0f, 1.0f, 0.0f},
    {"Threshold R", kParameterUnitPercent, 0.0f, 1.0f, 0.1f},
    {"Max Rate R", kParameterUnitHertz, 10.0f, 1000.0f, 1000.0f},
};

CVToOSCParameters CVToOSCParametersFromValues(
    std::span<const float, kCVToOSCParameterCount> values) {
  CVToOSCParameters parameters;
  for (int c = 0; c < kCVToOSCChannelCount; ++c) {
    const float* row = values.data() + kFirstChannelParameter[c];
    CVToOSCChannelParameters& p = parameters.channel[static_cast<size_t>(c)];
    p.enabled = modules::IsOn(row[kRowEnable]);
    // Threshold passes through as stored. The core multiplies it by 0.01 to get the band, so the
    // default 0.1 gives a band of ±0.001.
    p.threshold = row[kRowThreshold];
    p.maxRate = row[kRowMaxRate];
  }
  return parameters;
}

}  // namespace QvrlMirelockCVToOSC
