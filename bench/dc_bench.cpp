// Render cost of the DC module's DSP core: both channels with input add and multiply, L slewed
// and R lagged. Items are frames: one sample on each output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modules/dc/dc_core.h"

namespace {

using namespace QvrlMirelockDC;

void BM_DCRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  DCParameters p;
  p.channel[0] = {0.5f, -0.25f, 1.5f, 0.3f, 0.5f, 20.0f};
  p.channel[1] = {0.25f, 0.5f, -1.0f, 0.1f, 1.0f, -20.0f};
  std::vector<float> in(frames, 0.3f);
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  const float* inputs[kDCChannelCount] = {in.data(), in.data()};
  float* outputs[kDCChannelCount] = {left.data(), right.data()};
  DCCore core;
  for (auto _ : state) {
    core.PreRender(p, 48000.0);
    core.ProcessSlice(inputs, outputs, frames);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_DCRender)->ArgName("frames")->Arg(64)->Arg(512);

}  // namespace
