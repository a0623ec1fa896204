// The cost of a frame through the LV2 adapter (lilv, the bundle's plug-ins) next to the reference
// host's instance code on the same plug-in file: the LFO with the settings of its module
// benchmark, per sample at 48 kHz.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/lfo_bench_render.h"
#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "host/core/plugin_library.h"
#include "support/lilv_host.h"

namespace {

const std::string kBundle = MIRELOCK_LV2_BUNDLE;

void BM_Lv2LfoRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  lilvhost::World world(kBundle);
  lilvhost::Instance lfo(world, lilvhost::PluginURI("lfo"), 48000, static_cast<int32_t>(frames));
  // The settings of benchlfo::ApplySettings, by port.
  for (const char* wave : {"sine_l", "triangle_r", "saw_l", "noise_r"}) lfo.Set(wave, 0.5f);
  lfo.Set("sync_l", 1);
  lfo.Set("swing_l", 60);
  lfo.Set("smoothing_r", 2);
  lfo.ConnectAudio(frames);
  for (auto _ : state) {
    lilv_instance_run(lfo.Get(), frames);
    benchmark::DoNotOptimize(lfo.AudioPorts(false)[0]->buffer.data());
  }
  state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_Lv2LfoRender)->Arg(64)->Arg(512);

void BM_HostLfoRenderSameFile(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  host::PluginLibrary library(kBundle + "/mirelock.so");
  host::HostCollection collection;
  library.Entry()(&collection);
  host::HostInstance lfo(*collection.FindEffect("com.quorvel.mirelock.lfo"), 48000, frames);
  host::TransportState none;
  none.present = false;
  lfo.SetTransport(none);  // as the LV2 plug-in before the host tells a position
  benchlfo::ApplySettings(lfo);
  benchlfo::RenderBlocks(state, lfo, frames);
}
BENCHMARK(BM_HostLfoRenderSameFile)->Arg(64)->Arg(512);

}  // namespace
