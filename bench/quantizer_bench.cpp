// Render cost of the Quantizer's core: L in equal steps with slew, R calibrated (128 values,
// restricted to a major scale) with lag. Items are frames.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "modules/quantizer/quantizer_core.h"

namespace {

using namespace QvrlMirelockQuantizer;

// Side 0 is L and side 1 is R; the header's slew on L and lag on R go with the positive and
// negative smoothingMs set below, and R alone gets mode 1.
void BM_QuantizerRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  std::array<QuantizerSideParameters, kQuantizerSides> p;
  p[0].enabled = true;
  p[0].smoothingMs = 2.0f;
  p[1].enabled = true;
  p[1].mode = 1.0f;
  // The second argument switches R's scale restriction: 0 leaves R unrestricted, 1 turns it on.
  p[1].scaleEnabled = state.range(1) != 0;
  p[1].key = 2.0f;
  p[1].smoothingMs = -2.0f;
  const modules::QuantizerCalibration calibration =
      modules::DefaultQuantizerCalibration(modules::DefaultCalibration::kPellow);
  const uint16_t major = 0xAB5;
  std::vector<float> in(frames);
  // A rising ramp from -1 toward 1. With 64 frames the last sample is -1 + 2 * 63 / 64 = 0.96875.
  for (uint32_t i = 0; i < frames; ++i) in[i] = -1.0f + 2.0f * static_cast<float>(i) / frames;
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  const float* inputs[kQuantizerSides] = {in.data(), in.data()};
  float* outputs[kQuantizerSides] = {left.data(), right.data()};
  QuantizerCore core;
  core.Reset();
  for (auto _ : state) {
    // PreRender runs inside the loop, so its per-block cost is measured too. The scale is passed
    // as a one-element span over the local word.
    core.PreRender(p, calibration, {&major, 1}, 48000.0);
    core.ProcessSlice(inputs, outputs, frames);
    // DoNotOptimize on both buffers and the ClobberMemory after them keep the core's writes from
    // being dropped.
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_QuantizerRender)->ArgNames({"frames", "scale"})->Args({64, 0})->Args({512, 1});

}  // namespace
