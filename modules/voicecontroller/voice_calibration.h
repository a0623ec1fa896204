// Auto-calibration: the Voice Controller steps its pitch output through 17 levels from -1 to +1,
// measures the frequency of the oscillator that comes back on its input at each level and fills
// the 129-point table so that each note maps to the value that plays it, for oscillators whose
// pitch (V/oct) or frequency (Hz/V) is linear in the value.
//
// Runs on the audio thread slice by slice; fixed storage only.
#pragma once

#include <array>
#include <cstdint>

#include "modules/shared/calibration_table.h"

namespace QvrlMirelockVoiceController {

inline constexpr uint32_t kCalibrationSteps = 17;

// Periods between rising zero crossings, up to five.
class PitchDetector {
 public:
  static constexpr uint32_t kPeriods = 5;

  void Reset();
  void Process(const float* samples, uint32_t count);
  uint32_t PeriodCount() const { return periodCount_; }
  // The median period as a frequency in Hz; 0 without periods.
  double MedianFrequency(double sampleRate) const;

 private:
  double sampleOffset_ = 0.0;
  double lastCrossing_ = -1.0;
  std::array<double, kPeriods> periods_{};
  float lastSample_ = 0.0f;
  uint32_t periodCount_ = 0;
};

class VoiceCalibration {
 public:
  enum class Law : uint8_t { kVoltsPerOctave, kHzPerVolt };

  // Starts a run: clears the table's values and valid flags (not its name).
  void Start(Law law, double sampleRate, uint32_t maxFramesPerSlice,
             modules::CalibrationTable& table);
  bool Running() const { return running_; }
  bool Finishing() const { return running_ && phase_ == 1; }

  // The level to output for the next run of frames and how many frames it lasts (at most
  // `frames`); the caller outputs them, then hands the input of those frames to Consume.
  float Level() const;
  uint32_t RunLength(uint32_t frames) const;
  void Consume(const float* input, uint32_t frames, modules::CalibrationTable& table);
  // The finishing slice: octave copies; the run ends.
  void Finish(modules::CalibrationTable& table);

  uint32_t SettleSamples() const { return settleSamples_; }
  uint32_t MeasureSamples() const { return measureSamples_; }
  uint32_t Step() const { return testStep_; }

 private:
  void Measured(modules::CalibrationTable& table);
  void NextStep();

  bool running_ = false;
  uint32_t phase_ = 0;  // 0 stepping, 1 finishing
  uint32_t testStep_ = 0;
  uint32_t measureSamples_ = 0;
  uint32_t settleSamples_ = 0;
  uint32_t settleRemaining_ = 0;
  uint32_t measureRemaining_ = 0;
  double sampleRate_ = 48000.0;
  double previousValue_ = 0.0;
  double previousNote_ = 0.0;
  float previousLevel_ = 0.0f;
  bool havePrevious_ = false;
  Law law_ = Law::kVoltsPerOctave;
  PitchDetector detector_;
};

}  // namespace QvrlMirelockVoiceController
