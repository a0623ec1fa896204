// Render cost of the CV Input's DSP core per mode, both channels in the same mode; the Ordel
// Decoder runs its loop (a cosine and a sine per sample in double precision) and the tenth-order
// low-pass. Items are frames: one sample on each output.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "modules/cvinput/cvinput_core.h"

namespace {

using namespace QvrlMirelockCVInput;

void BM_CVInputRender(benchmark::State& state) {
  const auto mode = static_cast<uint32_t>(state.range(0));
  const auto frames = static_cast<uint32_t>(state.range(1));
  CVInputParameters p;
  for (CVInputChannelParameters& c : p.channel) {
    c.mode = mode;
    c.bipolar = true;
    c.level = 0.5f;
    c.smoothing = 1.0f;
  }
  // A carrier near the loop's centre.
  std::vector<float> in(frames);
  for (uint32_t i = 0; i < frames; ++i) {
    in[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 17050.0 / 48000.0 * i));
  }
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  const float* inputs[kCVInputChannelCount] = {in.data(), in.data()};
  float* outputs[kCVInputChannelCount] = {left.data(), right.data()};
  CVInputCore core;
  for (auto _ : state) {
    core.PreRender(p, 48000.0f);
    core.ProcessSlice(inputs, outputs, frames);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_CVInputRender)
    ->ArgNames({"mode", "frames"})
    ->Args({kModeDecoder, 512})
    ->Args({kModeGenerator, 512})
    ->Args({kModeOrdelDecoder, 512});

}  // namespace
