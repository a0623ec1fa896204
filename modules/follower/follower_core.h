// The Follower's DSP: a band-pass of the chosen input, pitch from the distance between rising
// zero crossings (measured once per period over a short window of recent samples), an envelope
// of the window's peak, and two outputs as weighted sums of the two, smoothed. The filtered block
// is sized from the host's largest block; everything else is fixed storage.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "modules/shared/calibration_table.h"
#include "modules/shared/smoothing.h"

namespace QvrlMirelockFollower {

inline constexpr int kFollowerOutputs = 2;
inline constexpr uint32_t kRingSize = 4096;
inline constexpr uint32_t kLongestWindow = 2047;

enum InputSource : uint32_t { kSourceBoth = 0, kSourceLeft, kSourceRight };
enum PitchMode : uint32_t { kPitchVoltsPerOctave = 0, kPitchHzPerVolt, kPitchCalibrated };
enum ScaleMode : uint32_t { kScaleManual = 0, kScaleKavlan, kScalePellow };

struct FollowerParameters {
  float inputSource = 0;
  float lowpassHz = 800;
  float highpassHz = 100;
  float envGainDb = 12;
  float attackMs = 50;
  float releaseMs = 50;
  float envGate = 0;
  std::array<float, kFollowerOutputs> pitchWeight = {1, 0};
  std::array<float, kFollowerOutputs> envWeight = {0, 1};
  std::array<float, kFollowerOutputs> smoothingMs = {0, 0};
  float pitchMode = 0;
  float voltsPerOctave = 1;
  float hzPerVolt = 1000;
  float scaleMode = 0;
  float manualScale = 10;
  float zeroCoarse = 48;
  float zeroFine = 0;
};

// What the editor's displays show, eased towards the measurement (note and calibrated value
// are the raw values of "Calibrated" mode).
struct FollowerDisplay {
  float frequency = 0;
  float level = 0;
  float envelope = 0;
  bool noPitch = true;
  float pitch = 0;
  float outputPitch = 0;
  float calibratedNote = 0;
  float calibratedValue = 0;
};

class FollowerCore {
 public:
  FollowerCore();
  // Off the audio thread: the filtered block holds this many frames.
  void SetMaxFrames(uint32_t frames);
  void Reset();
  void PreRender(const FollowerParameters& parameters, double sampleRate);
  void ProcessSlice(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames,
                    const modules::CalibrationTable& calibration);

  const FollowerDisplay& Display() const { return display_; }
  float Frequency() const { return frequency_; }
  float Pitch() const { return pitch_; }
  float OutputPitch() const { return outputPitch_; }
  float Envelope() const { return envelope_; }
  bool NoPitch() const { return noPitch_; }
  uint32_t MaxFrames() const { return static_cast<uint32_t>(filtered_.size()); }

 private:
  struct Coefficients {
    float f1 = 0, q1 = 0, f2 = 0, q2 = 0;
    float gain = 1, attack = 0, release = 0, gate = 0;
    uint32_t source = kSourceBoth, pitchMode = kPitchVoltsPerOctave, scaleMode = kScaleManual;
    float zeroNote = 48, voltsPerOctave = 1, hzPerVolt = 1000, manualScale = 10;
    std::array<float, kFollowerOutputs> pitchWeight{}, envWeight{};
    uint32_t window = kLongestWindow;
  };

  void ProcessChunk(const float* inL, const float* inR, float* outL, float* outR, uint32_t frames,
                    const modules::CalibrationTable& calibration);
  void Analyse(const modules::CalibrationTable& calibration);
  void PitchFromFrequency(const modules::CalibrationTable& calibration);

  Coefficients c_;
  double sampleRate_ = 48000.0;
  std::vector<float> filtered_;
  // The last inputs and filtered samples, each in a ring of its own so that the window's peak
  // reads the inputs four at a time.
  std::array<float, kRingSize> ringLeft_{};
  std::array<float, kRingSize> ringRight_{};
  std::array<float, kRingSize> ringFiltered_{};
  uint32_t ringIndex_ = 0;
  float low1_ = 0, band1_ = 0, low2_ = 0, band2_ = 0;
  uint32_t countdown_ = 0;
  float period_ = kLongestWindow;
  float previousPeriod_ = kLongestWindow;
  float lastFraction_ = 0;
  float level_ = 0, target_ = 0, envelope_ = 0;
  float frequency_ = 0, pitch_ = 0, outputPitch_ = 0;
  bool noPitch_ = true;
  std::array<modules::SmoothingStage, kFollowerOutputs> smoothing_;
  FollowerDisplay display_;
};

}  // namespace QvrlMirelockFollower
