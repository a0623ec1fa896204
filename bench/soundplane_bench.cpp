// Render cost of the Soundplane module's core: six outputs of a held touch through a calibration,
// half of them slewed or lagged. Items are frames.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "modules/soundplane/soundplane_core.h"

namespace {

using namespace QvrlMirelockSoundplane;

void BM_SoundplaneRender(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  SoundplaneSettings settings;
  settings.voice = 1;
  for (uint32_t k = 0; k < kSoundplaneOutputs; ++k) {
    for (uint32_t w = 0; w < kWeightCount; ++w) settings.weights[k][w] = 0.1f * (w + 1);
  }
  settings.smoothingMs = {2.0f, -2.0f, 0.0f, 5.0f, -5.0f, 0.0f};
  modules::CalibrationTable calibration;
  modules::BuildDefaultCalibration(modules::DefaultCalibration::kPellow, calibration);
  std::array<std::vector<float>, kSoundplaneOutputs> channels;
  std::array<float*, kSoundplaneOutputs> outputs;
  for (uint32_t k = 0; k < kSoundplaneOutputs; ++k) {
    channels[k].resize(frames);
    outputs[k] = channels[k].data();
  }
  SoundplaneCore core;
  core.SetSettings(settings, 48000.0);
  TouchSnapshot touch{true, 0.3f, 0.6f, 0.2f, 64.5f};
  for (auto _ : state) {
    touch.x = -touch.x;  // a moving touch keeps the smoothing busy
    core.PreRender(touch, calibration);
    core.ProcessSlice(touch, outputs.data(), frames);
    benchmark::DoNotOptimize(outputs.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_SoundplaneRender)->ArgName("frames")->Arg(64)->Arg(512);

}  // namespace
