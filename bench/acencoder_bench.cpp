// Render cost of the AC Encoder's DSP core: both channels encoding, per block size. Items are
// frames: one sample on each output.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modules/acencoder/acencoder_core.h"

namespace {

using namespace QvrlMirelockACEncoder;

void BM_ACEncoderRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  ACEncoderParameters p;
  p.channel[0] = {true, kPolarityBipolar, 0.1f, 0.9f};
  p.channel[1] = {true, kPolarityUnipolar, 0.2f, 0.6f};
  std::vector<float> in(frames, 0.3f);
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  const float* inputs[kACEncoderChannelCount] = {in.data(), in.data()};
  float* outputs[kACEncoderChannelCount] = {left.data(), right.data()};
  ACEncoderCore core;
  for (auto _ : state) {
    core.PreRender(p);
    core.ProcessSlice(inputs, outputs, frames);
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_ACEncoderRender)->ArgName("frames")->Arg(64)->Arg(512);

}  // namespace
