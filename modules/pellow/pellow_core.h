// The Pellow combiner's signal path: four inputs become 12-bit codes (each optionally smoothed
// by the shared low-pass and shifted by its offset) that travel one byte per sample, as Pellow
// frames, through one byte slot of a Kavlan or Vintor frame; another module's words may be ORed
// in ("Input Thru"). Or, instead of all that, a test pattern in the same slot.
//
// Settings come once per block, offsets and the test signal once per slice; the frame counter,
// the latched code and the filter histories run on across slices and blocks. No allocation after
// construction.
#pragma once

#include <array>
#include <cstdint>

#include "modules/expander/combiner_channels.h"
#include "modules/expander/expander_words.h"
#include "modules/expander/surnel.h"

namespace QvrlMirelockPellowCombiner {

inline constexpr int kPellowInputCount = 6;  // the main pair and four side-chain inputs
inline constexpr int kPellowChannelCount = expander::kPellowChannels;
// The filter corner as a fraction of the sample rate (1 / 22.4).
inline constexpr float kPellowFilterCorner = 0.04464286f;

// What PreRender reads, as the core uses it.
struct PellowSettings {
  expander::FrameLayout layout = expander::FrameLayout::kKavlan;
  int32_t targetChannel = 0;                         // byte slot 0..5
  int32_t thruPair = 0;                              // inputs 2p and 2p + 1; -1 off
  std::array<int32_t, kPellowChannelCount> input{};  // host input 0..5; -1 off
  std::array<bool, kPellowChannelCount> filter{};
  bool smuxProof = false;
  int32_t interfaceCategory = 0;

  bool operator==(const PellowSettings&) const = default;
};

// What ProcessSlice reads.
struct PellowSliceValues {
  int32_t testSignal = 0;  // 0 off, 1..3
  std::array<float, kPellowChannelCount> offset{};
};

class PellowCore {
 public:
  PellowCore() { Reset(); }
  PellowCore(const PellowCore&) = delete;
  PellowCore& operator=(const PellowCore&) = delete;

  // Clears counters and settings and designs the filter.
  void Reset();
  void PreRender(const PellowSettings& settings);
  // inputs: kPellowInputCount pointers; outputs: left and right. Returns whether a frame was
  // encoded (not a test pattern), so that the display copy applies.
  bool ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames,
                    const PellowSliceValues& values);

  // The hardware-frame bytes of the last frame encoded.
  std::array<uint8_t, expander::kMaxFrameBytes> DisplayBytes() const {
    return expander::DisplayBytes(settings_.layout, last_);
  }
  const PellowSettings& Settings() const { return settings_; }
  const expander::PellowScheduler& Scheduler() const { return scheduler_; }
  const expander::CombinerChannels<kPellowChannelCount>& Channels() const { return channels_; }

 private:
  PellowSettings settings_;
  expander::CombinerChannels<kPellowChannelCount> channels_;
  expander::PellowScheduler scheduler_;
  expander::PellowTestPattern testPattern_;
  expander::FrameWords last_;
};

}  // namespace QvrlMirelockPellowCombiner
