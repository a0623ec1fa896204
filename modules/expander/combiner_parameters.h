// What the two combiners share in their parameters. Their tables have the same rows in the same
// order (a combiner of N channels has N offsets, inputs and filters; the Durnet adds "Adaptive
// Mode" at the end), the same option names but for the inputs, and the same reading of the values
// into the core's settings.
#pragma once

#include <cstdint>
#include <span>

#include "modules/expander/combiner_core.h"
#include "modules/expander/expander_words.h"
#include "modules/shared/parameter_values.h"

namespace expander {

// Where the shared rows stand in a combiner's table.
struct CombinerRows {
  uint32_t targetHardware;
  uint32_t targetChannel;
  uint32_t offset1;  // one per channel from here
  uint32_t testSignal;
  uint32_t inputThru;
  uint32_t input1;   // one per channel from here
  uint32_t filter1;  // one per channel from here
  uint32_t smuxProof;
  uint32_t interfaceCategory;
};

inline constexpr uint32_t kLastTargetHardware = 1;  // Kavlan, Vintor
inline constexpr uint32_t kLastTargetSlot = 5;      // byte slots 1..6
inline constexpr uint32_t kLastTestSignal = 3;
inline constexpr uint32_t kLastInterfaceCategory = 1;

// The option names both combiners show alike; the input lists follow each combiner's host inputs.
inline constexpr const char* kTargetHardwareNames[] = {"Kavlan", "Vintor"};
inline constexpr const char* kTargetChannelNames[] = {"1", "2", "3", "4", "5", "6"};
inline constexpr const char* kInterfaceCategoryNames[] = {"Cat A", "Cat B"};

// The shared settings of a block from the values in table order; `inputs` is the combiner's
// count of host inputs. Indexed values read as whole numbers clamped to their options.
template <int N>
void ReadCombinerSettings(std::span<const float> values, const CombinerRows& rows, int inputs,
                          CombinerSettings<N>& s) {
  using modules::IndexOf;
  using modules::IsOn;
  const auto inputCount = static_cast<uint32_t>(inputs);
  s.layout = LayoutForTarget(
      static_cast<int32_t>(IndexOf(values[rows.targetHardware], kLastTargetHardware)));
  s.targetChannel = static_cast<int32_t>(IndexOf(values[rows.targetChannel], kLastTargetSlot));
  s.thruPair = static_cast<int32_t>(IndexOf(values[rows.inputThru], inputCount / 2)) - 1;
  for (uint32_t k = 0; k < N; ++k) {
    s.input[k] = static_cast<int32_t>(IndexOf(values[rows.input1 + k], inputCount)) - 1;
    s.filter[k] = IsOn(values[rows.filter1 + k]);
  }
  s.smuxProof = IsOn(values[rows.smuxProof]);
  s.interfaceCategory =
      static_cast<int32_t>(IndexOf(values[rows.interfaceCategory], kLastInterfaceCategory));
}

// The values a slice reads, from the values in table order.
template <int N>
CombinerSliceValues<N> ReadCombinerSliceValues(std::span<const float> values,
                                               const CombinerRows& rows) {
  CombinerSliceValues<N> v;
  v.testSignal = static_cast<int32_t>(modules::IndexOf(values[rows.testSignal], kLastTestSignal));
  for (uint32_t k = 0; k < N; ++k) v.offset[k] = values[rows.offset1 + k];
  return v;
}

}  // namespace expander
