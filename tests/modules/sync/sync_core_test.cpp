// The Sync clock scheduler on a transport made in the test: clock rates, the bar line at the
// start, pulse shapes, swing, tempo changes, jumps of the transport and the run signal types.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "modules/shared/swing.h"
#include "modules/sync/sync_parameters.h"
#include "support/swung_clock.h"
#include "sync_fixture.h"

namespace {

using namespace QvrlMirelockSync;
using synctest::CoreRun;
using synctest::HighLength;
using synctest::RisingEdges;

std::array<float, kSyncParameterCount> Defaults() {
  std::array<float, kSyncParameterCount> values;
  for (uint32_t i = 0; i < kSyncParameterCount; ++i) values[i] = kParameterTable[i].default_value;
  return values;
}

SyncSettings FromValues(const std::array<float, kSyncParameterCount>& values) {
  return SyncSettingsFromValues(values, 48000.0, SyncSettings{});
}

TEST(SyncClocksPerQuarter, TypeDivisorAndMultiplierSetTheRate) {
  struct Case {
    float type, ppqn, multiplier, divisor;
    double expected;
  };
  const Case cases[] = {
      {3, 24, 1, 0, 24.0},  // "Custom" 24
      {1, 1, 1, 1, 12.0},   // "24ppqn" "/2"
      {2, 1, 1, 0, 48.0},   // "48ppqn"
      {3, 1, 4, 0, 0.25},   // one clock per 4/4 bar
      {3, 96, 3, 6, 0.5},   // 96 / 64 / 3
      {0, 24, 1, 0, 0.0},   // "Off"
  };
  for (const Case& c : cases) {
    std::array<float, kSyncParameterCount> v = Defaults();
    v[kParamDinSyncType] = c.type;
    v[kParamPPQN] = c.ppqn;
    v[kParamMultiplier] = c.multiplier;
    v[kParamDivisor] = c.divisor;
    EXPECT_DOUBLE_EQ(SyncClocksPerQuarter(FromValues(v)), c.expected) << c.type << " " << c.ppqn;
  }
}

TEST(SyncSettings, ValuesOutsideTheirRangeGiveAUsableClock) {
  // A state or a script may hand over anything; the rate must stay finite and positive.
  const float bad[] = {0.0f, -3.0f, 1000.0f, std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity()};
  for (float x : bad) {
    std::array<float, kSyncParameterCount> v = Defaults();
    v[kParamMultiplier] = x;
    v[kParamPPQN] = x;
    v[kParamDivisor] = x;
    v[kParamTriggerLength] = x;
    v[kParamRunTriggerLength] = x;
    v[kParamOffset] = x;
    v[kParamSwing] = x;
    const SyncSettings s = FromValues(v);
    const double cq = SyncClocksPerQuarter(s);
    EXPECT_TRUE(std::isfinite(cq) && cq > 0.0) << x;
    EXPECT_GE(s.multiplier, 1);
    EXPECT_GE(s.runTriggerSamples, 1);
    EXPECT_TRUE(std::isfinite(s.offsetSeconds));

    CoreRun run;
    run.settings = s;
    run.Render(4096);
    for (float y : run.left) ASSERT_TRUE(std::isfinite(y)) << x;
  }
}

TEST(SyncSettings, TriggerLengthsInSamples) {
  std::array<float, kSyncParameterCount> v = Defaults();
  v[kParamTriggerLength] = 2.0f;
  v[kParamRunTriggerLength] = 0.0f;
  SyncSettings s = FromValues(v);
  EXPECT_EQ(s.triggerSamples, 96);
  EXPECT_EQ(s.runTriggerSamples, 1);  // a run pulse lasts one sample at least
  v[kParamTriggerLength] = 0.01f;     // under a sample: no cap
  s = FromValues(v);
  EXPECT_EQ(s.triggerSamples, 0);
}

TEST(SyncSettings, SwingKeepsItsLastValuesWhileOff) {
  std::array<float, kSyncParameterCount> v = Defaults();
  v[kParamDinSyncType] = 1;
  v[kParamSwing] = 66.0f;
  v[kParamSwingType] = 1;  // "8": a period of one quarter
  const SyncSettings on = FromValues(v);
  EXPECT_TRUE(on.swingActive);
  EXPECT_DOUBLE_EQ(on.swingAmount, 0.66);
  EXPECT_DOUBLE_EQ(on.swingPeriod, 24.0);
  v[kParamSwing] = 50.05f;
  const SyncSettings off = SyncSettingsFromValues(v, 48000.0, on);
  EXPECT_FALSE(off.swingActive);
  EXPECT_DOUBLE_EQ(off.swingAmount, 0.66);
  v[kParamSwing] = 99.0f;
  EXPECT_DOUBLE_EQ(FromValues(v).swingAmount, 0.95);
}

TEST(SyncScheduler, TheFirstClockFallsOnTheBarLineAtOrAfterTheStart) {
  struct Case {
    double start;  // quarters
    int32_t numerator, denominator;
    double offsetMs;
    int64_t firstEdge;  // samples at 120 BPM, 24000 per quarter
  };
  const Case cases[] = {
      {0.0, 4, 4, 0, 0},        {1.5, 4, 4, 0, 60000}, {4.0, 4, 4, 0, 0},
      {5.0, 4, 4, 0, 72000},    {1.5, 3, 4, 0, 36000}, {1.0, 6, 8, 0, 48000},
      {0.0, 0, 0, 0, 0},        {1.5, 0, 4, 0, 60000},  // no meter counts as 4/4
      {0.0, 4, 4, 10.0, 95520},                         // 10 ms early: the bar line at 0 has passed
      {0.0, 4, 4, -10.0, 480},                          // 10 ms late
  };
  for (const Case& c : cases) {
    CoreRun run;
    run.settings.offsetSeconds = c.offsetMs * 0.001;
    run.transport.position = c.start;
    run.transport.meterNumerator = c.numerator;
    run.transport.meterDenominator = c.denominator;
    run.Render(100000);
    const std::vector<int64_t> edges = RisingEdges(run.left);
    ASSERT_FALSE(edges.empty()) << c.start;
    EXPECT_EQ(edges[0], c.firstEdge) << c.start << " " << c.numerator << "/" << c.denominator;
    EXPECT_EQ(RisingEdges(run.right), std::vector<int64_t>{c.firstEdge}) << c.start;
    if (edges.size() > 1) {
      EXPECT_EQ(edges[1] - edges[0], 1000) << c.start;
    }
  }
}

TEST(SyncScheduler, TheHostsBarStartIsUsedWhenItGivesOne) {
  // A host whose bar lines lie at odd quarters (a pickup bar): the clock starts at 3.
  CoreRun run;
  run.transport.position = 1.5;
  run.transport.hasBarStart = true;
  run.transport.barStart = -1.0;
  run.Render(50000);
  EXPECT_EQ(RisingEdges(run.left).at(0), 36000);
}

TEST(SyncScheduler, PulsesLastHalfAPeriodOrTheTriggerLength) {
  for (int32_t trigger : {0, 96, 5000}) {
    CoreRun run;
    run.settings.triggerSamples = trigger;
    run.Render(20000, 333);
    const std::vector<int64_t> edges = RisingEdges(run.left);
    ASSERT_EQ(edges.size(), 20u);
    for (size_t i = 0; i < edges.size(); ++i) {
      EXPECT_EQ(edges[i], static_cast<int64_t>(i) * 1000);
      EXPECT_EQ(HighLength(run.left, edges[i]), trigger == 96 ? 96 : 500) << trigger;
    }
  }
}

TEST(SyncScheduler, MutedClocksStayLowButCount) {
  CoreRun run;
  run.settings.mute = true;
  run.Render(5000);
  EXPECT_TRUE(RisingEdges(run.left).empty());
  EXPECT_EQ(RisingEdges(run.right), std::vector<int64_t>{0});
}

TEST(SyncScheduler, SwingMovesTheClocksAsTheSwingMapGives) {
  for (double swing : {0.6, 0.66, 0.3}) {
    CoreRun run;
    run.settings.swingActive = true;
    run.settings.swingAmount = swing;
    run.settings.swingPeriod = 12.0;  // "16" at 24 per quarter
    run.settings.triggerSamples = 48;
    run.Render(48000, 256);
    std::vector<int64_t> expected;
    for (int j = 0; j < 48; ++j) {
      expected.push_back(testsupport::SwungSample(j, 12.0, swing));
    }
    EXPECT_EQ(RisingEdges(run.left), expected) << swing;
  }
  // Clock 6 of each period at 7.2 clocks with swing 60.
  EXPECT_DOUBLE_EQ(modules::SwingTime(6, 12, 0.6), 7.2);
  // The expectation's own worked values: with 66 % the first half of 12 clocks lasts 7.92 and
  // the second 4.08, each clock of it 0.68.
  EXPECT_DOUBLE_EQ(testsupport::SwungClock(1, 12, 0.66), 1.32);
  EXPECT_DOUBLE_EQ(testsupport::SwungClock(7, 12, 0.66), 8.6);
  EXPECT_DOUBLE_EQ(testsupport::SwungClock(19, 12, 0.66), 20.6);
  EXPECT_DOUBLE_EQ(testsupport::SwungClock(-5, 12, 0.66), -3.4);
}

TEST(SyncScheduler, ATempoChangeKeepsCountingWithoutLosingOrDoublingAClock) {
  CoreRun run;
  run.settings.triggerSamples = 48;
  run.Render(96000, 500, [&](int64_t at) {
    if (at == 24000) run.transport.tempo = 90.0;  // 1333.3 samples per clock from here
  });
  const std::vector<int64_t> edges = RisingEdges(run.left);
  // 24 clocks in the first quarter, then 72000 samples at 18000 samples per quarter.
  ASSERT_EQ(edges.size(), 24u + 54u);
  for (size_t i = 1; i < edges.size(); ++i) {
    const int64_t gap = edges[i] - edges[i - 1];
    if (edges[i] <= 24000) {
      EXPECT_EQ(gap, 1000) << i;
    } else {
      EXPECT_TRUE(gap == 1333 || gap == 1334) << i << ": " << gap;
    }
  }
}

TEST(SyncScheduler, JumpsOfTheTransportKeepTheGrid) {
  struct Case {
    const char* what;
    int64_t at;         // the block start where the position jumps
    double jumpClocks;  // how far
    std::vector<int64_t> edges;
  };
  const std::vector<Case> cases = {
      // One clock missed: played at once, then the grid.
      {"one behind", 2560, 0.6, {0, 1000, 2000, 2560, 3400, 4400}},
      // Two missed: a double pulse at once (96 high, 210 low, 96 high), counting two.
      {"two behind", 2560, 1.6, {0, 1000, 2000, 2560, 2866, 3400, 4400}},
      // Far ahead: no burst, the count follows the position.
      {"far ahead", 2560, 10.6, {0, 1000, 2000, 3400, 4400}},
      // Back outside a loop: the clock goes on from the new position.
      {"back", 3072, -2.5, {0, 1000, 2000, 3000, 3500, 4500}},
  };
  for (const Case& c : cases) {
    CoreRun run;
    run.settings.triggerSamples = 96;
    run.Render(5000, 512, [&](int64_t at) {
      if (at == c.at) run.transport.position += c.jumpClocks / 24.0;
    });
    EXPECT_EQ(RisingEdges(run.left), c.edges) << c.what;
  }
}

TEST(SyncScheduler, ALoopJumpWindsTheCountBack) {
  // Loops as a host takes them at block boundaries, the overshoot carried past the loop start:
  // every clock lies on the song's clock grid, and each grid point the song passes has one. The
  // transport starts on a bar line, where the first clock falls.
  struct Case {
    double loopStart, loopEnd;
    int block;
  };
  for (const Case& c :
       {Case{0.0, 4.0, 512}, Case{4.0, 7.25, 500}, Case{0.0, 1.0, 64}, Case{4.0, 6.3, 333}}) {
    CoreRun run;
    run.settings.triggerSamples = 96;
    run.transport.looping = true;
    run.transport.loopStart = c.loopStart;
    run.transport.loopEnd = c.loopEnd;
    run.transport.position = c.loopStart;
    std::vector<std::pair<int64_t, double>> blocks;  // first sample, song clock there
    run.Render(300000, c.block, [&](int64_t at) {
      if (run.transport.position >= c.loopEnd) {
        run.transport.position -= c.loopEnd - c.loopStart;
      }
      blocks.emplace_back(at, run.transport.position * 24.0);
    });
    const std::vector<int64_t> edges = RisingEdges(run.left);
    size_t next = 0;
    int64_t gridPoints = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
      const int64_t first = blocks[b].first;
      const int64_t end = b + 1 < blocks.size() ? blocks[b + 1].first : 300000;
      const double clock = blocks[b].second;
      const double endClock = clock + static_cast<double>(end - first) / 1000.0;
      for (double j = std::ceil(clock - 1e-9); j < endClock - 1e-9; j += 1.0) ++gridPoints;
      for (; next < edges.size() && edges[next] < end; ++next) {
        const double at = clock + static_cast<double>(edges[next] - first) / 1000.0;
        ASSERT_NEAR(at, std::round(at), 0.0005) << c.loopEnd << " edge " << next;
      }
    }
    EXPECT_EQ(static_cast<int64_t>(edges.size()), gridPoints) << c.loopStart << ":" << c.loopEnd;
  }
}

