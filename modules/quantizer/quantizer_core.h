// The Quantizer's DSP: per side, equal steps of the signal range ("Manual") or the values of a
// calibration, optionally only the notes of a scale in a key ("Calibrated"), then the shared
// output smoothing. Fixed storage only; the working tables are rebuilt in PreRender.
#pragma once

#include <array>
#include <cstdint>

#include "modules/shared/calibration_table.h"
#include "modules/shared/smoothing.h"

namespace QvrlMirelockQuantizer {

inline constexpr int kQuantizerSides = 2;

enum QuantizerMode : uint32_t { kModeManual = 0, kModeCalibrated = 1 };

struct QuantizerSideParameters {
  bool enabled = false;
  float mode = 0.0f;
  float steps = 96.0f;
  float stepsFine = 0.0f;
  float offsetPercent = 0.0f;
  float transpose = 0.0f;
  float smoothingMs = 0.0f;
  bool scaleEnabled = false;
  float key = 0.0f;
  float keyOffset = 0.0f;
  float scale = 0.0f;
};

// Bit n set: the note n semitones above the key belongs to the scale; 0 keeps every note, and a
// mask with only bits above 11 keeps none.
struct ScaleMasks {
  const uint16_t* masks = nullptr;
  uint32_t count = 0;
};

// Entries of `calibration` whose note, counted from `key`, is in `mask` (0 = all), in order.
void FilterCalibrationByScale(const modules::QuantizerCalibration& calibration, int32_t key,
                              uint16_t mask, modules::QuantizerCalibration* out);

class QuantizerCore {
 public:
  void Reset();
  // The calibration changed: every side rebuilds its working table at the next PreRender.
  void MarkRebuild() { rebuildPending_ = true; }
  void PreRender(const std::array<QuantizerSideParameters, kQuantizerSides>& parameters,
                 const modules::QuantizerCalibration& calibration, ScaleMasks scales,
                 double sampleRate);
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames);

  // The note of the side's last calibrated output in the last slice; -1 = none.
  int32_t LastNote(int side) const { return side_[side].lastNote; }
  const modules::QuantizerCalibration& WorkingTable(int side) const { return side_[side].table; }

 private:
  struct ScaleConfig {
    bool enabled = false;
    int32_t key = 0;
    uint32_t index = 0;
    bool operator==(const ScaleConfig&) const = default;
  };
  struct Side {
    bool enabled = false;
    uint32_t mode = kModeManual;
    float halfSteps = 48.0f;
    float offset = 0.0f;
    float transpose = 0.0f;
    ScaleConfig scale;
    modules::QuantizerCalibration table;
    modules::SmoothingStage smoothing;
    int32_t lastNote = -1;
  };

  void ProcessSide(Side& side, const float* input, float* output, uint32_t frames);

  std::array<Side, kQuantizerSides> side_;
  bool rebuildPending_ = true;
};

}  // namespace QvrlMirelockQuantizer
