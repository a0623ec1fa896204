#include "modules/envelope/envelope.h"

#include <algorithm>
#include <cmath>

#include "modules/shared/parameter_values.h"

namespace modules {

namespace {

constexpr float kTimeMultipliers[] = {0.1f, 1.0f, 10.0f, 100.0f};
constexpr uint32_t kLastTimeMultiplier = 3;

// Longest segment in samples, kept below 2^32 as a float so the count converts safely.
constexpr float kMaxSegmentSamples = 4.0e9f;

// Below this sustain level a release keeps its R1 level unscaled.
constexpr float kSustainFloor = 0.001f;

}  // namespace

float EnvelopeTimeMultiplier(float option) {
  if (!(option > 0.0f)) return kTimeMultipliers[0];
  if (option >= static_cast<float>(kLastTimeMultiplier)) {
    return kTimeMultipliers[kLastTimeMultiplier];
  }
  return kTimeMultipliers[static_cast<uint32_t>(option)];
}

uint32_t EnvelopeSegmentTypeOf(float value) {
  return value >= 1.0f ? kSegmentExponential : kSegmentParabolic;
}

void EnvelopeSegment::Setup(uint32_t segmentType, float time, float shape, float start, float end,
                            float sampleRate) {
  float n = time * sampleRate;
  if (!(n >= 1.0f)) n = 1.0f;  // NaN too: a segment lasts at least one sample
  if (n > kMaxSegmentSamples) n = kMaxSegmentSamples;
  remaining = static_cast<uint32_t>(n);
  type = segmentType == kSegmentParabolic ? kSegmentParabolic : kSegmentExponential;
  // The recurrences are solved for the whole number of samples the segment runs, so that it
  // lands on its end level on its last sample.
  const double count = static_cast<double>(remaining);

  if (type == kSegmentParabolic) {
    const double d = static_cast<double>(end) - static_cast<double>(start);
    const double r = 1.0 / count;
    const double s = shape;
    // P is the share of the change carried by the bend, Q the share carried by a straight line;
    // P + Q = d either way.
    const double p = d >= 0.0 ? (1.0 - s) * d : (s - 1.0) * d;
    const double q = d >= 0.0 ? s * d : (2.0 - s) * d;
    step = (p * r + q) * r;
    factor = 2.0 * p * r * r;
    return;
  }

  // The level runs toward a point b past the end level and reaches the end after `count`
  // samples; a smaller b bends the curve more.
  const float b = std::exp(4.8f * shape - 5.0f);
  const double bend = b;
  const double span = std::fabs(static_cast<double>(end) - static_cast<double>(start));
  const double k = std::exp(-std::log((span + bend) / bend) / count);
  falling = start > end ? 1 : 0;
  const double aim =
      falling != 0 ? static_cast<double>(end) - bend : static_cast<double>(end) + bend;
  step = aim * (1.0 - k);
  factor = k;
  target = end;
}

uint32_t EnvelopeSegment::Run(double& level, float* out, uint32_t frames) {
  uint32_t emitted = frames;
  bool stoppedEarly = false;
  if (type == kSegmentParabolic) {
    double running = step;
    for (uint32_t i = 0; i < frames; ++i) {
      level += running;
      running += factor;
      out[i] = static_cast<float>(level);
    }
    step = running;
  } else {
    // The sample that reaches the end level emits it exactly; the running level keeps the value
    // computed.
    const double k = factor;
    const double c = step;
    const double end = target;
    for (uint32_t i = 0; i < frames; ++i) {
      level = k * level + c;
      if (falling != 0 ? level <= end : level >= end) {
        out[i] = target;
        emitted = i + 1;
        stoppedEarly = true;
        break;
      }
      out[i] = static_cast<float>(level);
    }
  }
  remaining = stoppedEarly ? 0 : remaining - emitted;
  return emitted;
}

void Envelope::Reset() {
  stage_ = kStageIdle;
  sustainStage_ = kStageSustain;
}

void Envelope::Cut() {
  stage_ = kStageIdle;
  level_ = 0.0;
}

void Envelope::Start(const EnvelopeParameters& p, float velocity, float sampleRate) {
  const float depth = p.velocityDepth;
  // Depth 1 follows the velocity fully, -1 inverts it (loud notes quiet), 0 ignores it.
  velocityScale_ = depth >= 0.0f ? depth * velocity + 1.0f - depth : 1.0f + depth * velocity;
  sustain_ = p.sustain;
  stage_ = kStageA1;
  sustainStage_ = kStageSustain;

  float l1 = p.levelA1 * velocityScale_;
  const float l2 = p.levelA2 * velocityScale_;
  const float s = p.sustain * velocityScale_;
  const float m = EnvelopeTimeMultiplier(p.multiplier);
  float t1 = p.times[kSegmentA1] * m;
  float t2 = p.times[kSegmentA2] * m;
  const float t3 = p.times[kSegmentA3] * m;

  // A retrigger continues from where the envelope is, shortening the part already covered.
  const float x = Level();
  if (IsOn(p.resetToZero)) {
    level_ = 0.0;
  } else if (t1 == 0.0f) {
    if (l2 != l1) {
      const float f = std::fabs((x - l2) / (l1 - l2));
      if (f < 1.0f) t2 *= f;
    }
    l1 = x;  // A1 holds the current level for its one sample
  } else if (l1 != 0.0f) {
    const float f = std::fabs((l1 - x) / l1);
    if (f < 1.0f) t1 *= f;
  }

  segments_[kStageA1].Setup(EnvelopeSegmentTypeOf(p.types[kSegmentA1]), t1, p.shapes[kSegmentA1],
                            Level(), l1, sampleRate);
  segments_[kStageA2].Setup(EnvelopeSegmentTypeOf(p.types[kSegmentA2]), t2, p.shapes[kSegmentA2],
                            l1, l2, sampleRate);
  segments_[kStageA3].Setup(EnvelopeSegmentTypeOf(p.types[kSegmentA3]), t3, p.shapes[kSegmentA3],
                            l2, s, sampleRate);
}

void Envelope::Release(const EnvelopeParameters& p, float sampleRate) {
  stage_ = sustainStage_ - 1;
  const float s = p.sustain * velocityScale_;
  float r1 = p.levelR1 * velocityScale_;
  // Released partway up the attack: R1 keeps its proportion to the sustain level.
  if (s > kSustainFloor) r1 = r1 * Level() / s;
  const float m = EnvelopeTimeMultiplier(p.multiplier);
  segments_[kStageR1].Setup(EnvelopeSegmentTypeOf(p.types[kSegmentR1]), p.times[kSegmentR1] * m,
                            p.shapes[kSegmentR1], Level(), r1, sampleRate);
  segments_[kStageR2].Setup(EnvelopeSegmentTypeOf(p.types[kSegmentR2]), p.times[kSegmentR2] * m,
                            p.shapes[kSegmentR2], r1, 0.0f, sampleRate);
}

void Envelope::UpdateSlice(float sustain) {
  sustain_ = sustain;
  double level = level_;
  PinHoldLevel(level);
  level_ = level;
}

void Envelope::PinHoldLevel(double& level) const {
  if (stage_ == sustainStage_) {
    level = sustain_ * velocityScale_;
  } else if (stage_ == kStageIdle) {
    level = 0.0;
  }
}

void Envelope::Render(float* levels, uint32_t frames) {
  double level = level_;
  uint32_t done = 0;
  while (done < frames) {
    // Holds emit their level without counting: they last until a note event moves the stage.
    if (IsHold(stage_)) {
      std::fill(levels + done, levels + frames, static_cast<float>(level));
      break;
    }
    EnvelopeSegment& segment = segments_[stage_];
    const uint32_t run = std::min(segment.remaining, frames - done);
    done += segment.Run(level, levels + done, run);
    if (segment.remaining == 0) {
      stage_ = std::max(stage_ - 1, static_cast<int32_t>(kStageIdle));
      PinHoldLevel(level);
    }
  }
  level_ = level;
}

float Envelope::Progress(const EnvelopeParameters& p, float sampleRate) const {
  if (stage_ == kStageIdle) return 0.0f;
  float total = 1.0f;  // the sustain plateau of the drawing
  float done = 0.0f;
  for (uint32_t i = 0; i < kEnvelopeTimedSegments; ++i) {
    total += p.times[i];
    if (kStageOfSegment[i] >= stage_) done += p.times[i];
  }
  if (stage_ != kStageSustain) {
    const float m = EnvelopeTimeMultiplier(p.multiplier);
    if (sampleRate > 0.0f) {
      done -= static_cast<float>(segments_[stage_].remaining) / sampleRate / m;
    }
    if (stage_ < kStageSustain) done += 1.0f;
  }
  return std::clamp(done / total, 0.0f, 1.0f);
}

}  // namespace modules
