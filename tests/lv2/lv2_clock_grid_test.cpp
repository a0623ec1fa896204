// Clocks through the LV2 adapter on the beat grid of a host of the test's own, which writes a
// time:Position at the start of every run as Ardour does: the transport's frame, the beat rounded
// to the nearest 1/1920 quarter, a tempo or meter change told at the run after it, and in x/8
// meters the tempo in quarters and the beat of the bar in whole eighths and a rest in quarters
// (or, as other hosts do, both in eighths). Its song has tempo
// changes down and up (by more than 4/3), a change to 6/8, locates and a loop back to frames off
// the tick grid, and a stop and start; then a loop back and a locate, each to just before a
// clock while a pulse is up. The LFO's "DIN sync (24)" preset, the Step LFO, the Sync clock and
// the controllers' MIDI clock must put every pulse from one beat after each jump or change (from
// those last two jumps on at once) within one sample of the song's grid, none missing, doubled or
// cut short, at block sizes 64 and 1024.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "modules/expander/word_decoder.h"
#include "support/lilv_host.h"
#include "support/pulses.h"

namespace {

constexpr double kRate = 48000;
constexpr double kTicksPerBeat = 1920;  // Ardour's
// A sample, and the rounding of the position modules read (1/960000 quarter, at most 0.04
// samples here).
constexpr double kWithin = 1.04;

// The song's tempo map: from `quarter` on, `bpm` quarters a minute and bars of
// numerator/denominator. Changes lie off the 64-frame blocks (half beats).
struct Section {
  double quarter;
  double bpm;
  int32_t numerator;
  int32_t denominator;
};
const std::vector<Section> kMap = {
    {0, 120, 4, 4},
    {8.5, 97, 4, 4},
    {16.5, 160, 4, 4},  // up by more than 4/3
    {28.5, 160, 6, 8},
};

// The host's timeline: its frame (a sample of the song) at each quarter, and back.
double FrameOfQuarter(double q) {
  double frame = 0;
  for (size_t i = 0; i < kMap.size(); ++i) {
    const double end = i + 1 < kMap.size() ? kMap[i + 1].quarter : 1e18;
    const double upTo = std::min(q, end);
    frame += (upTo - kMap[i].quarter) * 60.0 / kMap[i].bpm * kRate;
    if (q <= end) break;
  }
  return frame;
}
size_t SectionAtFrame(double frame) {
  size_t i = 0;
  while (i + 1 < kMap.size() && FrameOfQuarter(kMap[i + 1].quarter) <= frame) ++i;
  return i;
}
double QuarterOfFrame(double frame) {
  const Section& s = kMap[SectionAtFrame(frame)];
  return s.quarter + (frame - FrameOfQuarter(s.quarter)) * s.bpm / 60.0 / kRate;
}

// The transport: from render frame `at` on it plays (or stands) from host frame `from`, or from
// where it was (-1). Jumps come at run starts, as Ardour's do. After a `sharp` jump the clock
// due next falls while the last pulse is still up: a clock that keeps its edges there has them
// on the grid from the jump on.
struct Move {
  int64_t at;
  int64_t from;
  bool playing;
  bool sharp = false;
};
const std::vector<Move> kMoves = {
    {0, 0, true},
    {102400, 150248, true},  // a locate ahead, off the tick grid; the 97 BPM is told 520 late
    {752640, 60013, true},   // a loop back to the first section, off the tick grid
    {852992, -1, false},     // stop
    {901120, 440009, true},  // play again, off the tick grid, just before the 160 BPM section
    // A loop back from 181 samples into a pulse of 24 a quarter at 160 BPM to 197 samples before
    // one at 120, then a locate ahead from 235 samples into a pulse to 97 before one; both off
    // the tick grid.
    {1002496, 59803, true, true},
    {1020928, 100903, true, true},
};
constexpr int64_t kSongFrames = 1045504;

// The host frame at a render frame, and whether it plays.
struct Transport {
  int64_t hostFrame = 0;
  bool playing = false;
  size_t move = 0;  // the index of the move in force
};
Transport At(int64_t frame) {
  Transport t;
  for (size_t i = 0; i < kMoves.size() && kMoves[i].at <= frame; ++i) {
    if (i > 0 && t.playing) t.hostFrame += kMoves[i].at - kMoves[i - 1].at;
    if (kMoves[i].from >= 0) t.hostFrame = kMoves[i].from;
    t.playing = kMoves[i].playing;
    t.move = i;
  }
  if (t.playing) t.hostFrame += frame - kMoves[t.move].at;
  return t;
}

// A meter change starts a bar; bars count on across tempo changes.
struct Bar {
  int64_t bar;
  double beatInBar;  // quarters
};
Bar BarOf(double q) {
  int64_t bars = 0;
  double start = 0;  // of the meter in force
  for (size_t i = 0; i < kMap.size(); ++i) {
    const double length = kMap[i].numerator * 4.0 / kMap[i].denominator;
    const bool meterEnds = i + 1 == kMap.size() || kMap[i + 1].numerator != kMap[i].numerator ||
                           kMap[i + 1].denominator != kMap[i].denominator;
    if (!meterEnds) continue;
    const double end = i + 1 < kMap.size() ? kMap[i + 1].quarter : 1e18;
    if (q < end) {
      const auto n = static_cast<int64_t>(std::floor((q - start) / length + 1e-12));
      return {bars + n, q - start - static_cast<double>(n) * length};
    }
    bars += static_cast<int64_t>(std::ceil((end - start) / length - 1e-12));
    start = end;
  }
  return {bars, 0};
}

enum class HostKind { kArdour, kBeatsInUnits, kNoFrame, kExact };

lilvhost::Instance::TimePosition PositionAt(int64_t frame, HostKind kind) {
  const Transport t = At(frame);
  const auto hostFrame = static_cast<double>(t.hostFrame);
  const Section& s = kMap[SectionAtFrame(hostFrame)];
  double q = QuarterOfFrame(hostFrame);
  if (kind != HostKind::kExact) q = std::round(q * kTicksPerBeat) / kTicksPerBeat;
  const Bar bar = BarOf(q);
  lilvhost::Instance::TimePosition p;
  if (kind != HostKind::kNoFrame) p.transportFrame = t.hostFrame;
  p.bar = bar.bar;
  p.beatsPerBar = static_cast<float>(s.numerator);
  p.beatUnit = s.denominator;
  const double unitsPerQuarter = s.denominator / 4.0;
  const double beats = bar.beatInBar * unitsPerQuarter;
  if (kind == HostKind::kBeatsInUnits) {
    p.barBeat = static_cast<float>(beats);
    p.bpm = static_cast<float>(s.bpm * unitsPerQuarter);
  } else {
    // Ardour: whole beats of the unit, the rest in quarters; the tempo in quarters.
    const double whole = std::floor(beats + 1e-9);
    p.barBeat = static_cast<float>(whole + (bar.beatInBar - whole / unitsPerQuarter));
    p.bpm = static_cast<float>(s.bpm);
  }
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
    lv2.Run(n);
    for (size_t c = 0; c < outputs.size(); ++c) {
      result[c].insert(result[c].end(), outputs[c]->buffer.begin(), outputs[c]->buffer.begin() + n);
    }
  }
  return result;
}

