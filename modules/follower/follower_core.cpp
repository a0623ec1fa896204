/*
 * Tracks the pitch and level of a stereo input. ProcessChunk runs the input through a lowpass and
 * then a highpass state-variable stage, keeping raw inputs and the filtered signal in rings. Each
 * time its countdown runs out, Analyse measures the window's peak and the first rising zero
 * crossing, which sets both the pitch and when to analyse next. PitchFromFrequency turns the
 * frequency into pitch and output values by mode. PreRender must run first to set the
 * coefficients; ProcessSlice then smooths the outputs and eases the display values.
 */
#include "modules/follower/follower_core.h"

#include <algorithm>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cmath>
#include <numbers>

#include "modules/shared/finite_samples.h"
#include "modules/shared/parameter_values.h"

namespace QvrlMirelockFollower {

namespace {

constexpr float kKavlanScale = 0.1882353f;   // 48/255
constexpr float kPellowScale = 0.18754579f;  // 768/4095
constexpr float kLargestDamping = 1.8f;      // 2 * (1 - 0.0001^0.25)

// Frequency and damping of one state-variable stage.
void StageCoefficients(float cutoff, double sampleRate, float* f, float* q) {
  // The angle is capped at pi/4, so f is at most about 1.414, where 2/f - f/2 limits q to 0.707.
  // Example: 800 Hz at 48 kHz gives f ≈ 0.105 and q 1.8.
  const double angle =
      std::min(std::numbers::pi * static_cast<double>(cutoff) / sampleRate, std::numbers::pi / 4);
  *f = static_cast<float>(2.0 * std::sin(angle));
  *q = std::min({2.0f / *f - *f / 2.0f, 2.0f, kLargestDamping});
}

float OnePole(float ms, double sampleRate) {
  // Per-sample decay towards a target: 50 ms at 48 kHz gives exp(-1/2400) ≈ 0.99958.
  return static_cast<float>(std::exp(-1.0 / (static_cast<double>(ms) * 0.001 * sampleRate)));
}

}  // namespace

FollowerCore::FollowerCore() {
  SetMaxFrames(1024);
}

void FollowerCore::SetMaxFrames(uint32_t frames) {
  // At least one frame, because ProcessSlice cuts slices into pieces of this size, and a size of
  // zero would never advance.
  filtered_.assign(std::max<uint32_t>(frames, 1), 0.0f);
}

void FollowerCore::Reset() {
  std::fill(filtered_.begin(), filtered_.end(), 0.0f);
  ringLeft_.fill(0.0f);
  ringRight_.fill(0.0f);
  ringFiltered_.fill(0.0f);
  ringIndex_ = 0;
  low1_ = band1_ = low2_ = band2_ = 0;
  countdown_ = 0;
  period_ = previousPeriod_ = kLongestWindow;
  lastFraction_ = 0;
  level_ = target_ = envelope_ = 0;
  frequency_ = pitch_ = outputPitch_ = 0;
  noPitch_ = true;
  for (auto& stage : smoothing_) stage.Reset();
  display_ = {};
}

void FollowerCore::PreRender(const FollowerParameters& p, double sampleRate) {
  sampleRate_ = sampleRate > 0 ? sampleRate : 48000.0;
  StageCoefficients(p.lowpassHz, sampleRate_, &c_.f1, &c_.q1);
  StageCoefficients(p.highpassHz, sampleRate_, &c_.f2, &c_.q2);
  c_.gain = std::pow(10.0f, p.envGainDb * 0.05f);
  c_.attack = OnePole(std::max(p.attackMs, 1.0f), sampleRate_);
  c_.release = OnePole(std::max(p.releaseMs, 1.0f), sampleRate_);
  c_.gate = p.envGate;
  c_.source = modules::IndexOf(p.inputSource, kSourceRight);
  c_.pitchMode = modules::IndexOf(p.pitchMode, kPitchCalibrated);
  c_.scaleMode = modules::IndexOf(p.scaleMode, kScalePellow);
  c_.zeroNote = p.zeroCoarse + p.zeroFine * 0.01f;
  c_.voltsPerOctave = p.voltsPerOctave;
  c_.hzPerVolt = p.hzPerVolt;
  c_.manualScale = p.manualScale;
  c_.pitchWeight = p.pitchWeight;
  c_.envWeight = p.envWeight;
  for (int k = 0; k < kFollowerOutputs; ++k) {
    smoothing_[k].SetCoefficients(
        modules::SmoothingCoefficients::FromMilliseconds(p.smoothingMs[k], sampleRate_));
  }
  // A 20 ms window (960 samples at 48 kHz), capped at 2047 and at least 2, so the 4096-entry ring
  // always holds a whole window.
  c_.window = std::min(static_cast<uint32_t>(0.02 * sampleRate_), kLongestWindow);
  c_.window = std::max<uint32_t>(c_.window, 2);
}

void FollowerCore::ProcessSlice(const float* inL, const float* inR, float* outL, float* outR,
                                uint32_t frames, const modules::CalibrationTable& calibration) {
  // A slice longer than the block the host announced goes through in pieces.
  const uint32_t capacity = MaxFrames();
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = std::min(frames - done, capacity);
    ProcessChunk(inL + done, inR + done, outL + done, outR + done, n, calibration);
    done += n;
  }
  for (int k = 0; k < kFollowerOutputs; ++k) smoothing_[k].Process(k == 0 ? outL : outR, frames);