// How long x stays at or below `threshold` up to sample `at`.
int64_t LowBefore(const std::vector<float>& x, int64_t at, float threshold = 0.5f) {
  int64_t n = 0;
  while (at - n - 1 >= 0 && x[static_cast<size_t>(at - n - 1)] <= threshold) ++n;
  return n;
}

// The low time a follower is given before a clock that cuts a pulse short: 0.1 ms.
constexpr int64_t kEdgeGap = 5;

// Where clocks bunch, each still rises on its own: a clock that falls due while the pulse is high
// ends it a gap before itself, and rises on time; one due sooner than the gap waits for it.
TEST(SyncScheduler, EveryClockRisesEvenWhileAPulseIsHigh) {
  constexpr double kNoJump = -1.0;
  struct Case {
    const char* what;
    double startClock;  // the song's clock at the start
    int64_t jumpAt;     // the block start where the transport moves
    double jumpTo;      // the song's clock there
    bool toldLoop;      // the host tells the loop it wraps in
    double tempoAfter;  // 0: unchanged
    int32_t trigger;
    std::pair<double, double> swing;  // the swing amount (16ths) before and after; 0 off
    int64_t from;                     // the edges checked from here
    std::vector<int64_t> edges;
  };
  // 120 BPM, 24 a quarter: a clock every 1000 samples. The first clock falls on the bar line.
  const std::vector<Case> cases = {
      // Clock 139 rises at 130859; the loop wraps 213 samples later to 239 before clock 66.
      {"wrap", 8.141, 131072, 65.761, false, 0, 0, {}, 129000, {129859, 130859, 131311, 132311}},
      {"told wrap",
       8.141,
       131072,
       65.761,
       true,
       0,
       0,
       {},
       129000,
       {129859, 130859, 131311, 132311}},
      // A locate ahead 48 samples into a pulse, to 100 samples before a clock.
      {"locate", 0, 2048, 10.9, false, 0, 0, {}, 0, {0, 1000, 2000, 2148, 3148}},
      // A clock the jump skipped is played at once: while the pulse is high, after the gap.
      {"one behind", 0, 2048, 3.048, false, 0, 0, {}, 0, {0, 1000, 2000, 2048 + kEdgeGap, 3000}},
      // 480 BPM under a 10 ms pulse: the next clock comes 238 samples on, before it would end.
      {"tempo up",
       0,
       2048,
       kNoJump,
       false,
       480,
       480,
       {},
       0,
       {0, 1000, 2000, 2286, 2536, 2786, 3036}},
      // Swing 95 gives clock 0 a pulse of 950 samples; swing 5 from 512 on puts clock 6 at 600.
      {"swing", 0, 512, kNoJump, false, 0, 0, {0.95, 0.05}, 0, {0, 600, 2500}},
  };
  for (const Case& c : cases) {
    for (int block : {64, 512}) {
      SCOPED_TRACE(std::string(c.what) + " in blocks of " + std::to_string(block));
      CoreRun run;
      run.settings.triggerSamples = c.trigger;
      run.settings.swingActive = c.swing.first > 0;
      run.settings.swingAmount = c.swing.first;
      run.settings.swingPeriod = 12.0;
      run.transport.position = c.startClock / 24.0;
      run.Render(c.edges.back() + 200, block, [&](int64_t at) {
        if (at != c.jumpAt) return;
        if (c.tempoAfter > 0) run.transport.tempo = c.tempoAfter;
        if (c.swing.second > 0) run.settings.swingAmount = c.swing.second;
        if (c.jumpTo == kNoJump) return;
        run.transport.looping = c.toldLoop;
        run.transport.loopStart = c.jumpTo / 24.0;
        run.transport.loopEnd = run.transport.position;
        run.transport.position = c.jumpTo / 24.0;
      });
      std::vector<int64_t> edges = RisingEdges(run.left);
      std::erase_if(edges, [&](int64_t e) { return e < c.from; });
      EXPECT_EQ(edges, c.edges);
      for (const int64_t e : edges) {
        if (e > 0) {
          EXPECT_GE(LowBefore(run.left, e), kEdgeGap) << e;
        }
      }
    }
  }
}

