// Render cost of the five-segment envelope at 48 kHz, per block size and segment type: a note
// that keeps retriggering so that the attack segments run (not the sustain hold). Items are
// frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modules/envelope/envelope.h"

namespace {

constexpr float kSampleRate = 48000.0f;

void BM_EnvelopeRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  modules::EnvelopeParameters p;
  p.types.fill(static_cast<float>(state.range(1)));
  p.times = {0.05f, 0.2f, 0.3f, 0.2f, 0.1f};
  p.levelA1 = 0.6f;
  std::vector<float> out(frames);
  modules::Envelope envelope;
  envelope.Start(p, 0.8f, kSampleRate);
  for (auto _ : state) {
    if (envelope.Stage() <= modules::kStageSustain) envelope.Start(p, 0.8f, kSampleRate);
    envelope.UpdateSlice(p.sustain);
    envelope.Render(out.data(), frames);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(BM_EnvelopeRender)
    ->ArgNames({"frames", "exponential"})
    ->Args({64, 0})
    ->Args({64, 1})
    ->Args({512, 0})
    ->Args({512, 1});

// Attack and release set-up: the logarithm and exponentials of the exponential segments.
void BM_EnvelopeNoteOnOff(benchmark::State& state) {
  modules::EnvelopeParameters p;
  p.types.fill(static_cast<float>(state.range(0)));
  modules::Envelope envelope;
  for (auto _ : state) {
    envelope.Start(p, 0.8f, kSampleRate);
    envelope.Release(p, kSampleRate);
    benchmark::DoNotOptimize(&envelope);
  }
}

BENCHMARK(BM_EnvelopeNoteOnOff)->ArgName("exponential")->Arg(0)->Arg(1);

}  // namespace
