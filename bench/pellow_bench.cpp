// Render cost of the Pellow combiner's core at 48 kHz: four channels, with the filters off and
// on, SMUX Proof on and thru ORed in. Items are frames: one sample on each output.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/pellow/pellow_core.h"

namespace {

using namespace QvrlMirelockPellowCombiner;

void BM_PellowRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  const bool filters = state.range(1) != 0;
  std::array<std::vector<float>, kPellowInputCount> in;
  for (size_t c = 0; c < in.size(); ++c) {
    for (uint32_t i = 0; i < frames; ++i)
      in[c].push_back(std::sin(0.01f * static_cast<float>(i * (c + 1))));
  }
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  const float* inputs[kPellowInputCount];
  for (size_t c = 0; c < in.size(); ++c) inputs[c] = in[c].data();
  float* outputs[2] = {left.data(), right.data()};
  PellowSettings settings;
  settings.input = {2, 3, 4, 5};
  settings.filter.fill(filters);
  settings.smuxProof = true;
  settings.thruPair = 0;
  auto core = std::make_unique<PellowCore>();
  const PellowSliceValues values{0, {0.1f, 0.2f, 0.3f, 0.4f}};
  for (auto _ : state) {
    core->PreRender(settings);
    benchmark::DoNotOptimize(core->ProcessSlice(inputs, outputs, frames, values));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(BM_PellowRender)
    ->ArgNames({"frames", "filters"})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({512, 0})
    ->Args({512, 1});

}  // namespace
