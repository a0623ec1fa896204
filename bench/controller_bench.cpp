// Render cost of the Kavlan and Vintor controllers at 48 kHz through the in-process host (the
// render road, the controller's own slicing, per-slice parameter reads and the per-sample frame):
// idle, with notes and voices on several serial streams, and with the MIDI clock swung. Items
// are frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string_view>
#include <vector>

#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "modules/module_list.h"

namespace {

constexpr float kSampleRate = 48000.0f;

// state.range(0): frames; range(1): 0 Kavlan, 1 Vintor; range(2): 0 idle, 1 notes and voices,
// 2 notes, voices and a swung clock.
void BM_ControllerModule(benchmark::State& state) {
  const auto frames = static_cast<int32_t>(state.range(0));
  const std::string_view id = state.range(1) == 0 ? "kavlancontroller" : "vintorcontroller";
  const int64_t load = state.range(2);
  host::HostCollection collection;
  for (const ModuleDescription& row : ModuleTable()) {
    if (std::string_view(row.moduleID) == id) DescribeModule(collection, row);
  }
  host::HostInstance instance(collection.Effects().at(0), kSampleRate, frames);
  if (load > 0) {
    instance.SetParameter("MIDI Out MIDI Channel", 17);
    instance.SetParameter("MIDI Out Polyphony", 3);
    instance.SetParameter("Gates 1 MIDI Channel", 1);
    instance.SetParameter("Trigger 1/1 Length", 2);
  }
  if (load > 1) {
    instance.SetParameter("MIDI Out Clock", 1);
    instance.SetParameter("MIDI Clock Swing", 60);
  }
  std::vector<std::vector<float>> in(8, std::vector<float>(static_cast<size_t>(frames), 0.0f));
  std::vector<std::vector<float>> out(2, std::vector<float>(static_cast<size_t>(frames)));
  std::vector<float*> inputs;
  std::vector<float*> outputs;
  for (auto& c : in) inputs.push_back(c.data());
  for (auto& c : out) outputs.push_back(c.data());
  std::vector<hostapi::MidiPacket> notes;
  if (load > 0) {
    for (uint8_t k = 0; k < 4; ++k) {
      hostapi::MidiPacket on{
          static_cast<uint32_t>(frames / 8 * k), 3, {0x90, uint8_t(48 + k), 100, 0}, 0};
      hostapi::MidiPacket off = on;
      off.timestamp += static_cast<uint32_t>(frames / 16);
      off.data[0] = 0x80;
      notes.push_back(on);
      notes.push_back(off);
    }
  }
  for (auto _ : state) {
    instance.RenderBlock(inputs.data(), outputs.data(), frames, notes);
    benchmark::DoNotOptimize(out[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(BM_ControllerModule)
    ->ArgNames({"frames", "vintor", "load"})
    ->Args({512, 0, 0})
    ->Args({512, 0, 1})
    ->Args({512, 0, 2})
    ->Args({64, 0, 2})
    ->Args({512, 1, 0})
    ->Args({512, 1, 2});

}  // namespace
