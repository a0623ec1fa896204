// Render cost of the Durnet combiner's core at 48 kHz: eight channels, with the filters off and
// on, with and without Adaptive Mode, thru ORed in. Items are frames: one sample on each output.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "modules/durnet/durnet_core.h"

namespace {

using namespace QvrlMirelockDurnetCombiner;

void BM_DurnetRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  std::array<std::vector<float>, kDurnetInputCount> in;
  for (size_t c = 0; c < in.size(); ++c) {
    for (uint32_t i = 0; i < frames; ++i)
      in[c].push_back(std::sin(0.01f * static_cast<float>(i * (c + 1))));
  }
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  const float* inputs[kDurnetInputCount];
  for (size_t c = 0; c < in.size(); ++c) inputs[c] = in[c].data();
  float* outputs[2] = {left.data(), right.data()};
  DurnetSettings settings;
  settings.input = {2, 3, 4, 5, 6, 7, 8, 9};
  settings.filter.fill(state.range(1) != 0);
  settings.adaptive = state.range(2) != 0;
  settings.thruPair = 0;
  auto core = std::make_unique<DurnetCore>();
  const DurnetSliceValues values{};
  for (auto _ : state) {
    core->PreRender(settings);
    benchmark::DoNotOptimize(core->ProcessSlice(inputs, outputs, frames, values));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(BM_DurnetRender)
    ->ArgNames({"frames", "filters", "adaptive"})
    ->Args({64, 0, 1})
    ->Args({512, 0, 0})
    ->Args({512, 0, 1})
    ->Args({512, 1, 1});

}  // namespace
