/*
 * Processes one slice for the Durnet combiner. Each slice either writes the test pattern, or, for
 * each frame, gathers the channels' codes, lets the scheduler pick a byte and writes it into the
 * target slot with any thru pair ORed in. PreRender copies the settings and filter setup that
 * ProcessSlice reads. Reset returns the filters, scheduler, test pattern and start-up count to
 * their initial state.
 */
#include "modules/durnet/durnet_core.h"

namespace QvrlMirelockDurnetCombiner {
namespace {

// Any index outside 0..9, including -1 for off, gives nullptr rather than reading past the input
// array.
const float* InputOrSilence(const float* const* inputs, int32_t index) {
  return index >= 0 && index < kDurnetInputCount ? inputs[index] : nullptr;
}

}  // namespace

void DurnetCore::Reset() {
  settings_ = {};
  channels_.Reset(kDurnetFilterCorner);
  scheduler_.Reset();
  testPattern_.Reset();
  startUpSlices_ = 0;
  last_ = {};
}

void DurnetCore::PreRender(const DurnetSettings& settings) {
  settings_ = settings;
  channels_.SetFilters(settings.filter);
}

bool DurnetCore::ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames,
                              const DurnetSliceValues& values) {
  // The counter stops at kDurnetStartUpSlices, so only the first slices after a reset clear the
  // scheduler's last codes.
  if (startUpSlices_ < kDurnetStartUpSlices) {
    ++startUpSlices_;
    scheduler_.ForgetLastCodes();
  }
  float* left = outputs[0];
  float* right = outputs[1];
  const float fullScale = expander::FullScaleForCategory(settings_.interfaceCategory);
  const expander::FrameLayout layout = settings_.layout;
  const int slot = settings_.targetChannel;

  // A nonzero test signal fills the whole slice with the pattern and returns false; the inputs,
  // offsets and thru pair are not read.
  if (values.testSignal != 0) {
    for (uint32_t i = 0; i < frames; ++i) {
      const uint8_t byte = testPattern_.Next(values.testSignal);
      expander::WriteFrame(expander::SlotWords(layout, slot, byte), fullScale, left, right, i);
    }
    return false;
  }

  std::array<const float*, kDurnetChannelCount> channelInputs;
  std::array<int32_t, kDurnetChannelCount> offsets;
  for (size_t k = 0; k < kDurnetChannelCount; ++k) {
    channelInputs[k] = InputOrSilence(inputs, settings_.input[k]);
    offsets[k] = expander::SurnelOffset(values.offset[k]);
  }
  channels_.SetInputs(channelInputs);
  channels_.SetOffsets(offsets);
  const int32_t pair = settings_.thruPair;
  // Pair k reads inputs 2k and 2k+1, so pair 1 reads inputs 2 and 3. Pair 5 or -1 gives two nulls.
  const expander::ThruInput thru{InputOrSilence(inputs, 2 * pair),
                                 InputOrSilence(inputs, 2 * pair + 1)};
  const bool smuxProof = settings_.smuxProof;
  const bool adaptive = settings_.adaptive;

  scheduler_.BeginSlice(smuxProof);
  std::array<int32_t, kDurnetChannelCount> codes;
  for (uint32_t i = 0; i < frames; ++i) {
    channels_.Codes(i, codes);
    const uint8_t byte = scheduler_.Step(codes, smuxProof, adaptive);
    expander::FrameWords words = expander::SlotWords(layout, slot, byte);
    if (thru.Active()) words |= thru.Words(i, fullScale);
    expander::WriteFrame(words, fullScale, left, right, i);
    // last_ keeps the final frame's words, thru bits included.
    last_ = words;
  }
  return true;
}

}  // namespace QvrlMirelockDurnetCombiner
