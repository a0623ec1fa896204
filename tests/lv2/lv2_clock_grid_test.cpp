// Clocks through the LV2 adapter on the beat grid of a host of the test's own: it plays a song
// with a locate, a tempo change, a loop back and a stop and start, and writes a time:Position at
// every run and where its transport jumps (mid-run), with the beat rounded to 1/1920 as Ardour
// writes it, or exact. The LFO's "DIN sync (24)" preset, the Step LFO, the Sync clock and the
// controllers' MIDI clock must put every pulse within one sample of the grid of the song, at
// block sizes 64 and 1024.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "modules/expander/word_decoder.h"
#include "support/lilv_host.h"

namespace {

constexpr double kRate = 48000;
constexpr double kTicksPerBeat = 1920;  // Ardour's

// From `frame` on, the host's transport is at `beat` (quarter notes), or carries on from where it
// was (NaN), at `bpm`, playing or stopped.
struct Change {
  int64_t frame;
  double beat;
  double bpm;
  bool playing;
};

constexpr double kCarryOn = std::numeric_limits<double>::quiet_NaN();

// Two bars at 120 BPM (24000 samples a beat); a locate mid-run to bar 9; at its loop end on beat
// 36 a loop back to bar 5; a tempo change on beat 20; a stop; play again from bar 7. Jumps land
// on beats, as a host's markers and loop points do, and between the pulses of a clock.
const std::vector<Change> kSong = {
    {0, 0, 120, true},
    {192777, 32, 120, true},
    {288777, 16, 120, true},
    {384777, kCarryOn, 137, true},
    {460000, kCarryOn, 137, false},
    {490000, 24, 137, true},
};
constexpr int64_t kSongFrames = 600000;

// The song's truth at every frame: the beat, the tempo, whether it plays, and the transport's
// own frame, which runs on while it plays and is new after a locate.
struct Transport {
  double beat = 0;
  double bpm = 120;
  bool playing = false;
  int64_t hostFrame = 0;
  size_t change = 0;  // the index of the change in force
};

Transport At(int64_t frame) {
  Transport t;
  for (size_t i = 0; i < kSong.size() && kSong[i].frame <= frame; ++i) {
    const Change& c = kSong[i];
    const int64_t since = c.frame - (i == 0 ? 0 : kSong[i - 1].frame);
    if (t.playing) {
      t.beat += static_cast<double>(since) * t.bpm / 60.0 / kRate;
      t.hostFrame += since;
    }
    if (!std::isnan(c.beat)) {
      t.beat = c.beat;
      t.hostFrame = std::llround(c.beat * 60.0 / c.bpm * kRate) + 7;
    }
    t.bpm = c.bpm;
    t.playing = c.playing;
    t.change = i;
  }
  const int64_t since = frame - kSong[t.change].frame;
  if (t.playing) {
    t.beat += static_cast<double>(since) * t.bpm / 60.0 / kRate;
    t.hostFrame += since;
  }
  return t;
}

// Every frame at which the song passes a pulse of `perQuarter` while it plays (fractional).
std::vector<double> Grid(double perQuarter) {
  std::vector<double> grid;
  for (size_t i = 0; i < kSong.size(); ++i) {
    const Transport t = At(kSong[i].frame);
    if (!t.playing) continue;
    const auto end = static_cast<double>(i + 1 < kSong.size() ? kSong[i + 1].frame : kSongFrames);
    const double framesPerQuarter = 60.0 / t.bpm * kRate;
    for (double k = std::ceil(t.beat * perQuarter);; ++k) {
      const double at =
          static_cast<double>(kSong[i].frame) + (k / perQuarter - t.beat) * framesPerQuarter;
      if (at >= end) break;
      grid.push_back(at);
    }
  }
  return grid;
}

enum class HostKind { kRoundedWithFrame, kRoundedNoFrame, kExact };

lilvhost::Instance::TimePosition PositionAt(int64_t frame, HostKind kind) {
  const Transport t = At(frame);
  double beat = t.beat;
  if (kind != HostKind::kExact) beat = std::round(beat * kTicksPerBeat) / kTicksPerBeat;
  lilvhost::Instance::TimePosition p;
  if (kind == HostKind::kRoundedWithFrame) p.transportFrame = t.hostFrame;
  p.bar = static_cast<int64_t>(std::floor(beat / 4));
  p.barBeat = static_cast<float>(beat - 4.0 * static_cast<double>(p.bar));
  p.bpm = static_cast<float>(t.bpm);
  p.speed = t.playing ? 1.0f : 0.0f;
  return p;
}

// Runs the song through the instance in blocks of `block`; answers its outputs.
std::vector<std::vector<float>> Play(lilvhost::Instance& lv2, uint32_t block, HostKind kind) {
  lv2.ConnectAudio(block);
  std::vector<lilvhost::Port*> outputs = lv2.AudioPorts(false);
  std::vector<std::vector<float>> result(outputs.size());
  for (int64_t at = 0; at < kSongFrames; at += block) {
    const auto n = static_cast<uint32_t>(std::min<int64_t>(block, kSongFrames - at));
    lv2.AddPosition(0, PositionAt(at, kind));
    for (const Change& c : kSong) {
      if (c.frame > at && c.frame < at + n)
        lv2.AddPosition(c.frame - at, PositionAt(c.frame, kind));
    }
    lv2.Run(n);
    for (size_t c = 0; c < outputs.size(); ++c) {
      result[c].insert(result[c].end(), outputs[c]->buffer.begin(), outputs[c]->buffer.begin() + n);
    }
  }
  return result;
}

std::vector<double> RisingEdges(const std::vector<float>& signal, float level) {
  std::vector<double> edges;
  for (size_t i = 1; i < signal.size(); ++i) {
    if (signal[i - 1] < level && signal[i] >= level) edges.push_back(static_cast<double>(i));
  }
  return edges;
}

// The first byte of each run of MIDI bytes on the gate (a clock may carry Start, or two clocks).
std::vector<double> ClockStarts(const std::vector<std::vector<float>>& out, bool vintor) {
  const decoder::Frames frames = decoder::ReadFrames(out.at(0), out.at(1), decoder::kCatA, vintor);
  const decoder::UartResult uart = decoder::ReadUart(decoder::GateLine(frames, 0), kRate);
  std::vector<double> starts;
  for (size_t i = 0; i < uart.starts.size(); ++i) {
    // A byte lasts 10 bits of 1.536 samples; the next one in a run follows at once.
    if (i == 0 || uart.starts[i] > uart.starts[i - 1] + 20)
      starts.push_back(static_cast<double>(uart.starts[i]));
  }
  return starts;
}

struct Clock {
  std::string module;
  double perQuarter;
  std::vector<std::pair<std::string, float>> ports;  // by symbol, after the preset
  std::string preset;
};

const std::vector<Clock>& Clocks() {
  static const std::vector<Clock> clocks = {
      {"lfo", 24, {}, "DIN sync (24)"},
      // Cycle speed, a triplet 1/32 over two steps: a square of 12 a quarter on the left.
      {"steplfo",
       12,
       {{"speed_mode_l", 0},
        {"beat_divisor_l", 5},
        {"triplet_l", 1},
        {"length_in_steps_l", 2},
        {"step_1_l", 1},
        {"step_2_l", -1}},
       ""},
      {"sync", 24, {{"dinsync_type", 1}}, ""},
      {"kavlancontroller", 24, {{"midi_out_clock", 1}}, ""},
      {"vintorcontroller", 24, {{"midi_out_clock", 1}}, ""},
  };
  return clocks;
}

std::vector<double> Pulses(const Clock& clock, const std::vector<std::vector<float>>& out) {
  if (clock.module == "kavlancontroller" || clock.module == "vintorcontroller")
    return ClockStarts(out, clock.module == "vintorcontroller");
  return RisingEdges(out.at(0), clock.module == "steplfo" ? 0.0f : 0.5f);
}

struct Case {
  HostKind kind;
  uint32_t block;
};

std::string Name(const ::testing::TestParamInfo<Case>& info) {
  const char* kinds[] = {"RoundedWithFrame", "RoundedNoFrame", "Exact"};
  return std::string(kinds[static_cast<int>(info.param.kind)]) + "_" +
         std::to_string(info.param.block);
}

class Lv2ClockGridTest : public ::testing::TestWithParam<Case> {
 protected:
  lilvhost::World world_{MIRELOCK_LV2_BUNDLE};
};

// Every pulse lies within a sample of a grid point while the song plays, and every grid point past
// the first bar after each start or jump has its pulse, so each clock follows the song from where
// it jumped to.
TEST_P(Lv2ClockGridTest, EveryPulseIsOnTheGridOfTheSong) {
  const Case c = GetParam();
  for (const Clock& clock : Clocks()) {
    SCOPED_TRACE(clock.module);
    const std::string uri = lilvhost::PluginURI(clock.module);
    lilvhost::Instance lv2(world_, uri, kRate, static_cast<int32_t>(c.block));
    if (!clock.preset.empty()) {
      bool loaded = false;
      for (const lilvhost::Preset& p : world_.Presets(uri)) {
        if (p.label == clock.preset) {
          lv2.LoadPreset(p.uri);
          loaded = true;
        }
      }
      ASSERT_TRUE(loaded) << clock.preset;
    }
    for (const auto& [symbol, value] : clock.ports) lv2.Set(symbol, value);
    const std::vector<double> pulses = Pulses(clock, Play(lv2, c.block, c.kind));
    const std::vector<double> grid = Grid(clock.perQuarter);

    size_t onGrid = 0;
    std::vector<bool> met(grid.size(), false);
    for (const double p : pulses) {
      const Transport t = At(static_cast<int64_t>(p));
      if (!t.playing) continue;  // a free-running LFO may go on while the song stands
      const auto nearest = std::min_element(grid.begin(), grid.end(), [p](double a, double b) {
        return std::abs(a - p) < std::abs(b - p);
      });
      ASSERT_NE(nearest, grid.end());
      EXPECT_LE(std::abs(*nearest - p), 1.0) << "pulse at " << p << ", grid " << *nearest;
      if (std::abs(*nearest - p) <= 1.0) {
        met[static_cast<size_t>(nearest - grid.begin())] = true;
        ++onGrid;
      }
    }
    EXPECT_GE(onGrid, 150u);
    // Clocks that start at a bar line may wait for the next one after a start.
    for (size_t i = 0; i < grid.size(); ++i) {
      const Transport t = At(static_cast<int64_t>(std::ceil(grid[i])));
      const double since = grid[i] - static_cast<double>(kSong[t.change].frame);
      const double bar = 4 * 60.0 / t.bpm * kRate;
      if (since > bar + 2) {
        EXPECT_TRUE(met[i]) << "no pulse at " << grid[i];
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, Lv2ClockGridTest,
                         ::testing::Values(Case{HostKind::kRoundedWithFrame, 64},
                                           Case{HostKind::kRoundedWithFrame, 1024},
                                           Case{HostKind::kRoundedNoFrame, 64},
                                           Case{HostKind::kRoundedNoFrame, 1024},
                                           Case{HostKind::kExact, 64},
                                           Case{HostKind::kExact, 1024}),
                         Name);

}  // namespace
