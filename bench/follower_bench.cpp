// Render cost of the Follower's core on a 220 Hz sine: band-pass, ring, envelope and the
// analysis once per period, in each pitch mode. Items are frames.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "modules/follower/follower_core.h"

namespace {

using namespace QvrlMirelockFollower;

void BM_FollowerRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  FollowerParameters p;
  p.pitchMode = static_cast<float>(state.range(1));
  p.smoothingMs = {2.0f, -2.0f};
  modules::CalibrationTable calibration;
  modules::BuildDefaultCalibration(modules::DefaultCalibration::kPellow, calibration);
  // A whole number of blocks of a sine that keeps its phase across them.
  std::vector<float> in(static_cast<size_t>(frames) * 64);
  for (size_t i = 0; i < in.size(); ++i) {
    in[i] = 0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * i / 48000));
  }
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  FollowerCore core;
  core.SetMaxFrames(frames);
  core.Reset();
  size_t block = 0;
  for (auto _ : state) {
    const float* x = in.data() + (block++ % 64) * frames;
    core.PreRender(p, 48000.0);
    core.ProcessSlice(x, x, left.data(), right.data(), frames, calibration);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_FollowerRender)
    ->ArgNames({"frames", "pitchMode"})
    ->Args({64, 0})
    ->Args({512, 0})
    ->Args({512, 2});

}  // namespace
