// Calibration tables in text files, and the editor's four calibration actions: save a table,
// load one back, load a file into the Quantizer's list, and copy a calibrated Voice Controller's
// table into this instance. The file:
//   Mirelock Calibration Data
//   version: 1
//   <index> <value>      one line per point, index a MIDI note (or a step), |value| <= 1
// The text is written and read here by pure functions; the actions move it between a file the
// user chooses (through the dialog service) and the instance's calibration properties.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "modules/shared/calibration_table.h"

class QvrlMirelockBase;

namespace QV {

inline constexpr std::string_view kCalibrationFileHeader = "Mirelock Calibration Data";
inline constexpr int kCalibrationFileVersion = 1;
// The name a transferred table takes.
inline constexpr const char* kTransferredCalibrationName = "<Voice Controller Calibration>";

// A file refused while reading; the text is what the user is shown.
class CalibrationFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file for this table: the two header lines, then index and value of each valid point in
// index order ("\n" line ends). A value is written with eight decimals unless that would not
// read back as the same float; then with as many as it needs.
std::string FormatCalibrationFile(std::span<const modules::CalibrationPoint> points,
                                  std::span<const uint8_t> valid);

// A table of `size` points read from a file: the file's points are valid; the gaps between the
// lowest and highest of them are interpolated and the rest filled with copies an octave apart,
// all without becoming valid.
struct LoadedCalibration {
  std::vector<float> values;
  std::vector<uint8_t> valid;
};
// Throws CalibrationFileError on the first fault; "\r\n" line ends read as "\n". A file with
// the header only gives a table of zeros with no valid point.
LoadedCalibration ParseCalibrationFile(std::string_view text, size_t size);

// The Quantizer's list from a file: the distinct values in ascending order, each with the last
// index given for it. Throws CalibrationFileError.
modules::QuantizerCalibration ParseQuantizerCalibrationFile(std::string_view text);

// ---- the editor actions (user-interface thread) ----
// Each asks for a file through the dialog service; a cancel ends it silently, a failure is shown
// as an error box titled "Error". An instance without the properties an action needs is left
// alone.

// "VCSave": the instance's table (properties 64016-64018) to a file.
void SaveCalibrationAction(QvrlMirelockBase& plugin);
// "VCLoad": a file into the instance's table, then its path as the calibration's name. A refused
// file changes nothing.
void LoadCalibrationAction(QvrlMirelockBase& plugin);
// "QuantizerLoad": a file into the Quantizer's calibration (64120), then its path as the name.
void LoadQuantizerCalibrationAction(QvrlMirelockBase& plugin);
// "Transfer": the table of the first other instance that has been calibrated (a non-zero
// 64020), copied under the registry lock when both tables have the same size; then the name
// "<Voice Controller Calibration>". Nothing happens when no instance qualifies.
void TransferCalibrationAction(QvrlMirelockBase& plugin);

}  // namespace QV
