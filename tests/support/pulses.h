// Pulses of a clock signal for tests that place them on a beat grid.
#pragma once

#include <cstddef>
#include <vector>

namespace testsupport {

// Where a pulse rises and how long it stays up (0 where that is not measured, as for a pulse the
// signal's end cuts).
struct Pulse {
  double frame;
  double length;
};

// Every rise through `level`.
inline std::vector<Pulse> RisingEdges(const std::vector<float>& signal, float level) {
  std::vector<Pulse> pulses;
  for (size_t i = 1; i < signal.size(); ++i) {
    if (signal[i - 1] < level && signal[i] >= level) {
      size_t end = i;
      while (end < signal.size() && signal[end] >= level) ++end;
      pulses.push_back(
          {static_cast<double>(i), end < signal.size() ? static_cast<double>(end - i) : 0.0});
    }
  }
  return pulses;
}

}  // namespace testsupport
