// The cost of a frame through the LV2 adapter (lilv, the bundle's plug-ins) next to the reference
// host's instance code on the same plug-in file: the LFO with the settings of its module
// benchmark, per sample at 48 kHz.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/host_collection.h"
#include "host/host_instance.h"
#include "host/plugin_library.h"
#include "support/lilv_host.h"

namespace {

const std::string kBundle = MIRELOCK_LV2_BUNDLE;

void BM_Lv2LfoRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  lilvhost::World world(kBundle);
  lilvhost::Instance lfo(world, lilvhost::PluginURI("lfo"), 48000, static_cast<int32_t>(frames));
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
BENCHMARK(BM_HostLfoRenderSameFile)->Arg(64)->Arg(512);

}  // namespace
