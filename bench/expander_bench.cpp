// Cost of the expander encoding per frame (one sample on each output): a controller frame with
// CV bytes, gate inputs, eight serial MIDI streams and thru, and the word conversions alone.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "modules/expander/controller_frame.h"
#include "modules/expander/serial_midi.h"

namespace {

void BM_ExpanderControllerFrames(benchmark::State& state) {
  const auto frames = static_cast<uint32_t>(state.range(0));
  auto streams = std::make_unique<expander::MidiSerialStreams>();
  std::vector<float> cv(frames, 0.4f);
  std::vector<float> gate(frames, 1.0f);
  std::vector<float> thru(frames, expander::WordToSample(0x000500, expander::kFullScaleCatA));
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  expander::ControllerSlice slice;
  slice.baseBytes = {1, 2, 3, 4, 5, 0};
  slice.cvInputCount = 5;
  for (auto& input : slice.cvInputs) input = expander::UnipolarCvInput(cv.data());
  for (int k = 0; k < expander::kControllerGateInputs; ++k) {
    slice.gateInputs[static_cast<size_t>(k)] = gate.data();
    slice.gateSettings[static_cast<size_t>(k)] = 1 + 3 * k;
  }
  slice.streams = streams.get();
  slice.streamCount = expander::MidiSerialStreams::kStreamCount;
  slice.firstStreamBit = 24;
  slice.timing = expander::SerialTimingFor(slice.layout, expander::SampleRateCode(48000));
  slice.thru = {thru.data(), thru.data()};
  for (auto _ : state) {
    // Keep every line busy: a note on each stream per block.
    streams->Broadcast3Bytes(7, 0x90, 60, 100);
    benchmark::DoNotOptimize(
        expander::EncodeControllerFrames(slice, left.data(), right.data(), frames));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}
BENCHMARK(BM_ExpanderControllerFrames)->ArgName("frames")->Arg(64)->Arg(512);

void BM_ExpanderWordRoundTrip(benchmark::State& state) {
  std::vector<float> samples(4096);
  uint32_t word = 0;
  for (auto _ : state) {
    for (float& s : samples) s = expander::WordToSample(word++ * 2654435761u, 8388480.0f);
    uint32_t sum = 0;
    for (float s : samples) sum += expander::SampleToWord(s, 8388480.0f);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ExpanderWordRoundTrip);

}  // namespace