// Where the song stands still for the grid: each playing stretch of render frames with the
// host frame at its start.
struct Stretch {
  int64_t begin;
  int64_t end;
  int64_t hostFrame;
  bool fromStop;  // a start, after which clocks may wait for a bar line
  bool sharp;
};
std::vector<Stretch> Stretches() {
  std::vector<Stretch> stretches;
  for (size_t i = 0; i < kMoves.size(); ++i) {
    if (!kMoves[i].playing) continue;
    const int64_t end = i + 1 < kMoves.size() ? kMoves[i + 1].at : kSongFrames;
    stretches.push_back({kMoves[i].at, end, At(kMoves[i].at).hostFrame,
                         i == 0 || !kMoves[i - 1].playing, kMoves[i].sharp});
  }
  return stretches;
}

// A pulse of the grid and how much of the song before it may still be settling.
struct GridPoint {
  double frame;
  double period;  // frames to the next pulse at the tempo here
  bool checked;   // a beat or more after the last jump or change: must lie within a sample
  bool required;  // and must be there
  bool settled;   // a beat or more after the last jump: no pulse doubled or cut short
  size_t stretch;
};

// After a sharp jump every pulse must be there at once, and on the grid where `placed` (the host
// tells its frame, so the jump's place is exact).
std::vector<GridPoint> Grid(double perQuarter, bool placed) {
  std::vector<GridPoint> grid;
  const std::vector<Stretch> stretches = Stretches();
  for (size_t n = 0; n < stretches.size(); ++n) {
    const Stretch& s = stretches[n];
    const auto host0 = static_cast<double>(s.hostFrame);
    const double hostEnd = host0 + static_cast<double>(s.end - s.begin);
    const double q0 = QuarterOfFrame(host0);
    const Section& first = kMap[SectionAtFrame(host0)];
    // The clock settles a beat after the jump, and a bar after a start.
    const double settle = (s.fromStop ? first.numerator * 4.0 / first.denominator : 1.0);
    for (double k = std::ceil(q0 * perQuarter);; ++k) {
      const double q = k / perQuarter;
      const double host = FrameOfQuarter(q);
      if (host >= hostEnd) break;
      bool settled = q >= q0 + 1.0;
      bool checked = settled;
      bool required = q >= q0 + settle;
      if (s.sharp) {
        checked = placed;
        required = settled = true;
      }
      // A change is told up to a block later; a beat after that, the grid holds again.
      for (size_t i = 1; i < kMap.size(); ++i) {
        const double change = FrameOfQuarter(kMap[i].quarter);
        const double beat = 60.0 / kMap[i].bpm * kRate;
        if (change > host0 && host >= change && host < change + 1024 + beat) {
          checked = required = false;
        }
      }
      const double period = 60.0 / kMap[SectionAtFrame(host)].bpm * kRate / perQuarter;
      grid.push_back(
          {static_cast<double>(s.begin) + host - host0, period, checked, required, settled, n});
    }
  }
  return grid;
}

