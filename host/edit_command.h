// `mirelock-host edit`: a module's editor in a top-level window standing in for the host's view,
// over an instance rendered live (paced to the wall clock) so that the editor shows a running
// module. Throws std::runtime_error (or std::invalid_argument) with a one-line message when the
// input is bad or no display is there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host {

struct EditOptions {
  std::string moduleID;
  std::vector<std::string> sets;  // "Parameter Name=value", applied in order
  int32_t oscOffset = 0;
  double seconds = 0;  // 0: until the window is closed or a stop signal arrives
  // One frame per path as PNG, then exit: the first once the instance has rendered `seconds` of
  // its signal (when given), each further one screenshotInterval seconds of signal after the one
  // before; rendering holds still while a frame is taken. Each is told on stderr with the samples
  // rendered before it.
  std::vector<std::string> screenshotPaths;
  double screenshotInterval = 0.5;
  double inputSineHz = 0;  // 0: the inputs are silent (or inPath's)
  std::string inPath;      // played in a loop into the inputs, as `run --in`
  int32_t rate = 48000;
  int32_t block = 512;
  std::string loadStatePath;  // restored before the sets
  std::string saveStatePath;  // written once the editor has closed
};

// On exit every host parameter is printed on stdout as "Name=value", one per line, the value as
// --set takes it back.
void RunEdit(const std::string& pluginPath, const EditOptions& options);

}  // namespace host
