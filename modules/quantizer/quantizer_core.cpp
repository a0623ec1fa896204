/*
 * Quantizes each of the core's sides either to evenly spaced manual steps or to a calibration
 * table of note values, optionally narrowed to one scale. PreRender copies per-side parameters
 * into Side state and rebuilds a side's table only when its scale settings change or after Reset
 * sets rebuildPending_. ProcessSlice then runs ProcessSide for each side, which smooths enabled
 * output in place. Calibration and masks are read only during such a rebuild, so a new calibration
 * reaches a side only with a scale change or a reset.
 */
#include "modules/quantizer/quantizer_core.h"

#include <algorithm>
#include <cmath>

#include "modules/shared/finite_samples.h"
#include "modules/shared/parameter_values.h"

namespace QvrlMirelockQuantizer {

namespace {

int32_t Truncated(float value) {
  // NaN compares unequal to itself and yields 0. The clamp keeps the cast in int32 range, and the
  // cast truncates toward zero: 3.7 gives 3, -3.7 gives -3.
  if (!(value == value)) return 0;
  return static_cast<int32_t>(std::clamp(value, -1.0e6f, 1.0e6f));
}

}  // namespace

void FilterCalibrationByScale(const modules::QuantizerCalibration& calibration, int32_t key,
                              uint16_t mask, modules::QuantizerCalibration* out) {
  // Bit d of the mask keeps notes d semitones above the key; an empty mask keeps all twelve.
  const uint32_t keep = mask == 0 ? 0xFFFu : mask;
  const uint32_t count = std::min(calibration.count, modules::kCalibrationPoints);
  uint32_t kept = 0;
  for (uint32_t j = 0; j < count; ++j) {
    // With key 2, note 61 gives (61 - 2 + 240) % 12 = 11, so bit 11 decides. Kept entries stay in
    // their input order.
    int64_t degree = (static_cast<int64_t>(calibration.note[j]) - key + 240) % 12;
    if (degree < 0) degree += 12;
    if ((keep >> degree) & 1u) {
      out->value[kept] = calibration.value[j];
      out->note[kept] = calibration.note[j];
      ++kept;
    }
  }
  out->count = kept;
}

void QuantizerCore::Reset() {
  // rebuildPending_ forces the next PreRender to build every table, even when the scale still
  // equals the default.
  for (Side& side : side_) side = Side{};
  rebuildPending_ = true;
}

void QuantizerCore::PreRender(
    const std::array<QuantizerSideParameters, kQuantizerSides>& parameters,
    const modules::QuantizerCalibration& calibration, ScaleMasks scales, double sampleRate) {
  for (int s = 0; s < kQuantizerSides; ++s) {
    const QuantizerSideParameters& p = parameters[s];
    Side& side = side_[s];
    side.enabled = p.enabled;
    side.mode = modules::IndexOf(p.mode, kModeCalibrated);
    // Starting from the current scale means a manual-mode side never triggers a rebuild by itself.
    ScaleConfig scale = side.scale;
    if (side.mode == kModeManual) {
      // Below one step the division would reach zero: one step over the range is the coarsest.
      float steps = modules::FiniteOrZero(p.steps + p.stepsFine);
      steps = std::max(steps, 1.0f);
      // Steps of 12 give halfSteps 6 and a step width of 2/12. An offset of 50% then gives 0.5 *
      // (2/12), half a step.
      side.halfSteps = steps / 2.0f;
      side.offset = modules::FiniteOrZero(p.offsetPercent) * 0.01f * (2.0f / steps);
    } else {
      scale.enabled = p.scaleEnabled;
      scale.key = Truncated(p.keyOffset) + Truncated(p.key);
      const uint32_t index = modules::IndexOf(p.scale, 0xFFFFFFu);
      // With no masks the scale is disabled and its index left as it was.
      if (scales.count == 0) {
        scale.enabled = false;
      } else {
        scale.index = std::min(index, scales.count - 1);
      }
    }
    side.transpose = modules::FiniteOrZero(p.transpose);
    // Tables are rebuilt only here, when pending or when the scale settings differ.
    if (rebuildPending_ || !(scale == side.scale)) {
      side.scale = scale;
      if (scale.enabled && scale.index < scales.count) {
        FilterCalibrationByScale(calibration, scale.key, scales.masks[scale.index], &side.table);
      } else {
        side.table = calibration;
        side.table.count = std::min(side.table.count, modules::kCalibrationPoints);
      }
    }
    side.smoothing.SetCoefficients(
        modules::SmoothingCoefficients::FromMilliseconds(p.smoothingMs, sampleRate));
  }
  rebuildPending_ = false;
}

void QuantizerCore::ProcessSlice(const float* const* inputs, float* const* outputs,
                                 uint32_t frames) {
  for (int s = 0; s < kQuantizerSides; ++s) ProcessSide(side_[s], inputs[s], outputs[s], frames);
}

void QuantizerCore::ProcessSide(Side& side, const float* input, float* output, uint32_t frames) {
  // Only calibrated mode sets lastNote, to the note of the latest frame whose input fell below the
  // table's top value; otherwise it stays -1.
  side.lastNote = -1;
  if (!side.enabled) {
    for (uint32_t i = 0; i < frames; ++i) output[i] = modules::FiniteOrZero(input[i]);
    // Returns before smoothing, so a disabled side's output is unsmoothed.
    return;
  }
  if (side.mode == kModeManual) {
    const float h = side.halfSteps;
    const float o = side.offset;
    // The step width is 1/h, so a transpose of t moves the output t steps.
    const float shift = side.transpose / h + o;
    for (uint32_t i = 0; i < frames; ++i) {
      const float v = (modules::FiniteOrZero(input[i]) - o) * h;
      float q = std::trunc(v);
      // With h = 6 and o = 0, input 0.25 gives v = 1.5 and output 1/6, while -0.25 gives v = -1.5
      // and q = -2.
      if (v < 0.0f) q -= 1.0f;
      output[i] = modules::ClampToFinite(q / h + shift);
    }
  } else {
    const modules::QuantizerCalibration& t = side.table;
    const uint32_t n = t.count;
    const int32_t transpose = Truncated(side.transpose);
    for (uint32_t i = 0; i < frames; ++i) {
      const float x = modules::FiniteOrZero(input[i]);
      // An empty table passes the input through; a one-entry table outputs that entry.
      if (n == 0) {
        output[i] = x;
        continue;
      }
      if (n == 1) {
        output[i] = t.value[0];
        continue;
      }
      const float* first = t.value.data();
      // First value above x among entries 1..n-1; they are ascending.
      uint32_t j = 1;
      while (j < n && !(x < first[j])) ++j;
      float out = first[0];
      if (j < n) {
        // The chosen entry is the one just below x, moved by the transpose in table entries and
        // clamped to the table's ends. With values {0, 0.1, 0.2, 0.3} and x = 0.15, j stops at 2
        // and k = 1 gives 0.1, or 0.2 with a transpose of 1.
        const int32_t k =
            std::clamp(static_cast<int32_t>(j) - 1 + transpose, 0, static_cast<int32_t>(n) - 1);
        out = first[k];
        side.lastNote = static_cast<int32_t>(t.note[k]);
      }
      // At or above the top value the output is the top entry, whatever the transpose.
      if (x >= first[n - 1]) out = first[n - 1];
      output[i] = modules::ClampToFinite(out);
    }
  }
  // Smooths in place whichever mode filled output.
  side.smoothing.Process(output, frames);
}

}  // namespace QvrlMirelockQuantizer
