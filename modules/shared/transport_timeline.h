// The song position sample by sample, counted from an anchor: the block where a module last could
// not follow the host's position (the first block, a start or stop, a jump, a tempo change).
// Hosts round their positions to whole ticks, so a module that re-read the position every block
// would move with the block size; counting from the anchor keeps the output the same at any size.
#pragma once

#include <cstdint>

namespace modules {

// What a block needs of the host's transport; hasTransport is false for a host without one.
struct TransportSnapshot {
  bool hasTransport = false;
  bool playing = false;
  double tempo = 0.0;             // BPM
  double positionQuarters = 0.0;  // song position of the block's first sample
};

struct TransportTimeline {
  bool valid = false;
  bool playing = false;
  double anchor = 0.0;             // quarters, at the anchor's first sample
  double quartersPerSample = 0.0;  // 0 while stopped or without a tempo
  int64_t samples = 0;             // rendered since the anchor

  double PositionAt(int64_t sample) const {
    return anchor + static_cast<double>(sample) * quartersPerSample;
  }
  // Follows the block that starts at `position`, or starts over there; true when it followed.
  bool Follow(bool playingNow, double position, double quartersPerSampleNow);
};

}  // namespace modules