TEST(SyncScheduler, TheFirstClockCanBeDelayedOrSkipped) {
  CoreRun delayed;
  delayed.settings.firstDelay = true;
  delayed.Render(3000);
  std::vector<int64_t> edges = RisingEdges(delayed.left);
  ASSERT_EQ(edges.size(), 3u);
  EXPECT_EQ(edges[0], 250);  // low a quarter period, then high a quarter
  EXPECT_EQ(HighLength(delayed.left, 250), 250);
  EXPECT_EQ(edges[1], 1000);

  CoreRun skipped;
  skipped.settings.skipFirstClock = true;
  skipped.Render(3000);
  EXPECT_EQ(RisingEdges(skipped.left), (std::vector<int64_t>{1000, 2000}));
  EXPECT_EQ(RisingEdges(skipped.right), std::vector<int64_t>{0});
}

// The high stretches of x as (start, end) pairs.
std::vector<std::pair<int64_t, int64_t>> HighStretches(const std::vector<float>& x) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (int64_t start : RisingEdges(x)) out.emplace_back(start, start + HighLength(x, start));
  return out;
}

TEST(SyncScheduler, TheRunSignalFollowsStartAndStopInEachType) {
  using Stretches = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    uint32_t type;
    Stretches run;
  };
  const Case cases[] = {
      {kRunSignalRun, {{0, 10000}}},
      {kRunSignalStart, {{0, 240}}},
      {kRunSignalStartStop, {{0, 240}, {10000, 10240}}},
      {kRunSignalStop, {{10000, 10240}}},
  };
  for (const Case& c : cases) {
    CoreRun run;
    run.settings.runSignalType = c.type;
    run.settings.runTriggerSamples = 240;
    run.Render(15000, 500, [&](int64_t at) { run.transport.playing = at < 10000; });
    EXPECT_EQ(HighStretches(run.right), c.run) << c.type;
    // The clock stops with the transport.
    EXPECT_EQ(RisingEdges(run.left).back(), 9000) << c.type;
  }
}

