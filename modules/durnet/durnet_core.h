// The Durnet combiner's signal path, the combiners' shared core (modules/expander/combiner_core.h)
// with eight channels: their codes travel as Durnet frames, three bytes per channel, and Adaptive
// Mode spends the frames on the channels whose codes move. The first two rounds of channel frames
// after a reset take every channel in turn, however the host slices its blocks.
#pragma once

#include <cstdint>
#include <span>

#include "modules/expander/combiner_core.h"
#include "modules/expander/surnel.h"

namespace QvrlMirelockDurnetCombiner {

inline constexpr int kDurnetInputCount = 10;  // the main pair and eight side-chain inputs
inline constexpr int kDurnetChannelCount = expander::kDurnetChannels;
// The filter corner as a fraction of the sample rate (1 / 24).
inline constexpr float kDurnetFilterCorner = 0.041666668f;
inline constexpr int32_t kDurnetStartUpFrames = 2 * kDurnetChannelCount;

// Channel inputs are host inputs 0..9 (-1 off).
struct DurnetSettings : expander::CombinerSettings<kDurnetChannelCount> {
  bool adaptive = true;

  bool operator==(const DurnetSettings&) const = default;
};
using DurnetSliceValues = expander::CombinerSliceValues<kDurnetChannelCount>;

struct DurnetPath {
  static constexpr int kChannels = kDurnetChannelCount;
  static constexpr int kInputs = kDurnetInputCount;
  static constexpr float kFilterCorner = kDurnetFilterCorner;
  static constexpr int32_t kStartUpFrames = kDurnetStartUpFrames;
  using Settings = DurnetSettings;
  using Scheduler = expander::DurnetScheduler;
  using TestPattern = expander::DurnetTestPattern;

  static uint8_t Step(Scheduler& scheduler, std::span<const int32_t, kChannels> codes,
                      bool smuxProof, const Settings& settings) {
    return scheduler.Step(codes, smuxProof, settings.adaptive);
  }
};

using DurnetCore = expander::CombinerCore<DurnetPath>;

}  // namespace QvrlMirelockDurnetCombiner