  // The display eases with a 30 ms time constant, scaled by the slice length: 512 frames at 48 kHz
  // gives r ≈ 0.70.
  const float r = static_cast<float>(std::exp(frames / (sampleRate_ * -0.03)));
  auto ease = [r](float& d, float s) { d = (d - s) * r + s; };
  ease(display_.frequency, frequency_);
  ease(display_.level, level_);
  ease(display_.envelope, envelope_);
  ease(display_.pitch, pitch_);
  ease(display_.outputPitch, outputPitch_);
  display_.noPitch = noPitch_;
}

void FollowerCore::ProcessChunk(const float* inL, const float* inR, float* outL, float* outR,
                                uint32_t frames, const modules::CalibrationTable& calibration) {
  const bool useL = c_.source != kSourceRight;
  const bool useR = c_.source != kSourceLeft;
  for (uint32_t i = 0; i < frames; ++i) {
    // The filter sees the plain sum of the chosen inputs, whereas Analyse weights both inputs by
    // 0.5 for the peak.
    const float a = useL ? modules::FiniteOrZero(inL[i]) : 0.0f;
    const float b = useR ? modules::FiniteOrZero(inR[i]) : 0.0f;
    const float x = a + b;
    low1_ += c_.f1 * band1_;
    low2_ += c_.f2 * band2_;
    band1_ += c_.f1 * (x - low1_ - c_.q1 * band1_);
    // The second stage is fed the first stage's lowpass, and y is its highpass output, so the pair
    // forms a band-pass.
    const float y = low1_ - low2_ - c_.q2 * band2_;
    band2_ += c_.f2 * y;
    filtered_[i] = y;
  }
  // An input near the largest float can overflow the filter; start it again rather than keep
  // an infinity.
  if (!std::isfinite(low1_ + band1_ + low2_ + band2_)) {
    low1_ = band1_ = low2_ = band2_ = 0;
    std::fill_n(filtered_.begin(), frames, 0.0f);
  }

  for (uint32_t i = 0; i < frames;) {
    // Analyse always leaves countdown_ at 1 or more, so every pass of this loop consumes samples.
    if (countdown_ == 0) Analyse(calibration);
    const uint32_t chunk = std::min(countdown_, frames - i);
    // Attack or release is chosen once per run between analyses, because target_ changes only in
    // Analyse.
    const float k = target_ > envelope_ ? c_.attack : c_.release;
    for (uint32_t j = i; j < i + chunk; ++j) {
      ringLeft_[ringIndex_] = modules::FiniteOrZero(inL[j]);
      ringRight_[ringIndex_] = modules::FiniteOrZero(inR[j]);
      ringFiltered_[ringIndex_] = filtered_[j];
      ringIndex_ = (ringIndex_ + 1) % kRingSize;
      envelope_ = (envelope_ - target_) * k + target_;
      outL[j] =
          modules::ClampToFinite(envelope_ * c_.envWeight[0] + outputPitch_ * c_.pitchWeight[0]);
      outR[j] =
          modules::ClampToFinite(envelope_ * c_.envWeight[1] + outputPitch_ * c_.pitchWeight[1]);
    }
    countdown_ -= chunk;
    i += chunk;
  }
}

