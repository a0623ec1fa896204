// The LFO through the whole render road (host record, MIDI intake, slicing, the module), per
// sample at 48 kHz.
#include <benchmark/benchmark.h>

#include "bench/lfo_bench_render.h"
#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "modules/module_list.h"

namespace {

void BM_LfoModuleRender(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  host::HostCollection collection;
  GetEffectDescriptions(&collection);
  host::HostInstance lfo(*collection.FindEffect("com.quorvel.mirelock.lfo"), 48000, frames);
  benchlfo::ApplySettings(lfo);
  benchlfo::RenderBlocks(state, lfo, frames);
}
BENCHMARK(BM_LfoModuleRender)->Arg(64)->Arg(512);

}  // namespace
