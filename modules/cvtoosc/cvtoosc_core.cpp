/*
 * Runs the change detector described in the header. PreRender turns each channel's parameters into
 * a band and a hold-off length in frames. ProcessSlice copies the audio through, then asks the
 * sink for a report when the slice moved and the hold-off has run out.
 */
#include "modules/cvtoosc/cvtoosc_core.h"

#include "modules/shared/finite_samples.h"

#include <algorithm>

namespace QvrlMirelockCVToOSC {

void CVToOSCCore::Reset() {
  state_.fill(State{});
}

void CVToOSCCore::PreRender(const CVToOSCParameters& parameters) {
  for (size_t c = 0; c < config_.size(); ++c) {
    const CVToOSCChannelParameters& p = parameters.channel[c];
    // The interval is counted in frames: at 48000 Hz, a 1000 Hz rate gives 48 and a 10 Hz rate
    // gives 4800. A rate of 0 or less gives no hold-off.
    const double interval = p.maxRate > 0.0f ? sampleRate_ / static_cast<double>(p.maxRate) : 0.0;
    config_[c] = {p.enabled, p.threshold * 0.01f,
                  interval > 0.0 ? static_cast<uint32_t>(std::min(interval, 4294967295.0)) : 0};
  }
}

void CVToOSCCore::ProcessSlice(const float* const inputs[kCVToOSCChannelCount],
                               float* const outputs[kCVToOSCChannelCount], uint32_t frames,
                               LevelSink& sink) {
  for (int c = 0; c < kCVToOSCChannelCount; ++c) {
    // A NaN or an infinity reads as 0, here and on the way through.
    float* out = outputs[c];
    for (uint32_t i = 0; i < frames; ++i) out[i] = modules::FiniteOrZero(inputs[c][i]);
    const float* in = out;
    const Config& config = config_[static_cast<size_t>(c)];
    State& s = state_[static_cast<size_t>(c)];
    if (!config.enabled) continue;
    uint32_t moved = 0;
    for (uint32_t i = 0; i < frames; ++i) {
      if (in[i] < s.last - config.band || in[i] > s.last + config.band) ++moved;
    }
    // The hold-off counts down by the slice length and stops at zero. A refused send leaves last
    // and the hold-off as they were, so the next slice offers the level again.
    s.holdOff -= std::min(frames, s.holdOff);
    if (s.holdOff == 0 && moved != 0 && sink.SendLevel(c, in[frames - 1])) {
      s.last = in[frames - 1];
      s.holdOff = config.interval;
    }
  }
}

}  // namespace QvrlMirelockCVToOSC
