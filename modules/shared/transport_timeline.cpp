#include "modules/shared/transport_timeline.h"

#include <cmath>

namespace modules {

namespace {

// A host position within two of its ticks and half a sample of where the count says is the same
// place: hosts round their positions to whole ticks.
constexpr double kFollowTolerance = 2.0 / 960000.0;

}  // namespace

bool TransportTimeline::Follow(bool playingNow, double position, double quartersPerSampleNow) {
  const double tolerance = 0.5 * quartersPerSampleNow + kFollowTolerance;
  const bool followed = valid && playing == playingNow &&
                        quartersPerSample == quartersPerSampleNow &&
                        std::fabs(position - PositionAt(samples)) <= tolerance;
  if (!followed) *this = TransportTimeline{true, playingNow, position, quartersPerSampleNow, 0};
  return followed;
}

}  // namespace modules
