/*
 * Runs the Pellow combiner's per-block work. Reset clears the settings, channel filters,
 * scheduler, test pattern and the last frame. PreRender stores settings and applies the filter
 * switches. ProcessSlice either fills the slice with test-pattern frames and returns false, or
 * builds each frame from the four channels' codes through the scheduler into the target slot. In
 * that case it ORs in the thru pair when active and returns true; the module reads display bytes
 * only after a true return.
 */
#include "modules/pellow/pellow_core.h"

namespace QvrlMirelockPellowCombiner {
namespace {

// Input -1 (off) or any index past the six host inputs yields nullptr, so such an index never
// reaches inputs.
const float* InputOrSilence(const float* const* inputs, int32_t index) {
  return index >= 0 && index < kPellowInputCount ? inputs[index] : nullptr;
}

}  // namespace

void PellowCore::Reset() {
  settings_ = {};
  channels_.Reset(kPellowFilterCorner);
  scheduler_.Reset();
  testPattern_.Reset();
  last_ = {};
}

void PellowCore::PreRender(const PellowSettings& settings) {
  settings_ = settings;
  channels_.SetFilters(settings.filter);
}

bool PellowCore::ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames,
                              const PellowSliceValues& values) {
  float* left = outputs[0];
  float* right = outputs[1];
  const float fullScale = expander::FullScaleForCategory(settings_.interfaceCategory);
  const expander::FrameLayout layout = settings_.layout;
  const int slot = settings_.targetChannel;

  if (values.testSignal != 0) {
    for (uint32_t i = 0; i < frames; ++i) {
      const uint8_t byte = testPattern_.Next(values.testSignal);
      expander::WriteFrame(expander::SlotWords(layout, slot, byte), fullScale, left, right, i);
    }
    // last_ is left untouched on this path.
    return false;
  }

  std::array<const float*, kPellowChannelCount> channelInputs;
  std::array<int32_t, kPellowChannelCount> offsets;
  for (size_t k = 0; k < kPellowChannelCount; ++k) {
    channelInputs[k] = InputOrSilence(inputs, settings_.input[k]);
    offsets[k] = expander::SurnelOffset(values.offset[k]);
  }
  channels_.SetInputs(channelInputs);
  channels_.SetOffsets(offsets);
  const int32_t pair = settings_.thruPair;
  // Thru pair p reads host inputs 2p and 2p+1; for example, pair 1 reads inputs 2 and 3.
  const expander::ThruInput thru{InputOrSilence(inputs, 2 * pair),
                                 InputOrSilence(inputs, 2 * pair + 1)};
  const bool smuxProof = settings_.smuxProof;

  scheduler_.BeginSlice(smuxProof);
  std::array<int32_t, kPellowChannelCount> codes;
  for (uint32_t i = 0; i < frames; ++i) {
    channels_.Codes(i, codes);
    expander::FrameWords words =
        expander::SlotWords(layout, slot, scheduler_.Step(codes, smuxProof));
    // The thru pair's bits are merged onto the slot's words before the frame is written.
    if (thru.Active()) words |= thru.Words(i, fullScale);
    expander::WriteFrame(words, fullScale, left, right, i);
    last_ = words;
  }
  return true;
}

}  // namespace QvrlMirelockPellowCombiner
