// Arbitrary bytes as a calibration file, read for a 129-point table and for the Quantizer. A file
// is either refused with its one-line reason or gives values within +-1; a table reads back the
// same after it is written again, and the Quantizer's steps rise strictly.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "gui/dialogs/calibration_files.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

void ReadTable(std::string_view text) {
  QV::LoadedCalibration table;
  try {
    table = QV::ParseCalibrationFile(text, modules::kCalibrationPoints);
  } catch (const QV::CalibrationFileError&) {
    return;
  }
  Check(table.values.size() == modules::kCalibrationPoints);
  std::vector<modules::CalibrationPoint> points(table.values.size());
  for (size_t i = 0; i < points.size(); ++i) {
    Check(std::fabs(table.values[i]) <= 1.0f);
    points[i].value = table.values[i];
  }
  const QV::LoadedCalibration again = QV::ParseCalibrationFile(
      QV::FormatCalibrationFile(points, table.valid), modules::kCalibrationPoints);
  Check(again.valid == table.valid);
  for (size_t i = 0; i < points.size(); ++i) {
    if (table.valid[i] != 0) {
      Check(std::memcmp(&again.values[i], &table.values[i], sizeof(float)) == 0);
    }
  }
}

void ReadSteps(std::string_view text) {
  modules::QuantizerCalibration steps;
  try {
    steps = QV::ParseQuantizerCalibrationFile(text);
  } catch (const QV::CalibrationFileError&) {
    return;
  }
  Check(steps.count >= 1 && steps.count <= modules::kCalibrationPoints);
  for (uint32_t i = 0; i < steps.count; ++i) {
    Check(std::fabs(steps.value[i]) <= 1.0f);
    if (i > 0) Check(steps.value[i - 1] < steps.value[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReadTable(text);
  ReadSteps(text);
  return 0;
}
