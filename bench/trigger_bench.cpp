// Render cost of the Trigger at 48 kHz: the DSP core per output mode, with CV triggering on an
// input that crosses its threshold often, and the whole module through the in-process host with a
// note per block (the render road, the splitter and the per-slice parameter reads). Items are
// frames.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "modules/module_list.h"
#include "modules/trigger/trigger_core.h"
#include "modules/trigger/trigger_module.h"

namespace {

using namespace QvrlMirelockTrigger;

// Used both as the core's sample rate and as the host instance's rate.
constexpr float kSampleRate = 48000.0f;

void BM_TriggerCore(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  // range(2) switches CV triggering on; range(1) is the output mode.
  const bool cv = state.range(2) != 0;
  TriggerSettings s;
  s.outputMode = static_cast<uint32_t>(state.range(1));
  s.maxVoltage = 1.0f;
  s.triggerSamples = 96;
  s.cvTriggerEnabled = cv;
  s.smoothing.slew = 0.01f;
  modules::EnvelopeParameters envelope;
  std::vector<float> in(frames);
  // A square wave of ±0.5 that flips every 32 samples: samples 0–31 are 0.5 and samples 32–63 are
  // -0.5. A 512-frame block holds 16 half-periods.
  for (uint32_t i = 0; i < frames; ++i) in[i] = (i / 32) % 2 == 0 ? 0.5f : -0.5f;
  std::vector<float> out(frames);
  TriggerCore core;
  core.SetSettings(s);
  uint32_t block = 0;
  for (auto _ : state) {
    // Because of short-circuiting, block only counts up when CV is off. In that case notes start
    // on blocks 0, 8, 16 and so on, which is one every 4096 frames at 512. With CV on, the input
    // alone triggers.
    if (!cv && block++ % 8 == 0) core.NoteOn(0.8f, s.triggerSamples, envelope, kSampleRate);
    // Called before Process in every block, with the envelope's sustain level.
    core.UpdateSlice(envelope.sustain);
    core.Process(in.data(), out.data(), frames, envelope, kSampleRate);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(BM_TriggerCore)
    ->ArgNames({"frames", "mode", "cv"})
    ->Args({512, kOutputGate, 0})
    ->Args({512, kOutputTrigger, 0})
    ->Args({512, kOutputEnvelope, 0})
    ->Args({512, kOutputVelocity, 0})
    ->Args({512, kOutputEnvelope, 1})
    ->Args({64, kOutputEnvelope, 0});

void BM_TriggerModule(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  host::HostCollection collection;
  for (const ModuleDescription& row : ModuleTable()) {
    // Keeps only the "trigger" row, and that effect is the one at(0) takes.
    if (std::string_view(row.moduleID) == "trigger") DescribeModule(collection, row);
  }
  host::HostInstance instance(collection.Effects().at(0), kSampleRate, frames);
  instance.SetParameter("Output Mode", kOutputEnvelope);
  instance.SetParameter("Smoothing", 1.0);
  std::vector<float> in(static_cast<size_t>(frames));
  std::vector<float> out(static_cast<size_t>(frames));
  float* inputs[] = {in.data()};
  float* outputs[] = {out.data()};
  // A note-on for note 60 at velocity 100 at a quarter of the block, and its note-off at half the
  // block. With 64 frames they land at 16 and 32.
  hostapi::MidiPacket notes[2];
  notes[0].timestamp = static_cast<uint32_t>(frames / 4);
  notes[0].length = 3;
  notes[0].data[0] = 0x90;
  notes[0].data[1] = 60;
  notes[0].data[2] = 100;
  // The copy keeps the length and the note bytes, so only the timestamp and the status byte
  // differ.
  notes[1] = notes[0];
  notes[1].timestamp = static_cast<uint32_t>(frames / 2);
  notes[1].data[0] = 0x80;
  for (auto _ : state) {
    // Both notes are sent in every block, so every iteration runs the host's render path with its
    // splitter and per-slice parameter reads.
    instance.RenderBlock(inputs, outputs, frames, notes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(BM_TriggerModule)->ArgName("frames")->Arg(64)->Arg(512);

}  // namespace
