// How a Step LFO side turns its phase into the level it plays: the asymmetry warp, the step inside
// the range, gate and interpolation. The sample loop and the editor's curve both use these, so the
// curve the editor draws is the one the module plays.
#pragma once

#include <algorithm>
#include <cstdint>

#include "modules/shared/parameter_values.h"

namespace QvrlMirelockStepLFO {

// The steps a side plays, from "Start Step", "Length Mode", "Length In Steps" and "End Step":
// an end before the start plays the start step alone, and the range stops at the last step.
struct StepRange {
  int32_t start = 0;  // absolute step index
  int32_t length = 1;
};

inline StepRange PlayedStepRange(float start_step, float length_mode, float length_in_steps,
                                 float end_step) {
  using modules::IndexOf;
  const int32_t start = std::max<int32_t>(0, static_cast<int32_t>(IndexOf(start_step, 96)) - 1);
  const int32_t end = IndexOf(length_mode, 1) == 0
                          ? start + static_cast<int32_t>(IndexOf(length_in_steps, 96)) - 1
                          : static_cast<int32_t>(IndexOf(end_step, 96)) - 1;
  return {start, std::min<int32_t>(std::max(start, end), 95) - start + 1};
}

// The first half of the steps take the fraction a of the cycle; 0..1 from a phase in 0..1.
inline float WarpPhase(float p, float a) {
  if (p >= a) {
    const float k2 = a < 1.0f ? 0.5f / (1.0f - a) : 0.0f;
    const float w = p * k2 + (1.0f - k2);
    return w >= 1.0f ? w - 1.0f : w;
  }
  const float k1 = a > 0.0f ? 0.5f / a : 0.0f;
  return p * k1;
}

// The phase at which the warp reaches `w` (0..1): where a step boundary falls in the cycle.
inline float UnwarpPhase(float w, float a) {
  return w < 0.5f ? w * 2.0f * a : w * 2.0f * (1.0f - a) + (1.0f - 2.0f * (1.0f - a));
}

// The step inside the range at a warped position; a position that rounds onto the range's end
// (or a phase just under 0) still lands on a step of the range.
inline int32_t StepInRange(float position, int32_t length) {
  if (!(position > 0.0f)) return 0;
  return std::min(static_cast<int32_t>(position), length - 1);
}

// The value played at `fraction` (0..1) of a step worth `here`, whose successor in the range is
// worth `next`: interpolated when linear, floored (0 unipolar), cut to 0 after the gate.
inline float PlayedStepValue(float here, float next, float fraction, bool linear, bool bipolar,
                             float gate) {
  constexpr float kUnipolarFloor = 0.0f;
  constexpr float kBipolarFloor = -1000000.0f;
  const float floor = bipolar ? kBipolarFloor : kUnipolarFloor;
  float v = here;
  if (linear) v += (next - v) * fraction;
  if (v < floor) v = floor;
  if (fraction > gate) v = 0.0f;
  return v;
}

// What shapes one side's output besides its step values.
struct StepCurveShape {
  int32_t start = 0;  // absolute step index
  int32_t length = 1;
  float asymmetry = 0.5f;  // 0..1, 0.5 even
  float gate = 1.0f;       // fraction of a step
  bool linear = false;
  bool bipolar = true;
  float multiplier = 1.0f;
  float offset = 0.0f;
};

// The level (value × multiplier + offset) the side plays at `phase` with these 96 steps: its
// output with a silent input in "Add", no smoothing and no swing.
inline float StepCurveLevel(const StepCurveShape& shape, const float* steps, float phase) {
  const float position = WarpPhase(phase, shape.asymmetry) * static_cast<float>(shape.length);
  const int32_t j = StepInRange(position, shape.length);
  const int32_t next = j + 1 >= shape.length ? 0 : j + 1;
  const float v =
      PlayedStepValue(steps[shape.start + j], steps[shape.start + next],
                      position - static_cast<float>(j), shape.linear, shape.bipolar, shape.gate);
  return v * shape.multiplier + shape.offset;
}

}  // namespace QvrlMirelockStepLFO
