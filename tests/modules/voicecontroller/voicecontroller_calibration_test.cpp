// Auto-calibration with the loop closed: a simulated oscillator follows the Voice Controller's
// pitch output through a law that is not ideal, a few blocks late, and its audio comes back on
// the module's input.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "modules/voicecontroller/voice_calibration.h"
#include "voice_host.h"

namespace {

using voicetest::VoiceHost;

constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

double NoteOf(double hz) {
  return 12.0 * std::log2(hz / 440.0) + 69.0;
}

// The oscillator: its frequency follows the control value `latency` frames late.
class Oscillator {
 public:
  Oscillator(std::function<double(double)> law, size_t latency)
      : law_(std::move(law)), delay_(latency, 0.0f) {}

  void Generate(float* out, size_t frames) {
    for (size_t i = 0; i < frames; ++i) {
      const double v = delay_[i];
      phase_ += law_(v) / kRate;
      phase_ -= std::floor(phase_);
      out[i] = static_cast<float>(std::sin(2.0 * kPi * phase_));
    }
  }
  // The control values of the block just rendered.
  void Follow(const float* control, size_t frames) {
    delay_.erase(delay_.begin(), delay_.begin() + static_cast<std::ptrdiff_t>(frames));
    delay_.insert(delay_.end(), control, control + frames);
  }
  double Frequency(double v) const { return law_(v); }

 private:
  std::function<double(double)> law_;
  std::deque<float> delay_;
  double phase_ = 0.0;
};

struct LawCase {
  const char* name;
  uint32_t action;
  std::function<double(double)> law;
  int32_t block;
  size_t latencyBlocks;
};

TEST(VoiceCalibrationTest, ClosedLoopCalibrationPlaysEveryNoteInTune) {
  const LawCase cases[] = {
      {"V/oct", kPropertyCalibrateVoltsPerOctave,
       [](double v) { return 65.4 * std::exp2(5.1 * v + 0.02 * v * v); }, 1024, 3},
      {"V/oct small blocks", kPropertyCalibrateVoltsPerOctave,
       [](double v) { return 65.4 * std::exp2(5.1 * v + 0.02 * v * v); }, 100, 1},
      {"Hz/V", kPropertyCalibrateHzPerVolt,
       [](double v) { return 30.0 + 1200.0 * (v + 1.0) + 8.0 * v * v; }, 1024, 2},
  };
  for (const LawCase& c : cases) {
    SCOPED_TRACE(c.name);
    VoiceHost host(kRate, 1024);
    Oscillator osc(c.law, static_cast<size_t>(c.block) * c.latencyBlocks);
    host.Action(c.action);
    std::vector<float> input(static_cast<size_t>(c.block));
    const std::vector<hostapi::MidiPacket> none;
    bool started = false;
    int64_t rendered = 0;
    for (; rendered < static_cast<int64_t>(kRate) * 30; rendered += c.block) {
      osc.Generate(input.data(), input.size());
      host.Render(c.block, none, input.data());
      osc.Follow(host.Output(0).data(), input.size());
      const auto state = host.Module().State();
      if (state == QvrlMirelockVoiceController::kRunCalibrating) started = true;
      if (started && state == QvrlMirelockVoiceController::kRunNormal) break;
    }
    ASSERT_TRUE(started);
    ASSERT_EQ(host.Module().State(), QvrlMirelockVoiceController::kRunNormal);
    const modules::CalibrationTable& table = host.Module().Calibration().Copy();
    for (int note = 36; note <= 96; ++note) {
      ASSERT_TRUE(table.valid[static_cast<size_t>(note)]) << note;
      const double played = NoteOf(osc.Frequency(table.ValueAt(static_cast<float>(note))));
      EXPECT_NEAR(played, note, 0.02) << note;
    }
    // The table's own flags mark measured notes only; octave copies fill above them.
    EXPECT_FALSE(table.valid[120]);
    EXPECT_EQ(table.points[120].value, table.points[96].value);

    // A note through MIDI plays the calibrated value.
    const std::vector<hostapi::MidiPacket> note = {voicetest::NoteOn(0, 60)};
    host.Render(64, note, input.data());
    EXPECT_EQ(host.Output(0)[10], table.ValueAt(60.0f));

    // The name arrives off the audio thread.
    std::string name;
    for (int tries = 0; tries < 3000 && name != "<>"; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      name = host.Module().Calibration().Copy().name.Get();
    }
    EXPECT_EQ(name, "<>");
    uint64_t time = 0;
    ASSERT_EQ(host.Module().GetProperty(kPropertyCalibrationTime, 0, 0, &time, sizeof time), 0);
    EXPECT_GT(time, 0u);
  }
}

TEST(VoiceCalibrationTest, DetectorMeasuresPeriodsAcrossRuns) {
  QvrlMirelockVoiceController::PitchDetector detector;
  detector.Reset();
  std::vector<float> wave(4800);
  for (size_t i = 0; i < wave.size(); ++i) {
    wave[i] =
        static_cast<float>(std::sin(2.0 * kPi * 440.0 * static_cast<double>(i) / kRate + 0.3));
  }
  // Cut into uneven runs, an empty one among them.
  size_t at = 0;
  for (const size_t run : {7u, 0u, 100u, 1u, 33u}) {
    detector.Process(wave.data() + at, static_cast<uint32_t>(run));
    at += run;
  }
  detector.Process(wave.data() + at, static_cast<uint32_t>(wave.size() - at));
  ASSERT_EQ(detector.PeriodCount(), 5u);
  EXPECT_NEAR(NoteOf(detector.MedianFrequency(kRate)), 69.0, 0.01);
}

// A silent input leaves every level without a point: the run still ends, nothing is valid.
TEST(VoiceCalibrationTest, SilenceEndsTheRunWithAnEmptyTable) {
  VoiceHost host(kRate, 1024);
  host.Action(kPropertyCalibrateVoltsPerOctave);
  for (int b = 0; b < 2000 && (b < 2 || host.Module().State() != 0); ++b) host.Render(1024, {});
  EXPECT_EQ(host.Module().State(), QvrlMirelockVoiceController::kRunNormal);
  for (uint8_t v : host.Module().Calibration().Copy().valid) EXPECT_EQ(v, 0);
}

}  // namespace
