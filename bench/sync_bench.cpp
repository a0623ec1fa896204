// Render cost of the Sync at 48 kHz: the DSP core per output mode (levels, FSK tone, Kavlan words
// with the tone on a gate) at 24 clocks per quarter with swing, and the whole module through the
// in-process host. Items are frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "modules/module_list.h"
#include "modules/sync/sync_core.h"
#include "modules/sync/sync_module.h"

namespace {

using namespace QvrlMirelockSync;

constexpr double kSampleRate = 48000.0;

// Chosen by range(1). kLevels leaves fsk off and the hardware mode at its default.
enum BenchMode : int64_t { kLevels = 0, kTone = 1, kWords = 2 };

void BM_SyncCore(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  SyncSettings s;
  s.dinSyncType = 1;
  s.clockOutput = 1;
  s.runOutput = 2;
  s.swingActive = true;
  s.swingAmount = 0.6;
  s.swingPeriod = 12.0;
  s.triggerSamples = 96;
  // kTone only turns on fsk. kWords also switches to the Kavlan hardware mode and its own
  // clockOutput value.
  if (state.range(1) == kTone) s.fsk = true;
  if (state.range(1) == kWords) {
    s.hardwareMode = kHardwareKavlan;
    s.fsk = true;
    s.clockOutput = 17;
  }
  std::vector<float> in(frames, 0.1f);
  std::vector<float> outL(frames);
  std::vector<float> outR(frames);
  SyncCore core;
  core.SetSampleRate(kSampleRate);
  core.SetSettings(s);
  SyncTransport t;
  t.tempo = 120.0;
  // Only position moves between blocks. The tempo stays at 120.
  for (auto _ : state) {
    core.PreRender(t);
    // Both inputs read the same buffer of 0.1.
    const float* inputs[] = {in.data(), in.data()};
    float* outputs[] = {outL.data(), outR.data()};
    core.ProcessSlice(inputs, outputs, frames);
    // Advances in quarters, as if playback ran on without a break. At 512 frames: 512 * 120 / (60
    // * 48000) ≈ 0.0213 quarters per block.
    t.position += frames * t.tempo / (60.0 * kSampleRate);
    // Only outL is passed to DoNotOptimize. ClobberMemory makes every pending write count, outR's
    // included.
    benchmark::DoNotOptimize(outL.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(BM_SyncCore)
    ->ArgNames({"frames", "mode"})
    ->Args({512, kLevels})
    ->Args({512, kTone})
    ->Args({512, kWords})
    ->Args({64, kLevels});

void BM_SyncModule(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  host::HostCollection collection;
  // Describes only the "sync" row into the fresh collection, and that effect is the one at(0)
  // takes below.
  for (const ModuleDescription& row : ModuleTable()) {
    if (std::string_view(row.moduleID) != "sync") continue;
    DescribeModule(collection, row);
  }
  // The block size given here matches the frames rendered per RenderBlock call.
  host::HostInstance instance(collection.Effects().at(0), kSampleRate, frames);
  instance.SetParameter("DINsync Type", 1);
  instance.SetParameter("Swing", 60);
  instance.SetParameter("Enable FSK", 1);
  std::vector<float> in(static_cast<size_t>(frames));
  std::vector<float> outL(static_cast<size_t>(frames));
  std::vector<float> outR(static_cast<size_t>(frames));
  float* inputs[] = {in.data(), in.data()};
  float* outputs[] = {outL.data(), outR.data()};
  for (auto _ : state) {
    // The event list is empty, so this measures the host's render path with no MIDI splitting.
    instance.RenderBlock(inputs, outputs, frames, {});
    benchmark::DoNotOptimize(outL.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(BM_SyncModule)->ArgName("frames")->Arg(64)->Arg(512);

}  // namespace
