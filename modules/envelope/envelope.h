// The five-segment envelope of the Trigger and the Voice Controller: three attack segments A1, A2,
// A3, a held sustain level and two release segments R1, R2, each with its own time, shape and
// curve.
//
// A segment is a recurrence set up once, so the per-sample cost is one add pair (parabolic: a
// second-order difference, the slope changing linearly) or one multiply-add and a compare
// (exponential: a one-pole step toward a point just past the end level, cut off when it gets
// there). The stage number counts down, A1 = 6 to idle = 0, and is the index of the segment in
// use. Sustain and idle are holds: they never end by themselves, and their level is pinned where
// they begin and by the module's per-slice update, so a segment's last step never lingers. No
// allocation; no framework dependency.
//
// The recurrences and the running level are kept in double precision: the times reach 500 s, and
// in single precision a slow segment's per-sample change falls below the level's resolution, so
// the segment stalls or drifts off its end level (an exponential's factor even rounds to 1).
#pragma once

#include <array>
#include <cstdint>

namespace modules {

enum EnvelopeSegmentType : uint32_t {
  kSegmentParabolic = 0,
  kSegmentExponential = 1,
};

enum EnvelopeStage : int32_t {
  kStageIdle = 0,
  kStageR2 = 1,
  kStageR1 = 2,
  kStageSustain = 3,
  kStageA3 = 4,
  kStageA2 = 5,
  kStageA1 = 6,
};

inline constexpr int32_t kEnvelopeStageCount = 7;

// The five timed segments in parameter order; each has a time, a shape and a type parameter.
enum EnvelopeSegmentIndex : uint32_t {
  kSegmentA1 = 0,
  kSegmentA2 = 1,
  kSegmentA3 = 2,
  kSegmentR1 = 3,
  kSegmentR2 = 4,
};

inline constexpr uint32_t kEnvelopeTimedSegments = 5;

// The stage that runs each timed segment.
inline constexpr std::array<int32_t, kEnvelopeTimedSegments> kStageOfSegment = {
    kStageA1, kStageA2, kStageA3, kStageR1, kStageR2};

// The remaining count of a segment that is never set up (sustain, idle).
inline constexpr uint32_t kHoldRemaining = 0xFFFFFFFFu;

struct EnvelopeSegment {
  double step = 0.0;    // parabolic: the running first difference; exponential: the constant term
  double factor = 0.0;  // parabolic: the second difference; exponential: the per-sample multiplier
  float target = 0.0f;  // exponential: the end level, emitted exactly when reached
  uint8_t falling = 0;  // exponential: the start level is above the end level
  uint32_t remaining = kHoldRemaining;  // samples left
  uint32_t type = kSegmentParabolic;

  // Prepares the segment to move from `start` to `end` over time x sampleRate samples, at least
  // one. The shape (0..1) bends the curve: parabolic 1 is a straight line, 0 starts flat when
  // rising; exponential 0 bends most. A type other than 0 is exponential.
  void Setup(uint32_t segmentType, float time, float shape, float start, float end,
             float sampleRate);

  // Steps the running `level` through at most `frames` samples (no more than `remaining`), one
  // level per sample into `out`. Answers the samples emitted: fewer when an exponential segment
  // reaches its end early, which emits the end level exactly and ends the segment. `remaining`
  // counts down; the editor's drawing steps segments through this too.
  uint32_t Run(double& level, float* out, uint32_t frames);
};

// One envelope's parameter values as the module's table holds them (indexed and boolean values
// still floats).
struct EnvelopeParameters {
  std::array<float, kEnvelopeTimedSegments> times = {0.0f, 0.1f, 0.1f, 0.1f, 0.0f};  // seconds
  std::array<float, kEnvelopeTimedSegments> shapes = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  float levelA1 = 0.0f;
  float levelA2 = 1.0f;
  float sustain = 0.5f;
  float levelR1 = 0.0f;
  float velocityDepth = 0.0f;  // -1..1
  float resetToZero = 0.0f;    // boolean
  float multiplier = 1.0f;     // option 0..3: times x 0.1, 1, 10, 100
  std::array<float, kEnvelopeTimedSegments> types = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
};

// 10^(option - 1) for the "Multiplier" options 0..3; the value is truncated (NaN gives 0.1).
float EnvelopeTimeMultiplier(float option);

// The segment type of a "Type" value: 0 parabolic, 1 exponential (truncated; NaN gives 0).
uint32_t EnvelopeSegmentTypeOf(float value);

class Envelope {
 public:
  Envelope() = default;

  // The module's reset: idle, sustain stage 3; the level, velocity scale and segments are kept.
  void Reset();
  // Panic, All Sound Off: idle at level 0 at once.
  void Cut();

  // Note on with velocity 0..1: scales the levels by the velocity depth, applies the retrigger
  // rules to the current level and sets up A1, A2 and A3.
  void Start(const EnvelopeParameters& parameters, float velocity, float sampleRate);
  // Note off: R1 from the current level (its level scaled when the release comes before the
  // sustain level was reached), then R2 down to 0.
  void Release(const EnvelopeParameters& parameters, float sampleRate);

  // Before each slice: at the sustain stage the level follows the sustain value (so the knob acts
  // while a note is held); at idle it is 0. A hold reached inside a slice takes the same level at
  // once, so the output does not depend on where the slices end.
  void UpdateSlice(float sustain);

  // One level per frame for `frames` frames.
  void Render(float* levels, uint32_t frames);

  // Where the envelope is along the editor's drawing, 0..1 (0 at idle): the segment times unscaled,
  // plus one unit for the sustain plateau.
  float Progress(const EnvelopeParameters& parameters, float sampleRate) const;

  int32_t Stage() const { return stage_; }
  int32_t SustainStage() const { return sustainStage_; }
  float Level() const { return static_cast<float>(level_); }
  float VelocityScale() const { return velocityScale_; }
  const EnvelopeSegment& Segment(int32_t stage) const { return segments_[stage]; }

 private:
  bool IsHold(int32_t stage) const { return stage == kStageIdle || stage == sustainStage_; }
  // The level the slice update gives the current hold stage.
  void PinHoldLevel(double& level) const;

  int32_t stage_ = kStageIdle;
  int32_t sustainStage_ = kStageSustain;
  double level_ = 0.0;
  float velocityScale_ = 1.0f;
  float sustain_ = 0.0f;  // the "Sustain" value of the last start or slice update
  std::array<EnvelopeSegment, kEnvelopeStageCount> segments_{};
};

}  // namespace modules