TEST(SyncScheduler, RunBeatsPulseTheRunOutputAndCanDropTheClockThere) {
  for (bool skip : {false, true}) {
    CoreRun run;
    run.settings.runSignalType = kRunSignalStart;
    run.settings.runPeriod = 24;  // every quarter
    run.settings.runTriggerSamples = 100;
    run.settings.skipFirstClock = skip;
    run.Render(50000);
    EXPECT_EQ(RisingEdges(run.right), (std::vector<int64_t>{0, 24000, 48000})) << skip;
    const std::vector<int64_t> clocks = RisingEdges(run.left);
    for (int64_t t : {0, 24000, 48000}) {
      EXPECT_EQ(std::count(clocks.begin(), clocks.end(), t), skip ? 0 : 1) << skip << " " << t;
    }
    EXPECT_EQ(clocks.size(), skip ? 47u : 50u);
  }
}

// Run pulses that bunch keep an edge each in the same way: one cut short by a wrap, a stop while
// the start pulse is high, a start while the stop pulse is.
TEST(SyncScheduler, EveryRunPulseRisesEvenWhileOneIsHigh) {
  using Stretches = std::vector<std::pair<int64_t, int64_t>>;
  struct Case {
    const char* what;
    uint32_t type;
    int64_t runPeriod;
    int32_t trigger;
    std::function<void(synctest::CoreRun&, int64_t)> move;
    int64_t frames;
    Stretches run;
  };
  const std::vector<Case> cases = {
      // A run pulse every quarter, 100 ms long; the loop wraps 1152 samples into the one at
      // clock 48, to 100 samples before the one at clock 24.
      {"wrap",
       kRunSignalStart,
       24,
       4800,
       [](synctest::CoreRun& r, int64_t at) {
         if (at == 49152) r.transport.position = 23.9 / 24.0;
       },
       56000,
       {{0, 4800}, {24000, 28800}, {48000, 49247}, {49252, 54052}}},
      {"stop",
       kRunSignalStartStop,
       0,
       1000,
       [](synctest::CoreRun& r, int64_t at) { r.transport.playing = at < 512; },
       2000,
       {{0, 512}, {512 + kEdgeGap, 512 + kEdgeGap + 1000}}},
      // Played again from a bar line while the stop pulse is high: the first clock waits for
      // the gap.
      {"start",
       kRunSignalStartStop,
       0,
       4800,
       [](synctest::CoreRun& r, int64_t at) {
         r.transport.playing = at < 10240 || at >= 12288;
         if (at == 12288) r.transport.position = 16.0;
       },
       20000,
       {{0, 4800}, {10240, 12288}, {12288 + kEdgeGap, 12288 + kEdgeGap + 4800}}},
  };
  for (const Case& c : cases) {
    for (int block : {64, 512}) {
      SCOPED_TRACE(std::string(c.what) + " in blocks of " + std::to_string(block));
      CoreRun run;
      run.settings.runSignalType = c.type;
      run.settings.runPeriod = c.runPeriod;
      run.settings.runTriggerSamples = c.trigger;
      run.settings.triggerSamples = 96;
      run.Render(c.frames, block, [&](int64_t at) { c.move(run, at); });
      EXPECT_EQ(HighStretches(run.right), c.run);
    }
  }
  // The clock rises with the run pulse it waited for.
  CoreRun restart;
  restart.settings.runSignalType = kRunSignalStartStop;
  restart.settings.runTriggerSamples = 4800;
  restart.Render(14000, 512, [&](int64_t at) {
    restart.transport.playing = at < 10240 || at >= 12288;
    if (at == 12288) restart.transport.position = 16.0;
  });
  const std::vector<int64_t> clocks = RisingEdges(restart.left);
  EXPECT_EQ(*std::lower_bound(clocks.begin(), clocks.end(), 10240), 12288 + kEdgeGap);
}

