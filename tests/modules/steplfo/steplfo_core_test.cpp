// The Step LFO's DSP core on its own: step timing, resets and triggers, interpolation, gate and
// smoothing against formulas computed here, and the shift-register randomiser and DAC readings
// against the register it leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <vector>

#include "modules/steplfo/steplfo_core.h"

namespace {

using namespace QvrlMirelockStepLFO;

constexpr double kRate = 48000.0;

StepLfoTransport Playing(double position = 0.0, double tempo = 120.0) {
  return {true, true, tempo, position};
}

// A core with both sides' steps set to distinct values: step k of side s is (k + 1) / 100 on L
// and -(k + 1) / 100 on R.
struct CoreRig {
  CoreRig() {
    for (int side = 0; side < kStepLfoSideCount; ++side) {
      for (int k = 0; k < kStepLfoStepCount; ++k) {
        core_.SetStep(side, k, (side == 0 ? 1.0f : -1.0f) * static_cast<float>(k + 1) / 100.0f);
      }
      parameters_.side[side].signalInput = 0.0f;
    }
  }

  // Renders `frames` frames of both sides in blocks of `block`, PreRender before each block with
  // the transport at the frames rendered so far; returns L (or R).
  std::vector<float> Render(int64_t frames, int block, int side = 0,
                            StepLfoTransport transport = Playing()) {
    std::vector<float> out[2] = {std::vector<float>(static_cast<size_t>(frames)),
                                 std::vector<float>(static_cast<size_t>(frames))};
    const std::vector<float> zero(static_cast<size_t>(block), 0.0f);
    const float* inputs[kStepLfoInputCount] = {zero.data(), zero.data(), zero.data(),
                                               zero.data(), zero.data(), zero.data()};
    for (int64_t at = 0; at < frames; at += block) {
      const auto n = static_cast<uint32_t>(std::min<int64_t>(block, frames - at));
      StepLfoTransport t = transport;
      if (t.playing) t.positionQuarters += static_cast<double>(position_) * t.tempo / 60.0 / kRate;
      core_.PreRender(parameters_, t, kRate);
      float* outputs[2] = {out[0].data() + at, out[1].data() + at};
      core_.ProcessSlice(inputs, outputs, 2, n, zero.data());
      position_ += n;
    }
    return out[side];
  }

  StepLfoSideParameters& L() { return parameters_.side[0]; }

