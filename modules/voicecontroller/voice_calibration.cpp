/*
 * Runs an auto-calibration. Start clears the table, and then, slice by slice, the caller outputs
 * Level() for RunLength() frames and feeds that input back to Consume. Each of the 17 steps first
 * settles, ignoring input, then measures until the PitchDetector has five periods or the
 * one-second window runs out. Measured turns the median frequency into a note and fills every
 * whole note between this step and the previous one by linear interpolation. After the last step,
 * Finishing() becomes true, and Finish fills the remaining gaps by copying across octaves.
 */
#include "modules/voicecontroller/voice_calibration.h"

#include <algorithm>
#include <cmath>

namespace QvrlMirelockVoiceController {

namespace {

// With the centre at step 8 and 0.125 per step, step 0 outputs -1, step 8 outputs 0 and step 16
// outputs +1.
constexpr uint32_t kCentreStep = 8;
constexpr float kLevelPerStep = 0.125f;
constexpr int32_t kLastNote = 127;
constexpr uint32_t kOctave = 12;

// Uses 440 Hz as note 69: 220 Hz gives 57 and 880 Hz gives 81.
double NoteOfFrequency(double hz) {
  return 12.0 * std::log2(hz / 440.0) + 69.0;
}

double FrequencyOfNote(double note) {
  return 440.0 * std::exp2((note - 69.0) / 12.0);
}

}  // namespace

void PitchDetector::Reset() {
  sampleOffset_ = 0.0;
  lastCrossing_ = -1.0;
  lastSample_ = 0.0f;
  periodCount_ = 0;
}

// Finds rising zero crossings to a fraction of a sample by linear interpolation. For example, with
// -0.2 at sample j-1 and 0.6 at j, the crossing is at j-1+0.25. At j = 0, the previous sample is
// the last one of the previous run. The first crossing only sets lastCrossing_; each later one
// adds a period until five are held, and after that crossings are still tracked but not stored.
void PitchDetector::Process(const float* samples, uint32_t count) {
  // An empty run has no last sample to keep.
  if (count == 0) return;
  float previous = lastSample_;
  for (uint32_t j = 0; j < count; ++j) {
    const float x = samples[j];
    if (previous < 0.0f && x >= 0.0f) {
      const double t = sampleOffset_ + static_cast<double>(j) - 1.0 +
                       static_cast<double>(-previous) / static_cast<double>(x - previous);
      if (lastCrossing_ >= 0.0 && periodCount_ < kPeriods)
        periods_[periodCount_++] = t - lastCrossing_;
      lastCrossing_ = t;
    }
    previous = x;
  }
  sampleOffset_ += count;
  lastSample_ = samples[count - 1];
}

// Sorts a copy and takes the middle entry. For example, periods 100, 101, 99, 100 and 250 sort to
// 99, 100, 100, 101, 250, giving 100 samples, or 480 Hz at 48000 Hz, so one stray period does not
// move the result.
double PitchDetector::MedianFrequency(double sampleRate) const {
  if (periodCount_ == 0) return 0.0;
  std::array<double, kPeriods> sorted = periods_;
  std::sort(sorted.begin(), sorted.begin() + periodCount_);
  const double period = sorted[periodCount_ / 2];
  return period > 0.0 ? sampleRate / period : 0.0;
}

void VoiceCalibration::Start(Law law, double sampleRate, uint32_t maxFramesPerSlice,
                             modules::CalibrationTable& table) {
  law_ = law;
  sampleRate_ = sampleRate;
  running_ = true;
  phase_ = 0;
  testStep_ = 0;
  table.ClearValues();
  table.valid.fill(0);
  // Measuring lasts one second. Settling lasts the longer of four slices and a quarter second: at
  // 48000 Hz with 512-frame slices, that is max(2048, 12000) = 12000 samples.
  measureSamples_ = static_cast<uint32_t>(sampleRate);
  settleSamples_ = std::max(4 * maxFramesPerSlice, static_cast<uint32_t>(sampleRate * 0.25));
  measureRemaining_ = measureSamples_;
  settleRemaining_ = settleSamples_;
  previousValue_ = 0.0;
  previousNote_ = 0.0;
  previousLevel_ = 0.0f;
  havePrevious_ = false;
  detector_.Reset();
}

float VoiceCalibration::Level() const {
  return (static_cast<float>(testStep_) - static_cast<float>(kCentreStep)) * kLevelPerStep;
}

// A run never crosses the end of settling or of the measure window. Consume subtracts the frames
// from the matching count, so it must be given no more frames than this returned.
uint32_t VoiceCalibration::RunLength(uint32_t frames) const {
  return std::min(frames, settleRemaining_ > 0 ? settleRemaining_ : measureRemaining_);
}

void VoiceCalibration::Consume(const float* input, uint32_t frames,
                               modules::CalibrationTable& table) {
  if (settleRemaining_ > 0) {
    settleRemaining_ -= frames;
    // The detector restarts when settling ends, so no crossing from the previous level reaches the
    // measurement.
    if (settleRemaining_ == 0) detector_.Reset();
    return;
  }
  if (frames == 0) {
    NextStep();  // an empty window measures nothing: a failed level
    return;
  }
  detector_.Process(input, frames);
  measureRemaining_ -= frames;
  // Five periods end the step early; otherwise the step ends when the window runs out.
  if (detector_.PeriodCount() >= PitchDetector::kPeriods) {
    Measured(table);
    NextStep();
  } else if (measureRemaining_ == 0) {
    NextStep();  // no oscillator at this level: the step leaves no point
  }
}

void VoiceCalibration::Measured(modules::CalibrationTable& table) {
  const double hz = detector_.MedianFrequency(sampleRate_);
  // The negated test also rejects NaN.
  if (!(hz > 0.0)) return;
  const bool hzPerVolt = law_ == Law::kHzPerVolt;
  const double note = NoteOfFrequency(hz);
  // q is the quantity that is linear in the output level: the frequency for Hz/V, the note for
  // V/oct.
  const double q = hzPerVolt ? hz : note;
  const float level = Level();
  // Fills whole notes from ceil(previous note) to floor(note). In V/oct, with 48.3 at level -0.25
  // and 60.3 at 0, notes 49..60 are filled; note 60 gets (60 - 48.3)/12 × 0.25 - 0.25 = -0.00625.
  // A falling pitch makes lo greater than hi and fills nothing. Equal q values are skipped because
  // they would divide by zero.
  if (havePrevious_ && previousNote_ < kLastNote && note > 0.0 && q != previousValue_) {
    const int32_t lo = std::clamp(static_cast<int32_t>(std::ceil(previousNote_)), 0, kLastNote);
    const int32_t hi = std::clamp(static_cast<int32_t>(std::floor(note)), 0, kLastNote);
    for (int32_t k = lo; k <= hi; ++k) {
      const double x = hzPerVolt ? FrequencyOfNote(k) : static_cast<double>(k);
      const double value = (x - previousValue_) / (q - previousValue_) *
                               (static_cast<double>(level) - previousLevel_) +
                           previousLevel_;
      table.points[static_cast<size_t>(k)].value = static_cast<float>(value);
      table.valid[static_cast<size_t>(k)] = 1;
    }
  }
  // The previous point moves on even when nothing was filled, so the next step interpolates from
  // this one.
  previousValue_ = q;
  previousNote_ = note;
  previousLevel_ = level;
  havePrevious_ = true;
}

void VoiceCalibration::NextStep() {
  measureRemaining_ = measureSamples_;
  settleRemaining_ = settleSamples_;
  ++testStep_;
  // After the last step the run enters finishing, and the step stays at 16, so Level() keeps
  // returning +1.
  if (testStep_ >= kCalibrationSteps) {
    phase_ = 1;
    testStep_ = kCalibrationSteps - 1;
  }
}

// The first pass walks down from 116, whose octave above is the last point, 128, and copies each
// unknown note from its octave above. Because it runs downward, copies cascade: with 24 known, 12
// is filled from 24 and then 0 from 12. The second pass walks up and copies from the octave below.
// Values are copied unchanged.
void VoiceCalibration::Finish(modules::CalibrationTable& table) {
  std::array<uint8_t, modules::kCalibrationPoints> known = table.valid;
  for (int32_t k = 116; k >= 0; --k) {
    const size_t i = static_cast<size_t>(k);
    if (!known[i] && known[i + kOctave]) {
      table.points[i].value = table.points[i + kOctave].value;
      known[i] = 1;
    }
  }
  for (size_t k = kOctave; k < modules::kCalibrationPoints; ++k) {
    if (!known[k] && known[k - kOctave]) {
      table.points[k].value = table.points[k - kOctave].value;
      known[k] = 1;
    }
  }
  running_ = false;
  phase_ = 0;
}

}  // namespace QvrlMirelockVoiceController
