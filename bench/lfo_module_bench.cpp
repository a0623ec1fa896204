// The LFO through the whole render road (host record, MIDI intake, slicing, the module), per
// sample at 48 kHz.
#include <benchmark/benchmark.h>

#include <vector>

#include "modules/module_list.h"
#include "host/host_collection.h"
#include "host/host_instance.h"

namespace {

void BM_LfoModuleRender(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  host::HostCollection collection;
  GetEffectDescriptions(&collection);
  host::HostInstance lfo(*collection.FindEffect("com.quorvel.mirelock.lfo"), 48000, frames);
  for (const char* wave : {"Sine L", "Triangle R", "Saw L", "Noise R"}) lfo.SetParameter(wave, 0.5);
  lfo.SetParameter("Sync L", 1);
  lfo.SetParameter("Swing L", 60);
  lfo.SetParameter("Smoothing R", 2);
  std::vector<std::vector<float>> in(2, std::vector<float>(frames, 0.0f));
  std::vector<std::vector<float>> out(2, std::vector<float>(frames));
  float* inputs[2] = {in[0].data(), in[1].data()};
  float* outputs[2] = {out[0].data(), out[1].data()};
  for (auto _ : state) {
    lfo.RenderBlock(inputs, outputs, frames, {});
    benchmark::DoNotOptimize(out[0].data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_LfoModuleRender)->Arg(64)->Arg(512);

}  // namespace