  StepLfoCore core_;
  StepLfoParameters parameters_;
  int64_t position_ = 0;
};

class StepLfoCoreTest : public ::testing::Test, public CoreRig {};

// Runs of equal values: (value, length).
std::vector<std::pair<float, int64_t>> Runs(const std::vector<float>& x) {
  std::vector<std::pair<float, int64_t>> runs;
  for (float v : x) {
    if (!runs.empty() && runs.back().first == v) {
      ++runs.back().second;
    } else {
      runs.push_back({v, 1});
    }
  }
  return runs;
}

TEST_F(StepLfoCoreTest, TempoStepsLastWhatTheTempoGivesAtAnyBlockSize) {
  struct Case {
    float sync;
    float beatDivisor;
    bool triplet;
    double tempo;
    int64_t samplesPerStep;
  };
  const Case cases[] = {
      {kSyncTempo, 4, false, 120, 6000},      // 1/16 at 120 BPM
      {kSyncTempo, 3, false, 120, 12000},     // 1/8
      {kSyncTempo, 4, false, 90, 8000},       // 1/16 at 90 BPM
      {kSyncTempo, 3, true, 120, 8000},       // 1/8 triplet
      {kSyncTransport, 4, false, 120, 6000},  // locked to the song position
  };
  for (const Case& c : cases) {
    std::vector<float> first;
    for (int block : {64, 100, 512, 4096}) {
      CoreRig fixture;
      fixture.L().sync = c.sync;
      fixture.L().beatDivisor = c.beatDivisor;
      fixture.L().triplet = c.triplet;
      const std::vector<float> out =
          fixture.Render(c.samplesPerStep * 20, block, 0, Playing(0.0, c.tempo));
      const auto runs = Runs(out);
      ASSERT_GE(runs.size(), 20u) << block;
      for (size_t k = 0; k < 20; ++k) {
        // 16 steps in the loop, then step 1 again.
        EXPECT_FLOAT_EQ(runs[k].first, static_cast<float>(k % 16 + 1) / 100.0f) << k;
        EXPECT_EQ(runs[k].second, c.samplesPerStep) << "step " << k << " block " << block;
      }
      if (first.empty()) {
        first = out;
      } else {
        EXPECT_EQ(out, first) << "block " << block;
      }
    }
  }
}

TEST_F(StepLfoCoreTest, RangeAndFreeRate) {
  struct Case {
    float lengthMode, start, length, end;
    std::vector<float> expected;  // first values played
  };
  const Case cases[] = {
      {0, 1, 3, 16, {0.01f, 0.02f, 0.03f, 0.01f}},
      {1, 10, 16, 3, {0.10f, 0.10f}},  // end before the start: step 10 alone
      {0, 90, 16, 16, {0.90f, 0.91f, 0.92f, 0.93f, 0.94f, 0.95f, 0.96f, 0.90f}},  // cut at 96
      {1, 5, 16, 6, {0.05f, 0.06f, 0.05f}},
  };
  for (const Case& c : cases) {
    CoreRig fixture;
    fixture.L().sync = kSyncFree;
    fixture.L().speed = 10.0f;  // steps per second in "Step" speed mode: 4800 samples a step
    fixture.L().lengthMode = c.lengthMode;
    fixture.L().startStep = c.start;
    fixture.L().lengthInSteps = c.length;
    fixture.L().endStep = c.end;
    const auto runs = Runs(fixture.Render(4800 * 9, 256));
    if (c.expected.size() == 2) {
      ASSERT_EQ(runs.size(), 1u);
      EXPECT_FLOAT_EQ(runs[0].first, c.expected[0]);
      continue;
    }
    ASSERT_GE(runs.size(), c.expected.size());
    for (size_t k = 0; k < c.expected.size(); ++k) {
      EXPECT_FLOAT_EQ(runs[k].first, c.expected[k]) << k;
      EXPECT_EQ(runs[k].second, 4800) << k;
    }
  }
}

TEST_F(StepLfoCoreTest, NoteResetRestartsAtStepOneOnItsSample) {
  for (float sync : {float(kSyncFree), float(kSyncTempo)}) {
    CoreRig f;
    f.L().sync = sync;
    f.L().speed = 10.0f;
    f.L().resetByNote = kResetOn;
    f.L().resetNoteMin = 60;
    f.L().resetNoteMax = 60;
    // 20000 samples in, then a note at frame 37 of the next slice.
    f.Render(20000, 500);
    const std::vector<float> zero(100, 0.0f);
    const float* inputs[kStepLfoInputCount] = {zero.data(), zero.data(), zero.data(),
                                               zero.data(), zero.data(), zero.data()};
    std::vector<float> l(100), r(100);
    float* outputs[2] = {l.data(), r.data()};
    f.core_.PreRender(f.parameters_, Playing(20000 * 120.0 / 60.0 / kRate), kRate);
    f.core_.ProcessSlice(inputs, outputs, 2, 37, zero.data());
    EXPECT_NE(l[36], 0.01f);
    f.core_.NoteOn(61);  // outside the range: nothing
    f.core_.NoteOn(60);
    float* rest[2] = {l.data() + 37, r.data() + 37};
    f.core_.ProcessSlice(inputs, rest, 2, 63, zero.data());
    EXPECT_EQ(l[37], 0.01f) << sync;
    EXPECT_EQ(l[99], 0.01f);
    // R has no note reset.
    EXPECT_EQ(r[37], r[36]);
  }
}

TEST_F(StepLfoCoreTest, TransportResetActsOnItsSampleAndHolds) {
  L().sync = kSyncTransport;
  L().resetByNote = kResetOn;
  Render(20000, 500);  // step 4 (18000..23999)
  const std::vector<float> zero(500, 0.0f);
  const float* inputs[kStepLfoInputCount] = {zero.data(), zero.data(), zero.data(),
                                             zero.data(), zero.data(), zero.data()};
  std::vector<float> l(500), r(500);
  float* outputs[2] = {l.data(), r.data()};
  core_.PreRender(parameters_, Playing(20000 * 2.0 / kRate), kRate);
  core_.ProcessSlice(inputs, outputs, 2, 37, zero.data());
  core_.NoteOn(60);
  float* rest[2] = {l.data() + 37, r.data() + 37};
  core_.ProcessSlice(inputs, rest, 2, 463, zero.data());
  EXPECT_EQ(l[36], 0.04f);
  EXPECT_EQ(l[37], 0.01f);
  EXPECT_EQ(l[499], 0.01f);
  // The reset holds while the transport plays on: step 2 starts a step after the note.
  for (int64_t at = 20500; at < 26500; at += 500) {
    core_.PreRender(parameters_, Playing(static_cast<double>(at) * 2.0 / kRate), kRate);
    core_.ProcessSlice(inputs, outputs, 2, 500, zero.data());
  }
  EXPECT_EQ(l[36], 0.01f);
  EXPECT_EQ(l[37], 0.02f);
}

// Notes on frames that no block boundary shares, in every transport reset mode: the same
// samples at any block size.
TEST(StepLfoCoreBlocks, TransportResetsGiveTheSameSamplesAtAnyBlockSize) {
  const int64_t notes[] = {1234, 9001, 15555, 23456, 23457, 40000, 51111};
  const int64_t frames = 60000;
  for (const float mode :
       {float(kResetOn), float(kResetInstant), float(kResetClosest), float(kResetDelayed)}) {
    std::vector<float> first[2];
    for (const int block : {1, 7, 64, 511, 4096}) {
      CoreRig f;
      for (int side = 0; side < kStepLfoSideCount; ++side) {
        f.parameters_.side[side].sync = kSyncTransport;
        f.parameters_.side[side].resetByNote = side == 0 ? mode : float(kResetClosest);
        f.parameters_.side[side].beatDivisor = 5;  // 1/32: 3000 samples a step
      }
      f.parameters_.side[1].randomEnable = true;
      f.parameters_.side[1].randomness = 0.5f;
      std::vector<float> out[2] = {std::vector<float>(frames), std::vector<float>(frames)};
      const std::vector<float> zero(static_cast<size_t>(block), 0.0f);
      const float* inputs[kStepLfoInputCount] = {zero.data(), zero.data(), zero.data(),
                                                 zero.data(), zero.data(), zero.data()};
      size_t next = 0;
      for (int64_t at = 0; at < frames; at += block) {
        const int64_t end = std::min<int64_t>(at + block, frames);
        f.core_.PreRender(f.parameters_, Playing(static_cast<double>(at) * 2.0 / kRate), kRate);
        // Slices end at the notes, which act before the frame they fall on.
        for (int64_t from = at; from < end;) {
          while (next < std::size(notes) && notes[next] == from) {
            f.core_.NoteOn(60);
            ++next;
          }
          const int64_t to = next < std::size(notes) && notes[next] < end ? notes[next] : end;
          float* outputs[2] = {out[0].data() + from, out[1].data() + from};
          f.core_.ProcessSlice(inputs, outputs, 2, static_cast<uint32_t>(to - from), zero.data());
          from = to;
        }
      }
      for (int side = 0; side < 2; ++side) {
        if (first[side].empty()) {
          first[side] = out[side];
          continue;
        }
        size_t differing = 0;
        for (size_t i = 0; i < out[side].size(); ++i) differing += out[side][i] != first[side][i];
        EXPECT_EQ(differing, 0u) << "mode " << mode << " side " << side << " block " << block;
      }
    }
  }
}

TEST_F(StepLfoCoreTest, InterpolationGateAndSmoothingFollowTheirFormulas) {
  // Free, 8 steps of 6000 samples; steps 1 and 2 at -0.5 and 0.5.
  const auto setup = [](CoreRig& f) {
    f.L().sync = kSyncFree;
    f.L().speed = 8.0f;
    f.L().lengthInSteps = 8;
    f.core_.SetStep(0, 0, -0.5f);
    f.core_.SetStep(0, 1, 0.5f);
  };
  {
    CoreRig f;
    setup(f);
    f.L().interpolation = 1.0f;
    const std::vector<float> out = f.Render(6000, 128);
    for (int i : {0, 1, 1500, 3000, 5999}) {
      const float pos = static_cast<float>(static_cast<double>(i) / 48000.0) * 8.0f;
      EXPECT_NEAR(out[i], -0.5f + (0.5f - -0.5f) * pos, 1e-5) << i;
    }
  }
  {
    CoreRig f;
    setup(f);
    f.L().gateLength = 25.0f;
    f.L().offset = 0.1f;
    f.L().multiplier = 2.0f;
    const std::vector<float> out = f.Render(6000, 128);
    EXPECT_FLOAT_EQ(out[0], -0.5f * 2.0f + 0.1f);
    EXPECT_FLOAT_EQ(out[1499], -0.5f * 2.0f + 0.1f);
    EXPECT_FLOAT_EQ(out[1501], 0.1f);  // gated: u is the offset
  }
  {
    // Unipolar cuts negative steps at 0.
    CoreRig f;
    setup(f);
    f.L().rangeMode = 0.0f;
    EXPECT_EQ(f.Render(10, 10)[5], 0.0f);
  }
  // Smoothing: slew limit of 2 / n per sample, or a lag of exp(5.2 / n).
  for (float ms : {1.0f, -0.4f, 0.005f}) {
    CoreRig f;
    setup(f);
    f.L().smoothing = ms;
    const std::vector<float> out = f.Render(12000, 333);
    const double n = ms * 0.001 * kRate;
    float prev = 0.0f;
    for (size_t i = 0; i < out.size(); ++i) {
      const float raw = i < 6000 ? -0.5f : 0.5f;
      float expected = raw;
      if (n > 0.5) {
        const auto d = static_cast<float>(2.0 / n);
        if (raw - prev >= d) {
          expected = prev + d;
        } else if (raw - prev <= -d) {
          expected = prev - d;
        }
      } else if (n < -0.5) {
        const auto g = static_cast<float>(std::exp(5.2 / n));
        expected = (prev - raw) * g + raw;
      }
      ASSERT_NEAR(out[i], expected, 1e-6) << ms << " at " << i;
      prev = out[i];
    }
  }
}

TEST_F(StepLfoCoreTest, InputModesMixTheSignal) {
  struct Case {
    float mode;
    float expected;  // u = 0.25, x = 0.5
  };
  for (const Case& c : {Case{0, 0.75f}, Case{1, 0.125f}, Case{2, 0.5f + 0.125f}}) {
    StepLfoCore core;
    StepLfoParameters p;
    p.side[0].sync = kSyncFree;
    p.side[0].inputMode = c.mode;
    p.side[0].signalInput = 3;  // host input 3
    core.SetStep(0, 0, 0.25f);
    const std::vector<float> zero(16, 0.0f), signal(16, 0.5f);
    const float* inputs[kStepLfoInputCount] = {zero.data(), zero.data(), signal.data(),
                                               zero.data(), zero.data(), zero.data()};
    std::vector<float> l(16), r(16);
    float* outputs[2] = {l.data(), r.data()};
    core.PreRender(p, Playing(), kRate);
    core.ProcessSlice(inputs, outputs, 2, 16, zero.data());
    EXPECT_FLOAT_EQ(l[5], c.expected) << c.mode;
  }
}

TEST_F(StepLfoCoreTest, TriggerInputPlaysOneStepPerEdgeAndHolds) {
  L().sync = kSyncTrigTempo;
  L().beatDivisor = 5;  // 1/32: 3000 samples a step
  L().gateLength = 50.0f;
  L().offset = 0.0f;
  L().triggerInput = 4;
  std::vector<float> trig(40000, 0.0f);
  for (int at : {1000, 10000, 10100}) {
    for (int i = at; i < at + 50; ++i) trig[i] = 1.0f;
  }
  // 10050 .. 10100 stays at 0.2: inside the hysteresis, so 10100 is no new edge.
  for (int i = 10050; i < 10100; ++i) trig[i] = 0.2f;
  const std::vector<float> zero(40000, 0.0f);
  const float* inputs[kStepLfoInputCount] = {zero.data(), zero.data(), zero.data(),
                                             trig.data(), zero.data(), zero.data()};
  std::vector<float> l(40000), r(40000);
  for (int at = 0; at < 40000; at += 1000) {
    core_.PreRender(parameters_, Playing(at * 2.0 / kRate), kRate);
    const float* in[kStepLfoInputCount];
    for (int k = 0; k < kStepLfoInputCount; ++k) in[k] = inputs[k] + at;
    float* outputs[2] = {l.data() + at, r.data() + at};
    core_.ProcessSlice(in, outputs, 2, 1000, zero.data());
  }
  // Before any edge the side sits on step 1 without moving.
  EXPECT_EQ(l[999], 0.01f);
  // The edge on frame 1000 starts step 2 on that frame; half the step sounds, then the gate.
  EXPECT_EQ(l[1000], 0.02f);
  EXPECT_EQ(l[1000 + 1499], 0.02f);
  EXPECT_EQ(l[1000 + 1501], 0.0f);
  // It holds (gated) until the next edge, which plays step 3.
  EXPECT_EQ(l[9999], 0.0f);
  EXPECT_EQ(l[10000], 0.03f);
  EXPECT_EQ(l[14000], 0.0f);
  EXPECT_EQ(core_.State(0).currentStep, 2);
}

TEST_F(StepLfoCoreTest, TransportResetModesKeepOrMoveTheStepGrid) {
  struct Case {
    float mode;
    int64_t stepOneFrom;  // where step 1 starts again after a note at 20000 (in step 4)
  };
  // The note comes between two blocks. "Instant" (and "Closest" a third into the step) shifts
  // the grid by whole steps: step 1 plays from the next block and step 2 from 24000 as before.
  // "Delayed" waits for the step's end.
  const Case cases[] = {{kResetInstant, 20000}, {kResetClosest, 20000}, {kResetDelayed, 24000}};
  for (const Case& c : cases) {
    CoreRig f;
    f.L().sync = kSyncTransport;
    f.L().resetByNote = c.mode;
    f.Render(20000, 500);
    f.core_.NoteOn(60);
    const std::vector<float> out = f.Render(12000, 500);  // 20000 .. 31999
    const auto at = [&](int64_t frame) { return out[static_cast<size_t>(frame - 20000)]; };
    const int64_t stepTwoFrom = c.stepOneFrom == 24000 ? 30000 : 24000;
    if (c.stepOneFrom > 20000) {
      EXPECT_EQ(at(c.stepOneFrom - 1), 0.04f) << c.mode;
    }
    EXPECT_EQ(at(c.stepOneFrom), 0.01f) << c.mode;
    EXPECT_EQ(at(stepTwoFrom - 1), 0.01f) << c.mode;
    EXPECT_EQ(at(stepTwoFrom), 0.02f) << c.mode;
  }
}

TEST_F(StepLfoCoreTest, TriggerModeDelayedResetWaitsForTheTrigger) {
  L().sync = kSyncTrigFree;
  L().speed = 10.0f;
  L().resetByNote = kResetDelayed;
  L().triggerNoteMin = 36;
  L().triggerNoteMax = 36;
  L().resetNoteMin = 60;
  L().resetNoteMax = 60;
  Render(100, 100);
  for (int k = 0; k < 3; ++k) core_.NoteOn(36);  // three triggers: step 4
  EXPECT_EQ(Render(100, 100)[50], 0.04f);
  core_.NoteOn(60);  // reset pending: nothing moves yet
  EXPECT_EQ(Render(100, 100)[50], 0.04f);
  core_.NoteOn(36);  // the trigger takes the pending reset: step 1
  EXPECT_EQ(Render(100, 100)[50], 0.01f);
}

TEST_F(StepLfoCoreTest, QuadratureFollowsTheOtherSide) {
  L().sync = kSyncFree;
  L().speed = 10.0f;
  parameters_.side[1].sync = kSyncQuadrature;
  parameters_.side[1].phase = 90.0f;  // a quarter of the cycle: 4 steps on
  Render(4800 * 2 + 100, 500);
  EXPECT_EQ(core_.State(1).currentStep, core_.State(0).currentStep + 4);
  EXPECT_EQ(core_.Settings(1).rate, core_.Settings(0).rate);
}

// ---- randomiser and DAC ----

struct RandomRig : CoreRig {
  RandomRig() {
    L().sync = kSyncFree;
    L().speed = 48.0f;  // 1000 samples a step
    L().randomEnable = true;
  }
  // Half a step in; then each call crosses one step change.
  void Start() { Render(500, 500); }
  void NextStep() { Render(1000, 1000); }
  // The register after each of `steps` step changes.
  std::vector<uint64_t> Registers(int steps) {
    std::vector<uint64_t> registers;
    Start();
    for (int k = 0; k < steps; ++k) {
      NextStep();
      registers.push_back(core_.State(0).shiftRegister);
    }
    return registers;
  }
};

class StepLfoRandomTest : public ::testing::Test, public RandomRig {};

TEST_F(StepLfoRandomTest, RandomnessOneRepeatsWithTheRegisterLength) {
  for (float mode : {0.0f, 1.0f}) {
    RandomRig f;
    f.L().randomness = 1.0f;
    f.L().randomMode = mode;
    f.L().registerLength = 8;
    f.core_.MutableState(0).shiftRegister = 0b10110010;
    const std::vector<uint64_t> r = f.Registers(24);
    for (size_t k = 8; k < r.size(); ++k) EXPECT_EQ(r[k], r[k - 8]) << k;
    for (size_t k = 1; k < 8; ++k) EXPECT_NE(r[k], r[0]) << k;
    for (uint64_t v : r) EXPECT_EQ(v >> 8, 0u);
  }
}

TEST_F(StepLfoRandomTest, RandomnessMinusOneRunsAtDoubleLengthInverted) {
  for (float mode : {0.0f, 1.0f}) {
    RandomRig f;
    f.L().randomness = -1.0f;
    f.L().randomMode = mode;
    f.L().registerLength = 8;
    f.core_.MutableState(0).shiftRegister = 0b00000111;
    const std::vector<uint64_t> r = f.Registers(40);
    // After 8 shifts the register is its own complement; after 16 it is back. (The generator's
    // one value of exactly -1 does not flip; it does not come up in these 40 draws from seed 0.)
    for (size_t k = 8; k < r.size(); ++k) EXPECT_EQ(r[k], ~r[k - 8] & 0xFF) << k;
    for (size_t k = 16; k < r.size(); ++k) EXPECT_EQ(r[k], r[k - 16]) << k;
  }
}

TEST_F(StepLfoRandomTest, PlainReadingWritesTheCurrentOrNextStep) {
  for (bool setNext : {false, true}) {
    RandomRig f;
    f.L().randomness = 0.3f;
    f.L().registerLength = 12;
    f.L().dacBits = 5;
    f.L().randomSetNext = setNext;
    f.L().lengthInSteps = 4;
    f.Start();
    for (int k = 0; k < 10; ++k) {
      f.NextStep();
      const uint64_t r = f.core_.State(0).shiftRegister;
      const float m = 31.0f;
      const float h = m * 0.5f;
      const float expected = (static_cast<float>(r & 31) - h) / h;
      const int current = f.core_.State(0).currentStep;
      const int target = setNext ? (current + 1) % 4 : current;
      EXPECT_EQ(f.core_.Step(0, target), expected) << k;
    }
  }
}

TEST_F(StepLfoRandomTest, DacReadingSumsTheWeightsOfSetBits) {
  struct Case {
    float range;      // 0 unipolar, 1 bipolar
    float scaleMode;  // 0 manual, 1 automatic, 2 dynamic
    float scale;
    std::vector<float> weights;
  };
  const Case cases[] = {
      {0, 0, 1, {0.5f, -0.5f, 0.25f}},
      {1, 0, 1, {0.5f, -0.5f, 0.25f}},
      {1, 1, 1, {1, 1, 1, 1, 1, 1, 1, 1}},
      {1, 2, 1, {0.5f, 0.25f, 0.125f, 0.9f, -0.3f}},
      {1, 0, 0.5f, {0.9f, 0.8f, 0.7f}},  // clamped at 1
      {1, 2, 1, {0.5f, -0.5f}},          // a dynamic scale of 0 gives 0
  };
  for (const Case& c : cases) {
    RandomRig f;
    f.L().randomness = 0.0f;
    f.L().registerLength = 16;
    f.L().dacBits = static_cast<float>(c.weights.size());
    f.L().dacEnable = true;
    f.L().dacRangeMode = c.range;
    f.L().dacScaleMode = c.scaleMode;
    f.L().dacScale = c.scale;
    float sumAll = 0.0f;
    for (size_t b = 0; b < c.weights.size(); ++b) {
      f.core_.SetDacWeight(0, static_cast<int>(b), c.weights[b]);
      sumAll += c.weights[b];
    }
    f.Start();
    for (int k = 0; k < 12; ++k) {
      f.NextStep();
      const uint64_t r = f.core_.State(0).shiftRegister;
      float v = 0.0f;
      for (size_t b = 0; b < c.weights.size(); ++b) {
        if ((r >> b & 1) != 0 && (c.range != 0 || c.weights[b] > 0)) v += c.weights[b];
      }
      const float scale = c.scaleMode == 1   ? static_cast<float>(c.weights.size())
                          : c.scaleMode == 2 ? sumAll
                                             : c.scale;
      v *= scale > 0 ? 1.0f / scale : scale;
      v = std::clamp(v, -1.0f, 1.0f);
      EXPECT_FLOAT_EQ(f.core_.Step(0, f.core_.State(0).currentStep), v) << k;
    }
  }
}

TEST(StepLfoRegisterEditTest, EditsAreCheckedAndHeldAsTheRegisterTurns) {
  struct Case {
    RegisterEdit edit;
    bool valid;
  };
  const Case cases[] = {
      {{0, 0, 2}, true},   {{1, 47, 3}, true},  {{0, 5, 0}, true},   {{-1, 0, 2}, false},
      {{2, 0, 2}, false},  {{0, -1, 2}, false}, {{0, 48, 2}, false}, {{0, 64, 1}, false},
      {{0, 0, -1}, false}, {{0, 0, 4}, false},
  };
  for (const Case& c : cases) {
    StepLfoCore core;
    core.MutableState(0).shiftRegister = 0xF0;
    core.MutableState(1).shiftRegister = 0xF0;
    EXPECT_EQ(core.ApplyRegisterEdit(c.edit), c.valid);
    if (!c.valid) {
      EXPECT_EQ(core.State(0).shiftRegister, 0xF0u);
      EXPECT_EQ(core.State(1).shiftRegister, 0xF0u);
      EXPECT_EQ(core.State(0).heldEdit.mode, 0);
    }
  }
  // A held "set" keeps its bit on through the rotation; mode 0 lets it go.
  StepLfoCore core;
  StepLfoParameters p;
  p.side[0].sync = kSyncFree;
  p.side[0].speed = 48.0f;
  p.side[0].randomEnable = true;
  p.side[0].randomness = 1.0f;
  ASSERT_TRUE(core.ApplyRegisterEdit({0, 3, kRegisterEditSet}));
  const std::vector<float> zero(1000, 0.0f);
  const float* inputs[kStepLfoInputCount] = {zero.data(), zero.data(), zero.data(),
                                             zero.data(), zero.data(), zero.data()};
  std::vector<float> l(1000), r(1000);
  float* outputs[2] = {l.data(), r.data()};
  for (int k = 0; k < 10; ++k) {
    core.PreRender(p, Playing(), kRate);
    core.ProcessSlice(inputs, outputs, 2, 1000, zero.data());
    EXPECT_NE(core.State(0).shiftRegister & 8u, 0u) << k;
  }
  ASSERT_TRUE(core.ApplyRegisterEdit({0, 3, kRegisterEditEnd}));
  ASSERT_TRUE(core.ApplyRegisterEdit({0, 3, kRegisterEditClear}));
  ASSERT_TRUE(core.ApplyRegisterEdit({0, 3, kRegisterEditEnd}));
  EXPECT_EQ(core.State(0).shiftRegister & 8u, 0u);
}

}  // namespace