void FollowerCore::Analyse(const modules::CalibrationTable& calibration) {
  const uint32_t w = c_.window;
  // The index of the oldest of the last w samples written.
  const uint32_t start = (ringIndex_ + kRingSize - w) % kRingSize;
  float wA = 0.5f, wB = 0.5f;
  if (c_.source == kSourceLeft) wA = 1.0f, wB = 0.0f;
  if (c_.source == kSourceRight) wA = 0.0f, wB = 1.0f;

  // The peak over the window, in its one or two runs of the ring, four maxima side by side
  // rather than one chain: the values are finite and not negative, so the order does not matter.
  float peaks[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  const auto scan = [&](uint32_t from, uint32_t count) {
    const float* left = &ringLeft_[from];
    const float* right = &ringRight_[from];
    uint32_t n = 0;
#if defined(__SSE2__)
    const __m128 a = _mm_set1_ps(wA);
    const __m128 b = _mm_set1_ps(wB);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 most = _mm_loadu_ps(peaks);
    for (; n + 4 <= count; n += 4) {
      const __m128 sum =
          _mm_add_ps(_mm_mul_ps(a, _mm_loadu_ps(left + n)), _mm_mul_ps(b, _mm_loadu_ps(right + n)));
      most = _mm_max_ps(most, _mm_and_ps(sum, magnitude));
    }
    _mm_storeu_ps(peaks, most);
#endif
    for (; n < count; ++n) peaks[0] = std::max(peaks[0], std::fabs(wA * left[n] + wB * right[n]));
  };
  // Example: ringIndex_ 100 and w 960 give start 3236, a first run of 860 entries to the ring's
  // end and a second of 100 from 0.
  const uint32_t firstRun = std::min(w, kRingSize - start);
  scan(start, firstRun);
  scan(0, w - firstRun);
  const float peak = std::max(std::max(peaks[0], peaks[1]), std::max(peaks[2], peaks[3]));

  // The first upward zero crossing; the search ends there.
  int64_t crossing = -1;
  float fraction = 0.0f;
  float previous = 1.0f;  // the first entry counts as having a positive predecessor
  for (uint32_t e = 0; e < w; ++e) {
    const float current = ringFiltered_[(start + e) % kRingSize];
    if (current > 0.0f && previous <= 0.0f) {
      crossing = e;
      // Linear interpolation: previous -0.2 and current 0.6 put the zero at 0.25 of the step from
      // the previous sample.
      fraction = previous / (previous - current);
      break;
    }
    previous = current;
  }
  level_ = std::min(peak * c_.gain, 1.0f);
  target_ = level_ >= c_.gate ? level_ : 0.0f;

  if (crossing < 0) {
    noPitch_ = true;
    // Without a crossing, frequency and pitch keep their last values, and the next look comes one
    // previous period later.
    countdown_ = std::max(static_cast<uint32_t>(period_), 1u);
    return;
  }
  noPitch_ = false;
  // The next window starts at this crossing's sample, whose crossing is hidden by the positive
  // initial predecessor. The next index is thus measured from here, which is why the period adds
  // the new fraction and subtracts the last.
  countdown_ = static_cast<uint32_t>(crossing);
  previousPeriod_ = period_;
  period_ = static_cast<float>(crossing) + fraction - lastFraction_;
  lastFraction_ = fraction;
  frequency_ = static_cast<float>(sampleRate_ / period_);
  PitchFromFrequency(calibration);
}

void FollowerCore::PitchFromFrequency(const modules::CalibrationTable& calibration) {
  const float note = 12.0f * std::log2(frequency_ / 440.0f) + 69.0f;
  switch (c_.pitchMode) {
    case kPitchHzPerVolt:
      // Hertz above the zero note's frequency, per volt: zero note 48 is about 130.81 Hz, so
      // 1130.81 Hz at 1000 Hz per volt gives 1.0.
      pitch_ = (frequency_ - 440.0f * std::exp2((c_.zeroNote - 69.0f) / 12.0f)) / c_.hzPerVolt;
      break;
    case kPitchCalibrated: {
      // Zero note 48 maps the measured note directly onto the table's 0..127 index; a higher zero
      // note shifts it down.
      const float m = std::clamp(modules::FiniteOrZero(note - (c_.zeroNote - 48.0f)), 0.0f, 127.0f);
      pitch_ = calibration.ValueAt(m);
      display_.calibratedNote = m;
      display_.calibratedValue = pitch_;
      break;
    }
    default:
      // Example: note 60 with zero note 48 and 1 V per octave gives 1.0.
      pitch_ = (note - c_.zeroNote) * c_.voltsPerOctave / 12.0f;
      break;
  }
  pitch_ = modules::ClampToFinite(pitch_);
  // Calibrated pitch is output as the table gives it; the other modes scale it, and Kavlan drops
  // negative pitch.
  if (c_.pitchMode == kPitchCalibrated) {
    outputPitch_ = pitch_;
  } else if (c_.scaleMode == kScaleKavlan) {
    outputPitch_ = std::max(pitch_, 0.0f) * kKavlanScale;
  } else if (c_.scaleMode == kScalePellow) {
    outputPitch_ = pitch_ * kPellowScale;
  } else {
    outputPitch_ = pitch_ / c_.manualScale;
  }
}

}  // namespace QvrlMirelockFollower
