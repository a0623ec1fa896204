// Render cost of the LFO's DSP core at 48 kHz: both sides, every waveform weighted, per block size,
// without and with swing (which cuts blocks into pieces), smoothing on. Items are frames: one
// sample on each output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modules/lfo/lfo_core.h"

namespace {

using namespace QvrlMirelockLFO;

constexpr double kSampleRate = 48000.0;
constexpr double kTempo = 120.0;

LfoParameters AllWaveforms(bool swing) {
  LfoParameters p;
  for (LfoSideParameters& side : p.side) {
    side.sync = kSyncTempo;
    side.beats = 1.0f;
    side.beatDivisor = 4.0f;  // a cycle per 16th
    side.sine = 0.3f;
    side.triangle = 0.2f;
    side.square = 0.15f;
    side.saw = 0.1f;
    side.random = 0.15f;
    side.noise = 0.1f;
    side.asymmetry = 20.0f;
    side.smoothing = 0.5f;
    side.swing = swing ? 66.0f : 50.0f;
  }
  p.side[1].inputMode = kInputCombine;
  p.side[1].smoothing = -0.5f;  // lag on R, slew on L
  return p;
}

void BM_LfoRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  const LfoParameters params = AllWaveforms(state.range(1) != 0);
  std::vector<float> in(frames, 0.5f);
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  const float* inputs[kLfoSideCount] = {in.data(), in.data()};
  float* outputs[kLfoSideCount] = {left.data(), right.data()};
  LfoCore core;
  double position = 0.0;
  const double quartersPerBlock = frames * kTempo / (60.0 * kSampleRate);
  for (auto _ : state) {
    core.PreRender(params, LfoTransport{true, true, kTempo, position}, kSampleRate);
    core.ProcessSlice(inputs, outputs, frames);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
    position += quartersPerBlock;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(BM_LfoRender)
    ->ArgNames({"frames", "swing"})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({512, 0})
    ->Args({512, 1});

}  // namespace
