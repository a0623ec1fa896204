// Render cost of the Function module's DSP core per curve, both channels on the same curve. Items
// are frames: one sample on each output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modules/function/function_core.h"

namespace {

using namespace QvrlMirelockFunction;

// The loop times PreRender and ProcessSlice together, so per-block parameter handling is counted
// along with the per-sample work.
void BM_FunctionRender(benchmark::State& state) {
  const auto curve = static_cast<uint32_t>(state.range(0));
  const auto frames = static_cast<uint32_t>(state.range(1));
  FunctionParameters p;
  p.channel[0] = {true, curve, 1.5f, 0.25f, 0.5f, -0.1f};
  // The second channel's values differ from the first's, so the two outputs are computed
  // separately rather than repeated.
  p.channel[1] = {true, curve, -1.0f, 0.5f, 1.0f, 0.0f};
  std::vector<float> in(frames);
  // The input is a ramp i / frames, from 0 up to just below 1; with 512 frames it runs 0, 1/512,
  // ..., 511/512, and both channels read it.
  for (uint32_t i = 0; i < frames; ++i) in[i] = static_cast<float>(i) / frames;
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  const float* inputs[kFunctionChannelCount] = {in.data(), in.data()};
  float* outputs[kFunctionChannelCount] = {left.data(), right.data()};
  FunctionCore core;
  for (auto _ : state) {
    core.PreRender(p);
    core.ProcessSlice(inputs, outputs, frames);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  // The iteration count is widened to 64 bits before it is multiplied by frames, so the product
  // does not overflow.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_FunctionRender)
    ->ArgNames({"curve", "frames"})
    ->Args({kCurveLinear, 512})
    ->Args({kCurveLogarithm, 512})
    ->Args({kCurveExponential, 512})
    ->Args({kCurveAbsolute, 512});

}  // namespace
