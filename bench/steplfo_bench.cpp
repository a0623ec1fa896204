// Render cost of the Step LFO's DSP core at 48 kHz: both sides, linear interpolation, gate and
// smoothing, per block size; plain, with swing (blocks cut into pieces), and with the randomiser
// rewriting a step at every step change (64 steps a second). Items are frames: one sample on
// each output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modules/steplfo/steplfo_core.h"

namespace {

using namespace QvrlMirelockStepLFO;

constexpr double kSampleRate = 48000.0;
constexpr double kTempo = 120.0;

enum Variant : int64_t { kPlain = 0, kSwing = 1, kRandom = 2 };

StepLfoParameters Busy(Variant variant) {
  StepLfoParameters p;
  for (StepLfoSideParameters& side : p.side) {
    side.sync = kSyncTempo;
    side.beatDivisor = 5.0f;  // 1/32
    side.interpolation = 1.0f;
    side.gateLength = 80.0f;
    side.asymmetry = 20.0f;
    side.smoothing = 0.5f;
    side.signalInput = 1.0f;
    side.inputMode = 2.0f;
    side.swing = variant == kSwing ? 66.0f : 50.0f;
    side.randomEnable = variant == kRandom;
    side.randomness = -0.3f;
    side.registerLength = 24.0f;
    side.dacBits = 16.0f;
    side.dacEnable = true;
    side.dacScaleMode = 2.0f;
  }
  p.side[1].smoothing = -0.5f;  // lag on R, slew on L
  return p;
}

void BM_StepLfoRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  const StepLfoParameters params = Busy(static_cast<Variant>(state.range(1)));
  std::vector<float> in(frames, 0.5f);
  std::vector<float> zero(frames, 0.0f);
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  const float* inputs[kStepLfoInputCount] = {in.data(),   in.data(),   zero.data(),
                                             zero.data(), zero.data(), zero.data()};
  float* outputs[2] = {left.data(), right.data()};
  StepLfoCore core;
  for (int side = 0; side < kStepLfoSideCount; ++side) {
    for (int k = 0; k < kStepLfoStepCount; ++k) core.SetStep(side, k, (k % 7) * 0.25f - 0.75f);
    for (int b = 0; b < kStepLfoDacBitCount; ++b) core.SetDacWeight(side, b, 1.0f / (b + 1));
  }
  double position = 0.0;
  const double quartersPerBlock = frames * kTempo / (60.0 * kSampleRate);
  for (auto _ : state) {
    core.PreRender(params, StepLfoTransport{true, true, kTempo, position}, kSampleRate);
    core.ProcessSlice(inputs, outputs, 2, frames, zero.data());
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
    position += quartersPerBlock;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(BM_StepLfoRender)
    ->ArgNames({"frames", "variant"})
    ->Args({64, kPlain})
    ->Args({512, kPlain})
    ->Args({512, kSwing})
    ->Args({512, kRandom});

}  // namespace