TEST(SyncScheduler, NoClockWithoutATempoOrAClockType) {
  struct Case {
    double tempo;
    uint32_t type;
  };
  for (const Case& c : {Case{0.0, 1}, Case{-120.0, 1}, Case{std::nan(""), 1}, Case{120.0, 0}}) {
    CoreRun run;
    run.input = 0.25f;
    run.settings.clockLow = -0.5f;
    run.settings.runLow = 0.125f;
    run.transport.tempo = c.tempo;
    run.settings.dinSyncType = c.type;
    run.Render(5000);
    EXPECT_TRUE(RisingEdges(run.left, 0.3f).empty()) << c.tempo;
    // The levels still ride on the inputs; "Off" passes the inputs through.
    const float left = c.type == 0 ? 0.25f : -0.25f;
    const float right = c.type == 0 ? 0.25f : 0.375f;
    for (size_t i = 0; i < run.left.size(); ++i) {
      ASSERT_EQ(run.left[i], left) << c.tempo << " " << i;
      ASSERT_EQ(run.right[i], right) << c.tempo << " " << i;
    }
  }
}

TEST(SyncScheduler, ATempoArrivingLateStartsTheClockWithoutABurst) {
  CoreRun run;
  run.settings.triggerSamples = 96;
  run.transport.tempo = 0.0;
  run.Render(10240, 512, [&](int64_t at) {
    if (at == 5120) {
      run.transport.tempo = 120.0;
      run.transport.position = 8.0;
    }
  });
  const std::vector<int64_t> edges = RisingEdges(run.left);
  ASSERT_FALSE(edges.empty());
  EXPECT_EQ(edges[0], 5120);
  for (size_t i = 1; i < edges.size(); ++i) EXPECT_EQ(edges[i] - edges[i - 1], 1000);
}

