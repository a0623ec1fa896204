// A Sync core driven by a transport made in the test: blocks of a chosen size, the position
// advancing with the tempo while playing, and the outputs collected with their clock edges.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "modules/sync/sync_core.h"

namespace synctest {

struct CoreRun {
  QvrlMirelockSync::SyncCore core;
  QvrlMirelockSync::SyncSettings settings;
  QvrlMirelockSync::SyncTransport transport;
  double sampleRate = 48000.0;
  std::vector<float> left;
  std::vector<float> right;
  float input = 0.0f;

  CoreRun() {
    settings.dinSyncType = 1;  // 24 per quarter
    settings.clockOutput = 1;
    settings.runOutput = 2;
    transport.tempo = 120.0;
  }

  // Renders `frames` in blocks of `block`; `beforeBlock` may change the transport or settings
  // at a block's first sample (its argument).
  void Render(int64_t frames, int block = 512,
              const std::function<void(int64_t)>& beforeBlock = nullptr) {
    std::vector<float> in(static_cast<size_t>(block), input);
    std::vector<float> outL(static_cast<size_t>(block));
    std::vector<float> outR(static_cast<size_t>(block));
    core.SetSampleRate(sampleRate);
    for (int64_t done = 0; done < frames;) {
      const auto n = static_cast<uint32_t>(std::min<int64_t>(block, frames - done));
      const int64_t at = static_cast<int64_t>(left.size());
      if (beforeBlock) beforeBlock(at);
      core.SetSettings(settings);
      core.PreRender(transport);
      const float* inputs[] = {in.data(), in.data()};
      float* outputs[] = {outL.data(), outR.data()};
      core.ProcessSlice(inputs, outputs, n);
      left.insert(left.end(), outL.begin(), outL.begin() + n);
      right.insert(right.end(), outR.begin(), outR.begin() + n);
      if (transport.playing) transport.position += n * transport.tempo / (60.0 * sampleRate);
      done += n;
    }
  }
};

// The samples at which x rises through `threshold`, counting a first sample above it.
inline std::vector<int64_t> RisingEdges(const std::vector<float>& x, float threshold = 0.5f) {
  std::vector<int64_t> edges;
  for (size_t i = 0; i < x.size(); ++i) {
    if (x[i] > threshold && (i == 0 || x[i - 1] <= threshold)) {
      edges.push_back(static_cast<int64_t>(i));
    }
  }
  return edges;
}

// How long x stays above `threshold` from sample `at`.
inline int64_t HighLength(const std::vector<float>& x, int64_t at, float threshold = 0.5f) {
  int64_t n = 0;
  while (static_cast<size_t>(at + n) < x.size() && x[static_cast<size_t>(at + n)] > threshold) ++n;
  return n;
}

}  // namespace synctest
