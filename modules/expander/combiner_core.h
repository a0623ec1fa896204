// The signal path of a Surnel combiner (Pellow: four channels, Durnet: eight): its channels'
// inputs become 12-bit codes (each optionally smoothed by the shared low-pass and shifted by its
// offset) that a scheduler sends one byte per sample through one byte slot of a Kavlan or Vintor
// frame; another module's words may be ORed in ("Input Thru"). Or, instead of all that, a test
// pattern in the same slot.
//
// The two combiners differ only in their counts, filter corner, scheduler and test pattern, which
// a combiner names in a description:
//
//   struct Description {
//     static constexpr int kChannels, kInputs;   // channels; host inputs (main pair + side chains)
//     static constexpr float kFilterCorner;      // as a fraction of the sample rate
//     static constexpr int32_t kStartUpFrames;   // channel frames after a reset that take the
//                                                // channels in turn (the scheduler's
//                                                SendInTurnFor)
//     using Settings;                            // CombinerSettings<kChannels>, or one built on it
//     using Scheduler;
//     using TestPattern;
//     static uint8_t Step(Scheduler&, std::span<const int32_t, kChannels>, bool smuxProof,
//                         const Settings&);      // the byte of this sample
//   };
//
// Settings come once per block, offsets and the test signal once per slice; the frame counter,
// the scheduler's codes and the filter histories run on across slices and blocks. No allocation
// after construction.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "modules/expander/combiner_channels.h"
#include "modules/expander/expander_words.h"
#include "modules/expander/surnel.h"

namespace expander {

// What a combiner's PreRender reads, as the core uses it.
template <int N>
struct CombinerSettings {
  FrameLayout layout = FrameLayout::kKavlan;
  int32_t targetChannel = 0;       // byte slot 0..5
  int32_t thruPair = 0;            // inputs 2p and 2p + 1; -1 off
  std::array<int32_t, N> input{};  // host input; -1 off
  std::array<bool, N> filter{};
  bool smuxProof = false;
  int32_t interfaceCategory = 0;

  bool operator==(const CombinerSettings&) const = default;
};

// What a combiner's ProcessSlice reads.
template <int N>
struct CombinerSliceValues {
  int32_t testSignal = 0;  // 0 off, 1..3
  std::array<float, N> offset{};
};

template <class Description>
class CombinerCore {
 public:
  static constexpr int kChannels = Description::kChannels;
  static constexpr int kInputs = Description::kInputs;
  using SettingsType = typename Description::Settings;
  using SliceValues = CombinerSliceValues<kChannels>;

  CombinerCore() { Reset(); }
  CombinerCore(const CombinerCore&) = delete;
  CombinerCore& operator=(const CombinerCore&) = delete;

  // Clears counters and settings and designs the filter.
  void Reset() {
    settings_ = {};
    channels_.Reset(Description::kFilterCorner);
    scheduler_.Reset();
    testPattern_.Reset();
    last_ = {};
    if constexpr (Description::kStartUpFrames > 0) {
      scheduler_.SendInTurnFor(Description::kStartUpFrames);
    }
  }

  void PreRender(const SettingsType& settings) {
    settings_ = settings;
    channels_.SetFilters(settings.filter);
  }

  // inputs: kInputs pointers; outputs: left and right. Returns whether a frame was encoded (not a
  // test pattern), so that the display copy applies.
  bool ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames,
                    const SliceValues& values) {
    float* left = outputs[0];
    float* right = outputs[1];
    const float fullScale = FullScaleForCategory(settings_.interfaceCategory);
    const FrameLayout layout = settings_.layout;
    const int slot = settings_.targetChannel;

    if (values.testSignal != 0) {
      for (uint32_t i = 0; i < frames; ++i) {
        const uint8_t byte = testPattern_.Next(values.testSignal);
        WriteFrame(SlotWords(layout, slot, byte), fullScale, left, right, i);
      }
      return false;
    }

    std::array<const float*, kChannels> channelInputs;
    std::array<int32_t, kChannels> offsets;
    for (size_t k = 0; k < kChannels; ++k) {
      channelInputs[k] = InputOrSilence(inputs, settings_.input[k]);
      offsets[k] = SurnelOffset(values.offset[k]);
    }
    channels_.SetInputs(channelInputs);
    channels_.SetOffsets(offsets);
    const int32_t pair = settings_.thruPair;
    const ThruInput thru{InputOrSilence(inputs, 2 * pair), InputOrSilence(inputs, 2 * pair + 1)};
    const bool smuxProof = settings_.smuxProof;

    scheduler_.BeginSlice(smuxProof);
    // Every sample runs the filters; codes are made only where the scheduler latches one.
    std::array<int32_t, kChannels> codes{};
    for (uint32_t i = 0; i < frames; ++i) {
      channels_.Step(i);
      if (scheduler_.LatchesNext()) channels_.Codes(codes);
      const uint8_t byte = Description::Step(scheduler_, codes, smuxProof, settings_);
      FrameWords words = SlotWords(layout, slot, byte);
      if (thru.Active()) words |= thru.Words(i, fullScale);
      WriteFrame(words, fullScale, left, right, i);
      last_ = words;
    }
    return true;
  }

  // The hardware-frame bytes of the last frame encoded.
  std::array<uint8_t, kMaxFrameBytes> DisplayBytes() const {
    return expander::DisplayBytes(settings_.layout, last_);
  }
  const SettingsType& Settings() const { return settings_; }
  const typename Description::Scheduler& Scheduler() const { return scheduler_; }
  const CombinerChannels<kChannels>& Channels() const { return channels_; }

 private:
  static const float* InputOrSilence(const float* const* inputs, int32_t index) {
    return index >= 0 && index < kInputs ? inputs[index] : nullptr;
  }

  SettingsType settings_;
  CombinerChannels<kChannels> channels_;
  typename Description::Scheduler scheduler_;
  typename Description::TestPattern testPattern_;
  FrameWords last_;
};

}  // namespace expander
