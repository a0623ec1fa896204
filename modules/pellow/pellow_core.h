// The Pellow combiner's signal path, the combiners' shared core (modules/expander/combiner_core.h)
// with four channels: their codes travel as Pellow frames, two bytes per channel.
#pragma once

#include <cstdint>
#include <span>

#include "modules/expander/combiner_core.h"
#include "modules/expander/surnel.h"

namespace QvrlMirelockPellowCombiner {

inline constexpr int kPellowInputCount = 6;  // the main pair and four side-chain inputs
inline constexpr int kPellowChannelCount = expander::kPellowChannels;
// The filter corner as a fraction of the sample rate (1 / 22.4).
inline constexpr float kPellowFilterCorner = 0.04464286f;

// Channel inputs are host inputs 0..5 (-1 off).
using PellowSettings = expander::CombinerSettings<kPellowChannelCount>;
using PellowSliceValues = expander::CombinerSliceValues<kPellowChannelCount>;

struct PellowPath {
  static constexpr int kChannels = kPellowChannelCount;
  static constexpr int kInputs = kPellowInputCount;
  static constexpr float kFilterCorner = kPellowFilterCorner;
  static constexpr int32_t kStartUpFrames = 0;
  using Settings = PellowSettings;
  using Scheduler = expander::PellowScheduler;
  using TestPattern = expander::PellowTestPattern;

  static uint8_t Step(Scheduler& scheduler, std::span<const int32_t, kChannels> codes,
                      bool smuxProof, const Settings&) {
    return scheduler.Step(codes, smuxProof);
  }
};

using PellowCore = expander::CombinerCore<PellowPath>;

}  // namespace QvrlMirelockPellowCombiner
