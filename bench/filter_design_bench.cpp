// Cost of the low-pass filters: designing a block (done at reset or when a corner changes) and the
// per-sample steps, the combiners' fifth order and the CV Input's tenth. Items are samples.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modules/shared/filter_design.h"

namespace {

// Each iteration redoes the full design and normalisation with unchanged arguments, so the time is
// per design; no items are set, unlike the step benchmarks below.
void BM_DesignLowpass(benchmark::State& state) {
  const int order = static_cast<int>(state.range(0));
  // The arrays hold kMaxLowpassOrder + 1 and kMaxLowpassOrder entries, so the order argument must
  // not exceed kMaxLowpassOrder.
  float x[modules::kMaxLowpassOrder + 1];
  float y[modules::kMaxLowpassOrder];
  float gain = 0.0f;
  for (auto _ : state) {
    modules::IIRDesign::DesignLowpass(order, -1.0f, 0.1f, x, y, &gain);
    modules::NormaliseFilterCoefficients(order, x, &gain);
    // Keeping the coefficient array observable stops the compiler from dropping the design as
    // unused work.
    benchmark::DoNotOptimize(x);
  }
}
BENCHMARK(BM_DesignLowpass)->ArgName("order")->Arg(5)->Arg(10);

void BM_CombinerFilterStep(benchmark::State& state) {
  const auto frames = static_cast<size_t>(state.range(0));
  modules::CombinerCoefficients block;
  // The block is designed and normalised once, outside the timed loop, so only the per-sample step
  // is measured.
  modules::IIRDesign::DesignLowpass(-1.0f, 1.0f / 24.0f, block);
  modules::NormaliseFilterCoefficients(block);
  modules::LowpassState channel;
  // The state points at the block, so the block must outlive it; it is declared first, so it is
  // destroyed after the state.
  channel.Attach(&block);
  std::vector<float> in(frames, 0.5f);
  std::vector<float> out(frames);
  for (auto _ : state) {
    // The filter state carries over between iterations, so after the first blocks the constant 0.5
    // input leaves the filter settled.
    for (size_t i = 0; i < frames; ++i) out[i] = modules::CombinerFilterStep(channel, in[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_CombinerFilterStep)->ArgName("frames")->Arg(512);

void BM_TenthOrderStep(benchmark::State& state) {
  const auto frames = static_cast<size_t>(state.range(0));
  modules::LowpassCoefficients<10> block;
  modules::IIRDesign::DesignLowpass(0.0f, 0.117f, block);
  modules::NormaliseFilterCoefficients(block);
  // The history is made once and never reset, so it also carries over between iterations.
  modules::LowpassHistory<10> history;
  std::vector<float> in(frames, 0.5f);
  std::vector<float> out(frames);
  for (auto _ : state) {
    for (size_t i = 0; i < frames; ++i) out[i] = modules::LowpassStep(block, history, in[i]);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_TenthOrderStep)->ArgName("frames")->Arg(512);

}  // namespace
