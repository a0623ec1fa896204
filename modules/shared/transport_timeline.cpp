#include "modules/shared/transport_timeline.h"

#include <cmath>

namespace modules {

namespace {

// A host position within two of its ticks of where the count says is the same place: hosts round
// their positions to whole ticks. A host that corrects its position by a twentieth of a sample or
// more is followed there.
constexpr double kFollowTolerance = 2.0 / 960000.0;
constexpr double kFollowSamples = 0.05;

}  // namespace

bool TransportTimeline::Follow(bool playingNow, double position, double quartersPerSampleNow) {
  const double tolerance = kFollowSamples * quartersPerSampleNow + kFollowTolerance;
  const bool followed = valid && playing == playingNow &&
                        quartersPerSample == quartersPerSampleNow &&
                        std::fabs(position - PositionAt(samples)) <= tolerance;
  if (!followed) *this = TransportTimeline{true, playingNow, position, quartersPerSampleNow, 0};
  return followed;
}

}  // namespace modules
