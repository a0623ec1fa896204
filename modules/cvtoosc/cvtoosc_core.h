// CV To OSC's signal processing: per channel, a level is reported when some sample of a slice
// left the band of ± threshold around the last level reported, and at most once per interval.
// The report carries the slice's last sample, which becomes the new centre of the band. The
// audio passes through.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace QvrlMirelockCVToOSC {

inline constexpr int kCVToOSCChannelCount = 2;

struct CVToOSCChannelParameters {
  bool enabled = false;
  float threshold = 0.1f;   // the parameter; the band is ± threshold × 0.01
  float maxRate = 1000.0f;  // Hz, 10-1000
};

struct CVToOSCParameters {
  std::array<CVToOSCChannelParameters, kCVToOSCChannelCount> channel;
};

// Where the levels go (channel, level). False when the level could not be taken (a full queue):
// it is not counted as sent, so the next slice offers it again.
class LevelSink {
 public:
  virtual bool SendLevel(int32_t channel, float level) = 0;

 protected:
  ~LevelSink() = default;
};

class CVToOSCCore {
 public:
  CVToOSCCore() = default;
  CVToOSCCore(const CVToOSCCore&) = delete;
  CVToOSCCore& operator=(const CVToOSCCore&) = delete;

  void Init(double sampleRate) { sampleRate_ = sampleRate; }
  void Reset();
  // Once per block.
  void PreRender(const CVToOSCParameters& parameters);
  // Inputs onto outputs (an output may share its own input's buffer), levels to the sink.
  void ProcessSlice(const float* const inputs[kCVToOSCChannelCount],
                    float* const outputs[kCVToOSCChannelCount], uint32_t frames, LevelSink& sink);

  float LastSent(int channel) const { return state_[static_cast<size_t>(channel)].last; }

 private:
  struct Config {
    bool enabled = false;
    float band = 0;
    uint32_t interval = 0;
  };
  struct State {
    float last = 0;
    uint32_t holdOff = 0;
  };

  double sampleRate_ = 48000.0;
  std::array<Config, kCVToOSCChannelCount> config_{};
  std::array<State, kCVToOSCChannelCount> state_{};
};

}  // namespace QvrlMirelockCVToOSC