using testsupport::Pulse;
using testsupport::RisingEdges;

// The first byte of each run of MIDI bytes on the gate.
std::vector<Pulse> ClockStarts(const std::vector<std::vector<float>>& out, bool vintor) {
  const decoder::Frames frames = decoder::ReadFrames(out.at(0), out.at(1), decoder::kCatA, vintor);
  std::vector<Pulse> starts;
  for (const size_t start :
       decoder::RunStarts(decoder::ReadUart(decoder::GateLine(frames, 0), kRate), kRate))
    starts.push_back({static_cast<double>(start), 0.0});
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

std::vector<Pulse> Pulses(const Clock& clock, const std::vector<std::vector<float>>& out) {
  if (clock.module == "kavlancontroller" || clock.module == "vintorcontroller")
    return ClockStarts(out, clock.module == "vintorcontroller");
  return RisingEdges(out.at(0), clock.module == "steplfo" ? 0.0f : 0.5f);
}

struct Case {
  HostKind kind;
  uint32_t block;
};

std::string Name(const ::testing::TestParamInfo<Case>& info) {
  const char* kinds[] = {"Ardour", "BeatsInUnits", "NoFrame", "Exact"};
  return std::string(kinds[static_cast<int>(info.param.kind)]) + "_" +
         std::to_string(info.param.block);
}

class Lv2ClockGridTest : public ::testing::TestWithParam<Case> {
 protected:
  lilvhost::World world_{MIRELOCK_LV2_BUNDLE};
};

// Each pulse that is due a beat after the last jump or change lies within a sample of its own
// grid point, alone on it, and stays up for a good part of a period; every grid point from a beat
// after a jump or change (a bar after a start) has its pulse.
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
    const std::vector<Pulse> pulses = Pulses(clock, Play(lv2, c.block, c.kind));
    const std::vector<GridPoint> grid = Grid(clock.perQuarter, c.kind != HostKind::kNoFrame);
    const std::vector<Stretch> stretches = Stretches();

    size_t onGrid = 0;
    int failures = 0;
    std::vector<int> met(grid.size(), 0);
    for (const Pulse& p : pulses) {
      const Transport t = At(static_cast<int64_t>(p.frame));
      if (!t.playing) continue;  // a free LFO runs on
      const auto distance = [&](const GridPoint& g) {
        return kMoves[t.move].at == stretches[g.stretch].begin ? std::abs(g.frame - p.frame) : 1e18;
      };
      const auto nearest = std::min_element(
          grid.begin(), grid.end(),
          [&](const GridPoint& a, const GridPoint& b) { return distance(a) < distance(b); });
      ASSERT_NE(nearest, grid.end());
      // Where a change is still settling, the pulse may be off the grid but never a runt or
      // one more than the grid has.
      const bool on = !nearest->checked || std::abs(nearest->frame - p.frame) <= kWithin;
      // A pulse a jump cuts short is not a runt.
      const bool cut = std::any_of(kMoves.begin(), kMoves.end(), [&](const Move& m) {
        return static_cast<double>(m.at) > p.frame &&
               static_cast<double>(m.at) < p.frame + p.length + 8;
      });
      const bool whole = p.length == 0 || cut || p.length >= 0.3 * nearest->period;
      const int count = ++met[static_cast<size_t>(nearest - grid.begin())];
      if (!nearest->settled || (on && whole && count == 1)) {
        ++onGrid;
      } else if (++failures <= 10) {
        ADD_FAILURE() << "pulse at " << p.frame << " up for " << p.length << ", grid "
                      << nearest->frame << " (pulse " << count << " there)";
      }
    }
    for (size_t i = 0; i < grid.size(); ++i) {
      if (grid[i].required && met[i] == 0 && ++failures <= 10) {
        ADD_FAILURE() << "no pulse at " << grid[i].frame;
      }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GE(onGrid, 10 * clock.perQuarter);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, Lv2ClockGridTest,
    ::testing::Values(Case{HostKind::kArdour, 64}, Case{HostKind::kArdour, 1024},
                      Case{HostKind::kBeatsInUnits, 64}, Case{HostKind::kBeatsInUnits, 1024},
                      Case{HostKind::kNoFrame, 64}, Case{HostKind::kNoFrame, 1024},
                      Case{HostKind::kExact, 64}, Case{HostKind::kExact, 1024}),
    Name);

}  // namespace
