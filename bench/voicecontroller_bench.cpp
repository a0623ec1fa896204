// Render cost of the Voice Controller at 48 kHz: the core's slice (pitch lane, trigger, three
// envelopes, the 6 x 8 mix and smoothing) by portamento and hardware mode, and the whole module
// through the in-process host with notes cutting each block. Items are frames.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "modules/module_list.h"
#include "modules/shared/calibration_table.h"
#include "modules/voicecontroller/voice_core.h"
#include "modules/voicecontroller/voicecontroller_module.h"

namespace {

using namespace QvrlMirelockVoiceController;

constexpr float kSampleRate = 48000.0f;

// Each run is a (frames, portamento mode, hardware mode) triple taken from the registrations
// below. The settings start from every row's table default, and then a few values are overridden,
// so only the listed modes differ from the defaults.
void BM_VoiceCore(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  std::array<float, kVoiceParameterCount> values;
  for (uint32_t i = 0; i < kVoiceParameterCount; ++i) {
    values[i] = VoiceControllerTable().Data()[i].default_value;
  }
  values[kParamPortamentoMode] = static_cast<float>(state.range(1));
  values[kParamHardwareMode] = static_cast<float>(state.range(2));
  values[kParamFirstOutputSmoothing + 2] = 2.0f;
  values[kParamFirstOutputSmoothing + 3] = -2.0f;
  values[kParamPitchLFODepth] = 20.0f;
  modules::CalibrationTable table;
  // The calibration is built once, outside the timed loop, and is then handed to every
  // PrepareSlice call.
  modules::BuildDefaultCalibration(modules::DefaultCalibration::kPellow, table);
  VoiceCore core;
  // The output buffers below are sized to this same frame count, and each block renders exactly
  // that many frames.
  core.SetMaxFrames(frames);
  core.SetSettings(VoiceSettingsFromValues(values.data(), kSampleRate));
  std::array<std::vector<float>, kOutputCount> out;
  std::array<float*, kOutputCount> outputs;
  for (uint32_t n = 0; n < kOutputCount; ++n) {
    out[n].resize(frames);
    outputs[n] = out[n].data();
  }
  uint32_t block = 0;
  for (auto _ : state) {
    // `block` is incremented before the modulo reads it. The test that fires at 0 picks note 48 +
    // 1 = 49, the one at 8 picks 48 + 9 = 57, then 65, and then the cycle returns to 49. A new
    // note therefore starts every eighth block.
    if (block++ % 8 == 0) core.NoteOn(static_cast<uint8_t>(48 + block % 24), 0.8f);
    // The slice is prepared for each block before Render, as it would be in the module.
    core.PrepareSlice(frames, table);
    core.Render(outputs.data(), frames);
    // These two calls keep the rendered samples observable, so the work is not optimised away.
    benchmark::DoNotOptimize(outputs[0]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

// The six 512-frame cases each change a single mode against the Off/None baseline. The last case
// repeats auto portamento at a 64-frame block.
BENCHMARK(BM_VoiceCore)
    ->ArgNames({"frames", "portamento", "hardware"})
    ->Args({512, kPortamentoOff, kHardwareNone})
    ->Args({512, kPortamentoAuto, kHardwareNone})
    ->Args({512, kPortamentoCTAuto, kHardwareNone})
    ->Args({512, kPortamentoOff, kHardwareKavlan})
    ->Args({512, kPortamentoOff, kHardwarePellow})
    ->Args({512, kPortamentoOff, kHardwareDurnet})
    ->Args({64, kPortamentoAuto, kHardwareNone});

// Only the table row whose moduleID is "voicecontroller" is described, so Effects().at(0) is that
// module. If no row matches, at(0) throws.
void BM_VoiceModule(benchmark::State& state) {
  const int32_t frames = static_cast<int32_t>(state.range(0));
  host::HostCollection collection;
  for (const ModuleDescription& row : ModuleTable()) {
    if (std::string_view(row.moduleID) == "voicecontroller") DescribeModule(collection, row);
  }
  host::HostInstance instance(collection.Effects().at(0), kSampleRate, frames);
  instance.SetParameter("Portamento Mode", kPortamentoAuto);
  instance.SetParameter("Output 3 Smoothing", 1.0);
  // The single input buffer stays at zero throughout. The notes are the only thing that drives the
  // module.
  std::vector<float> in(static_cast<size_t>(frames));
  std::array<std::vector<float>, kOutputCount> out;
  std::array<float*, kOutputCount> outputs;
  for (uint32_t n = 0; n < kOutputCount; ++n) {
    out[n].resize(static_cast<size_t>(frames));
    outputs[n] = out[n].data();
  }
  float* inputs[] = {in.data()};
  // The same two packets are passed on every block. For 512 frames, the note-on is at frame 128
  // and the note-off at frame 256, so every block cuts a note on and then off.
  hostapi::MidiPacket notes[2];
  notes[0].timestamp = static_cast<uint32_t>(frames / 4);
  notes[0].length = 3;
  notes[0].data[0] = 0x90;
  notes[0].data[1] = 60;
  notes[0].data[2] = 100;
  notes[1] = notes[0];
  notes[1].timestamp = static_cast<uint32_t>(frames / 2);
  notes[1].data[0] = 0x80;
  for (auto _ : state) {
    instance.RenderBlock(inputs, outputs.data(), frames, notes);
    benchmark::DoNotOptimize(outputs[0]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(BM_VoiceModule)->ArgName("frames")->Arg(64)->Arg(512);

}  // namespace
