// What the two combiners share in their parameters. Their tables have the same rows in the same
// order (a combiner of N channels has N offsets, inputs and filters; the Durnet adds "Adaptive
// Mode" at the end), the same option names but for the inputs, "Off" at exactly 0 for "OSC Port
// Offset" and "Test Signal", and the same reading of the values into the core's settings.
#pragma once

#include <cstdint>
#include <span>

#include "framework/cf_types.h"
#include "modules/expander/combiner_core.h"
#include "modules/expander/expander_words.h"
#include "modules/shared/parameter_values.h"
#include "modules/shared/value_texts.h"

namespace expander {

// Where the shared rows stand in a combiner's table.
struct CombinerRows {
  uint32_t targetHardware;
  uint32_t targetChannel;
  uint32_t offset1;  // one per channel from here
  uint32_t oscPortOffset;
  uint32_t testSignal;
  uint32_t inputThru;
  uint32_t input1;   // one per channel from here
  uint32_t filter1;  // one per channel from here
  uint32_t smuxProof;
  uint32_t interfaceCategory;
};

// The option lists whose length follows the combiner's host inputs.
struct CombinerInputNames {
  std::span<CFString* const> inputThru;  // "Off", then the pairs ("1/2", ..)
  std::span<CFString* const> input;      // "Off", then the inputs ("1", ..)
};

inline constexpr uint32_t kLastTargetHardware = 1;  // Kavlan, Vintor
inline constexpr uint32_t kLastTargetSlot = 5;      // byte slots 1..6
inline constexpr uint32_t kLastTestSignal = 3;
inline constexpr uint32_t kLastInterfaceCategory = 1;

// The option names of an indexed parameter of a combiner of `channels` channels; empty for the
// others.
std::span<CFString* const> CombinerOptionNames(uint32_t parameter, const CombinerRows& rows,
                                               int channels, const CombinerInputNames& inputs);

// "Off" at exactly 0 for "OSC Port Offset" and "Test Signal".
modules::OffTextRule CombinerValueTextRule(uint32_t parameter, const CombinerRows& rows);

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
