// Render cost of the SMUX's DSP core: four inputs onto two outputs, whole blocks and blocks cut
// into odd slices as MIDI events would cut them. Items are frames: one sample on each output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "modules/smux/smux_core.h"

namespace {

using namespace QvrlMirelockSMUX;

void BM_SMUXRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  const auto slice = static_cast<uint32_t>(state.range(1));
  std::vector<std::vector<float>> in(kSMUXInputCount, std::vector<float>(frames, 0.25f));
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  SMUXCore core;
  core.PreRender({true, false});
  for (auto _ : state) {
    for (uint32_t at = 0; at < frames; at += slice) {
      const uint32_t n = std::min(slice, frames - at);
      const float* inputs[kSMUXInputCount] = {in[0].data() + at, in[1].data() + at,
                                              in[2].data() + at, in[3].data() + at};
      float* outputs[kSMUXOutputCount] = {left.data() + at, right.data() + at};
      core.ProcessSlice(inputs, outputs, n);
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_SMUXRender)->ArgNames({"frames", "slice"})->Args({512, 512})->Args({512, 37});

}  // namespace