TEST(SyncScheduler, LevelsAddUpOnTheSecondOutput) {
  // "Output 3" lands on the second output, with the run level of "Output 2".
  CoreRun run;
  run.input = 0.25f;
  run.settings.clockOutput = 3;
  run.settings.clockHigh = 0.5f;
  run.settings.runOutput = 2;
  run.settings.runHigh = 0.125f;
  run.Render(2000);
  EXPECT_EQ(run.right[0], 0.25f + 0.5f + 0.125f);
  EXPECT_EQ(run.right[700], 0.25f + 0.125f);
  for (float y : run.left) ASSERT_EQ(y, 0.25f);
}

TEST(SyncScheduler, SwingStaysOnItsGridThroughAPreRoll) {
  // A host whose song starts with a count-in: bar lines at -2 and 2 quarters (a bar of four from
  // -2), played from -2. The swing pattern of each 12-clock period repeats through 0.
  CoreRun run;
  run.settings.swingActive = true;
  run.settings.swingAmount = 0.66;
  run.settings.swingPeriod = 12.0;
  run.settings.triggerSamples = 48;
  run.transport.position = -2.0;
  run.transport.hasBarStart = true;
  run.transport.barStart = -2.0;
  run.Render(96000, 480);
  std::vector<int64_t> expected;
  for (int j = -48; j < 48; ++j) {
    expected.push_back(static_cast<int64_t>(
        std::trunc((testsupport::SwungClock(j, 12.0, 0.66) + 48.0) * 1000.0 + 0.5)));
  }
  EXPECT_EQ(RisingEdges(run.left), expected);
}

TEST(SyncWords, InputsAreMergedInAsWords) {
  // Thru words are ORed into the frame; an input just below 0 is word 0, not the most negative
  // word.
  struct Case {
    float input;
    uint32_t lowBits;
  };
  for (const Case& c : {Case{5.0f / 8388608.0f, 5}, Case{-1e-9f, 0}, Case{0.0f, 0}}) {
    CoreRun run;
    run.input = c.input;
    run.settings.hardwareMode = kHardwareKavlan;
    run.settings.clockOutput = 1;  // byte 0
    run.settings.runOutput = 0;
    run.Render(100);
    const uint32_t left =
        static_cast<uint32_t>(std::llround(static_cast<double>(run.left[10]) * 8388608.0)) &
        0xFFFFFF;
    const uint32_t right =
        static_cast<uint32_t>(std::llround(static_cast<double>(run.right[10]) * 8388608.0)) &
        0xFFFFFF;
    EXPECT_EQ(left, 0xFF0000u | c.lowBits) << c.input;  // the clock is high: byte 0 is 255
    EXPECT_EQ(right, c.lowBits) << c.input;
  }
}

}  // namespace
