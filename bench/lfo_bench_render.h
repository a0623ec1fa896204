// The LFO settings and block loop of the module benchmarks, shared by the in-process and the
// plug-in file's instance so that their costs compare.
#pragma once

#include <benchmark/benchmark.h>

#include <vector>

#include "host/core/host_instance.h"

namespace benchlfo {

// Four waves, tempo sync, swing and smoothing: most of the LFO's per-sample work.
inline void ApplySettings(host::HostInstance& lfo) {
  for (const char* wave : {"Sine L", "Triangle R", "Saw L", "Noise R"}) lfo.SetParameter(wave, 0.5);
  lfo.SetParameter("Sync L", 1);
  lfo.SetParameter("Swing L", 60);
  lfo.SetParameter("Smoothing R", 2);
}

inline void RenderBlocks(benchmark::State& state, host::HostInstance& lfo, int32_t frames) {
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

}  // namespace benchlfo
