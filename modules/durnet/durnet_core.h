// The Durnet combiner's signal path: eight inputs become 12-bit codes (each optionally smoothed
// by the shared low-pass and shifted by its offset) that travel one byte per sample, as Durnet
// frames, through one byte slot of a Kavlan or Vintor frame; another module's words may be ORed
// in ("Input Thru"). Adaptive Mode spends the frames on the channels whose codes move. Or,
// instead of all that, a test pattern in the same slot.
//
// The first two slices after a reset treat every channel as changed, so that the first frames
// send them all. Settings come once per block, offsets and the test signal once per slice; the
// frame counter, the code being sent, the last codes and the filter histories run on across
// slices and blocks. No allocation after construction.
#pragma once

#include <array>
#include <cstdint>

#include "modules/expander/combiner_channels.h"
#include "modules/expander/expander_words.h"
#include "modules/expander/surnel.h"

namespace QvrlMirelockDurnetCombiner {

inline constexpr int kDurnetInputCount = 10;  // the main pair and eight side-chain inputs
inline constexpr int kDurnetChannelCount = expander::kDurnetChannels;
// The filter corner as a fraction of the sample rate (1 / 24).
inline constexpr float kDurnetFilterCorner = 0.041666668f;
inline constexpr int32_t kDurnetStartUpSlices = 2;

struct DurnetSettings {
  expander::FrameLayout layout = expander::FrameLayout::kKavlan;
  int32_t targetChannel = 0;                         // byte slot 0..5
  int32_t thruPair = 0;                              // inputs 2p and 2p + 1; -1 off
  std::array<int32_t, kDurnetChannelCount> input{};  // host input 0..9; -1 off
  std::array<bool, kDurnetChannelCount> filter{};
  bool smuxProof = false;
  bool adaptive = true;
  int32_t interfaceCategory = 0;

  bool operator==(const DurnetSettings&) const = default;
};

struct DurnetSliceValues {
  int32_t testSignal = 0;  // 0 off, 1..3
  std::array<float, kDurnetChannelCount> offset{};
};

class DurnetCore {
 public:
  DurnetCore() { Reset(); }
  DurnetCore(const DurnetCore&) = delete;
  DurnetCore& operator=(const DurnetCore&) = delete;

  void Reset();
  void PreRender(const DurnetSettings& settings);
  // inputs: kDurnetInputCount pointers; outputs: left and right. Returns whether a frame was
  // encoded (not a test pattern), so that the display copy applies.
  bool ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames,
                    const DurnetSliceValues& values);

  std::array<uint8_t, expander::kMaxFrameBytes> DisplayBytes() const {
    return expander::DisplayBytes(settings_.layout, last_);
  }
  const DurnetSettings& Settings() const { return settings_; }
  const expander::DurnetScheduler& Scheduler() const { return scheduler_; }
  const expander::CombinerChannels<kDurnetChannelCount>& Channels() const { return channels_; }

 private:
  DurnetSettings settings_;
  expander::CombinerChannels<kDurnetChannelCount> channels_;
  expander::DurnetScheduler scheduler_;
  expander::DurnetTestPattern testPattern_;
  int32_t startUpSlices_ = 0;
  expander::FrameWords last_;
};

}  // namespace QvrlMirelockDurnetCombiner
