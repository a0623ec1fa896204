/*
 * Exercises LfoCore directly, without a host: rates per sync mode, waveform values at set phases,
 * random and noise against a reference generator, input modes, transport locking, quadrature,
 * swing, note resets, protection against NaN, smoothing, display and reset. The LfoCoreTest
 * fixture keeps the parameters, transport and sample rate. A test changes them, then calls
 * PreRender, which computes each side's settings and may move the phase from the transport.
 * ProcessSlice or ProcessChannel then advances the phase and the output. Settings from a PreRender
 * hold for every slice until the next PreRender, which is what the block and slice tests rely on.
 */
#include "modules/lfo/lfo_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

namespace {

using namespace QvrlMirelockLFO;

// The 48 kHz rate is what makes 4800 samples equal 0.1 s in the transport and note tests.
constexpr double kRate = 48000.0;

// A default transport is treated as no host transport: tempo sync then gives rate 0 and locked
// modes sit at their offset.
LfoTransport NoTransport() {
  return LfoTransport{};
}
// The two flags mean the transport is present and playing. The position is in quarter notes, as
// the locking tests show (1.0 on a four-quarter cycle is a quarter turn).
LfoTransport Playing(double tempo, double position = 0.0) {
  return LfoTransport{true, true, tempo, position};
}
LfoTransport Stopped(double tempo, double position = 0.0) {
  return LfoTransport{true, false, tempo, position};
}

// The generator's values in 64-bit arithmetic, independent of the module's class.
class ReferenceNoise {
 public:
  // The state is kept in 64 bits and reduced modulo 2^32 after every step, so the sequence matches
  // a 32-bit unsigned generator without relying on wrap-around. The low 20 bits are centred on
  // zero and scaled.
  float Next() {
    x_ = (x_ * 49979693u + 15485867u) % (uint64_t{1} << 32);
    return static_cast<float>(static_cast<int64_t>(x_ & 0xFFFFF) - 0x80000) * 1.9073486e-6f;
  }

 private:
  uint64_t x_ = 0;
};

class LfoCoreTest : public testing::Test {
 protected:
  LfoSideParameters& L() { return params_.side[0]; }
  LfoSideParameters& R() { return params_.side[1]; }

  // Must follow any change to params_, transport_ or sampleRate_, because rendering uses only the
  // settings computed here.
  void PreRender() { core_.PreRender(params_, transport_, sampleRate_); }

  // Both sides over `frames` with a constant input; the output of `side`.
  std::vector<float> Render(uint32_t frames, int side = 0, float input = 0.0f) {
    std::vector<float> in(frames, input);
    std::vector<float> out[kLfoSideCount] = {std::vector<float>(frames),
                                             std::vector<float>(frames)};
    const float* inputs[kLfoSideCount] = {in.data(), in.data()};
    float* outputs[kLfoSideCount] = {out[0].data(), out[1].data()};
    core_.ProcessSlice(inputs, outputs, frames);
    return out[side];
  }

  // L's first output sample when the block starts at `phase`.
  float OutputAt(double phase, float input = 0.0f) {
    PreRender();
    core_.SetPhase(0, phase);
    return Render(1, 0, input)[0];
  }

  // The side's phase after the most recent PreRender, render or note.
  double Phase(int side) const { return core_.State(side).phase; }

  LfoCore core_;
  LfoParameters params_;
  LfoTransport transport_ = NoTransport();
  double sampleRate_ = kRate;
};

// ---- rates ----

struct RateCase {
  std::string what;
  float sync;
  float beats;
  float beatDivisor;
  bool triplet;
  float speed;
  float multiplier;
  LfoTransport transport;
  double rate;
};

void PrintTo(const RateCase& c, std::ostream* os) {
  *os << c.what;
}

class LfoRateTest : public testing::TestWithParam<RateCase> {};

// The increment is cycles per sample. For example, 0.5 Hz at 48 kHz gives about 1.04e-5.
TEST_P(LfoRateTest, RateAndIncrement) {
  const RateCase& c = GetParam();
  LfoSideParameters p;
  p.sync = c.sync;
  p.beats = c.beats;
  p.beatDivisor = c.beatDivisor;
  p.triplet = c.triplet;
  p.speed = c.speed;
  p.speedMultiplier = c.multiplier;
  const LfoSideSettings s = ComputeLfoSideSettings(p, c.transport, kRate, {}).settings;
  EXPECT_DOUBLE_EQ(s.rate, c.rate);
  EXPECT_DOUBLE_EQ(s.increment, c.rate / kRate);
}

// A divisor n means a 1/2^n note, and a cycle lasts `beats` of them. At 120 BPM, 4 quarters take 2
// s, giving 0.5 Hz. A triplet multiplies the rate by 1.5, so 0.5 becomes 0.75. At 90 BPM, 1/128
// triplet gives 48 × 1.5 = 72 Hz. Free rates are speed × 10^(multiplier − 1), with the multiplier
// truncated: 2.7 acts as 2, so 3 gives 30. The product is formed in single precision. A sync value
// outside the table or negative runs free.
INSTANTIATE_TEST_SUITE_P(
    Table, LfoRateTest,
    testing::Values(
        RateCase{"TempoQuarter", kSyncTempo, 4, 2, false, 5, 1, Playing(120), 0.5},
        RateCase{"TempoTriplet", kSyncTempo, 4, 2, true, 5, 1, Playing(120), 0.75},
        RateCase{"TempoSixteenth", kSyncTempo, 1, 4, false, 5, 1, Playing(120), 8.0},
        RateCase{"TempoLongest", kSyncTempo, 128, 0, false, 5, 1, Playing(120), 120.0 / 30720},
        RateCase{"TempoShortest", kSyncTempo, 1, 7, true, 5, 1, Playing(90), 90.0 / 1.25},
        RateCase{"TempoRunsWhileStopped", kSyncTempo, 4, 2, false, 5, 1, Stopped(120), 0.5},
        RateCase{"TempoWithoutTransport", kSyncTempo, 4, 2, false, 5, 1, NoTransport(), 0.0},
        RateCase{"TransportPlaying", kSyncTransport, 4, 2, false, 5, 1, Playing(120), 0.5},
        RateCase{"TransportStopped", kSyncTransport, 4, 2, false, 5, 1, Stopped(120), 0.5},
        RateCase{"Transport2Playing", kSyncTransport2, 4, 2, false, 5, 1, Playing(120), 0.5},
        RateCase{"Transport2Stopped", kSyncTransport2, 4, 2, false, 5, 1, Stopped(120), 0.0},
        RateCase{"StartStop", kSyncStartStop, 4, 2, false, 5, 1, Playing(120), 0.0},
        RateCase{"FreeTenth", kSyncFree, 4, 2, false, 5, 0, Playing(120), 5.0f * 0.1f},
        RateCase{"FreeTenthSinglePrecision", kSyncFree, 4, 2, false, 3, 0, NoTransport(),
                 static_cast<double>(3.0f * 0.1f)},
        RateCase{"FreeOne", kSyncFree, 4, 2, false, 3, 1, NoTransport(), 3.0},
        RateCase{"FreeTen", kSyncFree, 4, 2, false, 3, 2, NoTransport(), 30.0},
        RateCase{"FreeHundred", kSyncFree, 4, 2, false, 20, 3, NoTransport(), 2000.0},
        RateCase{"FreeSlowest", kSyncFree, 4, 2, false, 0.05f, 0, NoTransport(),
                 static_cast<double>(0.05f * 0.1f)},
        RateCase{"MultiplierTruncates", kSyncFree, 4, 2, false, 3, 2.7f, NoTransport(), 30.0},
        RateCase{"SyncOutsideRangeIsFree", 6, 4, 2, false, 3, 1, Playing(120), 3.0},
        RateCase{"SyncNegativeIsFree", -1, 4, 2, false, 3, 1, Playing(120), 3.0}),
    [](const testing::TestParamInfo<RateCase>& info) { return info.param.what; });

// ---- waveforms ----

struct WaveCase {
  std::string what;
  // A pointer to member that selects which waveform gets weight 1.
  float LfoSideParameters::*weight;
  float pulseWidth;
  float asymmetry;
  double phase;
  float expected;
};

void PrintTo(const WaveCase& c, std::ostream* os) {
  *os << c.what;
}

class LfoWaveformTest : public LfoCoreTest, public testing::WithParamInterface<WaveCase> {};

TEST_P(LfoWaveformTest, ValueAtPhase) {
  const WaveCase& c = GetParam();
  L().*c.weight = 1.0f;
  L().pulseWidth = c.pulseWidth;
  L().asymmetry = c.asymmetry;
  EXPECT_NEAR(OutputAt(c.phase), c.expected, 1e-6);
}

constexpr auto kSine = &LfoSideParameters::sine;
constexpr auto kTri = &LfoSideParameters::triangle;
constexpr auto kSquare = &LfoSideParameters::square;
constexpr auto kSaw = &LfoSideParameters::saw;

// The triangle rises from −1 at 0 to 1 at 0.5, and the saw from −1 to 1 over the cycle. The square
// is high while the phase is at most width %: at 50, 0.5 is high and 0.5001 low. Width 0 is high
// only at exactly 0, and width 100 is high to the end. Asymmetry moves the waveform's midpoint to
// 0.5 + asymmetry/200, so −100 puts it at 0, +100 at 1 and +50 at 0.75.
INSTANTIATE_TEST_SUITE_P(
    Table, LfoWaveformTest,
    testing::Values(WaveCase{"SineQuarter", kSine, 50, 0, 0.25, 1.0f},
                    WaveCase{"SineThreeQuarters", kSine, 50, 0, 0.75, -1.0f},
                    WaveCase{"TriangleStart", kTri, 50, 0, 0.0, -1.0f},
                    WaveCase{"TriangleEighth", kTri, 50, 0, 0.125, -0.5f},
                    WaveCase{"TriangleQuarter", kTri, 50, 0, 0.25, 0.0f},
                    WaveCase{"TriangleHalf", kTri, 50, 0, 0.5, 1.0f},
                    WaveCase{"TriangleThreeQuarters", kTri, 50, 0, 0.75, 0.0f},
                    WaveCase{"SawStart", kSaw, 50, 0, 0.0, -1.0f},
                    WaveCase{"SawHalf", kSaw, 50, 0, 0.5, 0.0f},
                    WaveCase{"SawThreeQuarters", kSaw, 50, 0, 0.75, 0.5f},
                    WaveCase{"SquareHighUpToWidth", kSquare, 50, 0, 0.5, 1.0f},
                    WaveCase{"SquareLowPastWidth", kSquare, 50, 0, 0.5001, -1.0f},
                    WaveCase{"SquareStart", kSquare, 50, 0, 0.0, 1.0f},
                    WaveCase{"SquareNarrowHigh", kSquare, 25, 0, 0.25, 1.0f},
                    WaveCase{"SquareNarrowLow", kSquare, 25, 0, 0.26, -1.0f},
                    WaveCase{"SquareWidthZeroAtZero", kSquare, 0, 0, 0.0, 1.0f},
                    WaveCase{"SquareWidthZeroJustAfter", kSquare, 0, 0, 0.001, -1.0f},
                    WaveCase{"SquareWidthZeroHalf", kSquare, 0, 0, 0.5, -1.0f},
                    WaveCase{"SquareFullWidth", kSquare, 100, 0, 0.999, 1.0f},
                    // Asymmetry -100: the midpoint at p = 0, the first half skipped.
                    WaveCase{"AsymMinusTriangleStart", kTri, 50, -100, 0.0, 1.0f},
                    WaveCase{"AsymMinusTriangleHalf", kTri, 50, -100, 0.5, 0.0f},
                    WaveCase{"AsymMinusSawStart", kSaw, 50, -100, 0.0, 0.0f},
                    WaveCase{"AsymMinusSawHalf", kSaw, 50, -100, 0.5, 0.5f},
                    WaveCase{"AsymMinusSineHalf", kSine, 50, -100, 0.5, -1.0f},
                    // Asymmetry +100: the midpoint at p = 1, the second half skipped.
                    WaveCase{"AsymPlusTriangleStart", kTri, 50, 100, 0.0, -1.0f},
                    WaveCase{"AsymPlusTriangleHalf", kTri, 50, 100, 0.5, 0.0f},
                    WaveCase{"AsymPlusSawHalf", kSaw, 50, 100, 0.5, -0.5f},
                    WaveCase{"AsymPlusSineHalf", kSine, 50, 100, 0.5, 1.0f},
                    // Asymmetry +50: the midpoint at p = 0.75.
                    WaveCase{"AsymHalfTrianglePeak", kTri, 50, 50, 0.75, 1.0f},
                    WaveCase{"AsymHalfTriangleRise", kTri, 50, 50, 0.375, 0.0f},
                    WaveCase{"AsymHalfTriangleFall", kTri, 50, 50, 0.875, 0.0f}),
    [](const testing::TestParamInfo<WaveCase>& info) { return info.param.what; });

TEST_F(LfoCoreTest, SineFollowsTheSineOverTheCycle) {
  L().sine = 1.0f;
  for (int i = 0; i < 512; ++i) {
    const double phase = i / 512.0;
    // 512 evenly spaced phases must stay within 1e-4 of the true sine.
    ASSERT_NEAR(OutputAt(phase), std::sin(2.0 * std::numbers::pi * phase), 1e-4) << phase;
  }
}

// The output is a weighted sum plus the offset: −0.5·1 + 0.25·0 + 0.5·(−0.5) − 1·1 + 0.125 =
// −1.625.
TEST_F(LfoCoreTest, WeightsAndOffsetAddUp) {
  L().sine = -0.5f;
  L().triangle = 0.25f;
  L().saw = 0.5f;
  L().square = -1.0f;
  L().offset = 0.125f;
  // At p = 0.25: sine 1, triangle 0, saw -0.5, square 1.
  EXPECT_NEAR(OutputAt(0.25), -0.5f + 0.0f - 0.25f - 1.0f + 0.125f, 1e-6);
}

// ---- random and noise ----

TEST_F(LfoCoreTest, RandomHoldsUntilThePhaseWraps) {
  // A power-of-two sample rate makes every increment exact in binary, so each wrap falls on a
  // known sample.
  sampleRate_ = 1024.0;
  L().speed = 8.0f;  // 1/128 of a cycle per sample, exactly
  L().random = 1.0f;
  PreRender();
  std::vector<float> out;
  // Blocks of 100 samples put the wraps at 128, 256 and so on inside blocks, so the held value
  // must survive block boundaries.
  for (int block = 0; block < 5; ++block) {
    const std::vector<float> part = Render(100);
    out.insert(out.end(), part.begin(), part.end());
  }
  // The generator steps every sample; the value drawn at the wrap is held for a cycle.
  ReferenceNoise noise;
  float held = 0.0f;
  for (size_t i = 0; i < out.size(); ++i) {
    const float n = noise.Next();
    // The generator is drawn every sample. At i = 127 the 128th increment completes the cycle, and
    // that sample's draw becomes the held value. Before the first wrap the held value is the reset
    // 0.
    if ((i + 1) % 128 == 0) held = n;
    ASSERT_EQ(out[i], held) << "sample " << i;
  }
}

TEST_F(LfoCoreTest, NoiseIsTheGeneratorEverySample) {
  L().noise = 1.0f;
  R().noise = 0.5f;
  PreRender();
  ReferenceNoise noise;
  for (int block = 0; block < 3; ++block) {
    std::vector<float> in(64, 0.0f);
    std::vector<float> left(64);
    std::vector<float> right(64);
    const float* inputs[kLfoSideCount] = {in.data(), in.data()};
    float* outputs[kLfoSideCount] = {left.data(), right.data()};
    core_.ProcessSlice(inputs, outputs, 64);
    for (size_t i = 0; i < left.size(); ++i) {
      const float n = noise.Next();
      ASSERT_EQ(left[i], n);
      // Both generators start from state 0 and so yield the same sequence. R's weight of 0.5 only
      // scales it, and three blocks show the sequence continuing across calls.
      ASSERT_EQ(right[i], n * 0.5f);  // each side its own generator, both from 0
    }
  }
}

// ---- input modes ----

struct InputCase {
  float mode;
  float input;
  float expected;
};

class LfoInputModeTest : public LfoCoreTest, public testing::WithParamInterface<InputCase> {};

TEST_P(LfoInputModeTest, CombinesTheInput) {
  const InputCase& c = GetParam();
  // The LFO value here is 1 + 0.25 = 1.25.
  L().triangle = 1.0f;  // 1 at p = 0.5
  L().offset = 0.25f;
  L().inputMode = c.mode;
  EXPECT_FLOAT_EQ(OutputAt(0.5, c.input), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LfoInputModeTest,
    testing::Values(InputCase{kInputAdd, 0.0f, 1.25f}, InputCase{kInputAdd, 0.5f, 1.75f},
                    InputCase{kInputMultiply, 0.5f, 0.625f},
                    InputCase{kInputMultiply, -1.0f, -1.25f}, InputCase{kInputCombine, 0.0f, 0.0f},
                    InputCase{kInputCombine, 1.0f, 2.25f}, InputCase{kInputCombine, 0.5f, 1.125f},
                    InputCase{2.9f, 0.5f, 1.125f}));  // truncated

// ---- transport locking ----

TEST_F(LfoCoreTest, TransportModesFollowTheSongPositionWhilePlaying) {
  for (const float mode :
       {static_cast<float>(kSyncTransport), static_cast<float>(kSyncTransport2)}) {
    SCOPED_TRACE(mode);
    // Reset keeps the first mode's rendered phase out of the second pass.
    core_.Reset();
    L().sync = mode;  // 4 beats of 1/4: a cycle of 4 quarters
    L().phase = 90.0f;
    transport_ = Playing(120, 1.0);
    PreRender();
    // Position 1 is 1/4 of the four-quarter cycle, and the 90° offset adds 0.25. Position 9 is
    // 2.25 cycles, which wraps back to 0.5.
    EXPECT_DOUBLE_EQ(Phase(0), 0.5);  // 1/4 of the cycle plus the offset
    EXPECT_DOUBLE_EQ(core_.Display(0).phaseOffset, 0.25);
    Render(4800);  // 0.1 s at 0.5 Hz
    EXPECT_NEAR(Phase(0), 0.55, 1e-9);

    transport_ = Playing(120, 9.0);
    PreRender();
    EXPECT_DOUBLE_EQ(Phase(0), 0.5);
    transport_ = Playing(120, -1.0);  // before the song's start
    PreRender();
    EXPECT_DOUBLE_EQ(Phase(0), 0.0);
  }
}

// After 4800 samples at 0.5 Hz both sides are at 0.05. Once stopped, Transport keeps its phase and
// runs on: 0.05, then 0.1. Transport2 jumps to the song position, 1/4 = 0.25, and holds it with
// rate 0.
TEST_F(LfoCoreTest, StoppedTransportRunsFreelyAndTransport2Parks) {
  L().sync = kSyncTransport;
  R().sync = kSyncTransport2;
  transport_ = Playing(120, 0.0);
  PreRender();
  Render(4800);
  transport_ = Stopped(120, 1.0);
  PreRender();
  EXPECT_NEAR(Phase(0), 0.05, 1e-9);  // where it was
  EXPECT_DOUBLE_EQ(Phase(1), 0.25);   // the song position
  EXPECT_DOUBLE_EQ(core_.Display(1).rate, 0.0);
  Render(4800);
  EXPECT_NEAR(Phase(0), 0.1, 1e-9);
  EXPECT_DOUBLE_EQ(Phase(1), 0.25);
}

// Distance on the phase circle, where 0.999 is close to 0.
double PhaseDistance(double a, double b) {
  // For example, 0.999 and 0 are 0.001 apart, not 0.999.
  double d = std::fabs(a - b);
  d -= std::floor(d);
  return std::min(d, 1.0 - d);
}

TEST_F(LfoCoreTest, TransportWithSwingMovesThePairsMiddle) {
  struct Case {
    double position;
    double phase;
  };
  // A cycle of one 8th (4 x 1/8 x 1 beat = 0.5 quarter); swing 66 on 16ths: the first 16th's
  // positions are spread over 66 % of the pair's time.
  L().sync = kSyncTransport;
  L().beats = 1.0f;
  L().beatDivisor = 3.0f;
  L().swing = 66.0f;
  // The pair lasts 0.5 quarter, and its first 16th covers 0.66 × 0.5 = 0.33 quarter. So 0.165 is
  // half of the first 16th (phase 0.25), and 0.415 is the middle of the second 16th's remaining
  // 0.17 (phase 0.75). Position 1.165 is two cycles on. A position just short of 0.5 lies next to
  // 1, which PhaseDistance treats as 0.
  for (const Case& c : {Case{0.0, 0.0}, Case{0.165, 0.25}, Case{0.33, 0.5}, Case{0.415, 0.75},
                        Case{1.165, 0.25}, Case{0.5 - 1e-9, 0.0}}) {
    transport_ = Playing(120, c.position);
    PreRender();
    EXPECT_LT(PhaseDistance(Phase(0), c.phase), 1e-5) << "position " << c.position;
  }
}

TEST_F(LfoCoreTest, StartStopParksThePhase) {
  L().sync = kSyncStartStop;
  L().saw = 1.0f;
  transport_ = Playing(120, 3.3);
  PreRender();
  // While playing, Start/Stop holds the phase at 0, so the saw gives −1. While stopped it parks at
  // 0.999999, giving 2p − 1.
  for (float v : Render(64)) ASSERT_EQ(v, -1.0f);
  transport_ = Stopped(120, 3.3);
  PreRender();
  for (float v : Render(64)) ASSERT_FLOAT_EQ(v, static_cast<float>(2 * 0.999999 - 1));
}

TEST_F(LfoCoreTest, WithoutTransportTheLockedModesSitAtTheirOffset) {
  L().sync = kSyncTransport2;
  L().phase = 36.0f;
  PreRender();
  Render(1000);
  PreRender();
  // Without a transport, Transport2 stays at its 36° offset (0.1) even after rendering, and swing
  // is off (−1).
  EXPECT_DOUBLE_EQ(Phase(0), 0.1);
  EXPECT_EQ(core_.Settings(0).swingAmount, -1.0f);
}

// ---- quadrature ----

TEST_F(LfoCoreTest, QuadratureFollowsTheOtherSide) {
  L().speed = 2.0f;
  R().sync = kSyncQuadrature;
  R().phase = 90.0f;
  core_.SetPhase(0, 0.9);
  PreRender();
  // R takes L's phase plus 90°: 0.9 + 0.25 = 1.15, which wraps to 0.15. R also takes L's rate of 2
  // and shows the 0.25 offset.
  EXPECT_NEAR(Phase(1), 0.15, 1e-12);
  EXPECT_DOUBLE_EQ(core_.Settings(1).rate, 2.0);
  EXPECT_DOUBLE_EQ(core_.Display(1).phaseOffset, 0.25);
  // Both run at L's rate through the block, so R stays a quarter ahead between updates.
  for (int block = 0; block < 10; ++block) {
    Render(1000);
    EXPECT_LT(PhaseDistance(Phase(1), Phase(0) + 0.25), 1e-9) << block;
    PreRender();
  }
}

// L follows R at 0.2 + 0.5 = 0.7. L's settings are computed before R's, so L can only take R's
// rate from the previous PreRender: 0 the first time, 4 the next.
TEST_F(LfoCoreTest, QuadratureOnTheLeftFollowsTheRightOfTheBlockBefore) {
  L().sync = kSyncQuadrature;
  L().phase = 180.0f;
  R().speed = 4.0f;
  core_.SetPhase(1, 0.2);
  PreRender();
  EXPECT_NEAR(Phase(0), 0.7, 1e-12);
  EXPECT_DOUBLE_EQ(core_.Settings(0).rate, 0.0);  // no rate of R yet
  PreRender();
  EXPECT_DOUBLE_EQ(core_.Settings(0).rate, 4.0);
}

// ---- swing ----

struct SwingCase {
  float swing;
  float swingType;
  LfoTransport transport;
  float amount;  // -1 = off
  double cycle;  // quarters in a pair
};

class LfoSwingSettingsTest : public testing::TestWithParam<SwingCase> {};

TEST_P(LfoSwingSettingsTest, Settings) {
  const SwingCase& c = GetParam();
  LfoSideParameters p;
  p.swing = c.swing;
  p.swingType = c.swingType;
  const LfoSideSettings s = ComputeLfoSideSettings(p, c.transport, kRate, {}).settings;
  EXPECT_FLOAT_EQ(s.swingAmount, c.amount);
  if (c.amount >= 0.0f) {
    // The cycle is compared only when swing is on.
    EXPECT_EQ(s.swingCycle, c.cycle);
  }
}

// The amount is swing/100, kept within 0.05 and 0.95. 50, 49.95, and 50.05 with swing type 1 all
// count as off, while 50.2 is on. Type 0 pairs span 0.5 quarter (two 16ths) and type 1 one
// quarter. Swing is off when stopped, at tempo 0, or without a transport. At 1e6 BPM a quarter is
// 2.88 samples, so the 5 % half of a 1.44-sample pair is about 0.07 sample.
INSTANTIATE_TEST_SUITE_P(Table, LfoSwingSettingsTest,
                         testing::Values(SwingCase{50.0f, 0, Playing(120), -1, 0},
                                         SwingCase{49.95f, 0, Playing(120), -1, 0},
                                         SwingCase{50.05f, 1, Playing(120), -1, 0},
                                         SwingCase{50.2f, 0, Playing(120, 0.75), 0.502f, 0.5},
                                         SwingCase{66.0f, 0, Playing(120, 0.75), 0.66f, 0.5},
                                         SwingCase{66.0f, 1, Playing(120, 0.75), 0.66f, 1.0},
                                         SwingCase{66.0f, 1, Playing(60, -0.25), 0.66f, 1.0},
                                         SwingCase{100.0f, 0, Playing(120), 0.95f, 0.5},
                                         SwingCase{0.0f, 0, Playing(120), 0.05f, 0.5},
                                         SwingCase{66.0f, 0, Stopped(120), -1, 0},
                                         SwingCase{66.0f, 0, Playing(0), -1, 0},
                                         SwingCase{66.0f, 0, NoTransport(), -1, 0},
                                         // A pair's shorter half under one sample: nothing to cut.
                                         SwingCase{95.0f, 0, Playing(1e6), -1, 0}));

// Sample counts between the saw's falls, rendering in blocks with the song position advancing.
std::vector<int> WrapIntervals(LfoCore& core, const LfoParameters& params, double tempo, int blocks,
                               uint32_t blockFrames) {
  std::vector<int> wraps;
  float previous = -2.0f;
  int sample = 0;
  std::vector<float> in(blockFrames, 0.0f);
  std::vector<float> left(blockFrames);
  std::vector<float> right(blockFrames);
  for (int block = 0; block < blocks; ++block) {
    // Each block's position is the samples rendered so far × tempo / (60 × rate) quarters, as a
    // host would report it.
    const double position = sample * tempo / (60.0 * kRate);
    core.PreRender(params, Playing(tempo, position), kRate);
    const float* inputs[kLfoSideCount] = {in.data(), in.data()};
    float* outputs[kLfoSideCount] = {left.data(), right.data()};
    core.ProcessSlice(inputs, outputs, blockFrames);
    for (float v : left) {
      // A fall of more than 1 between samples marks a saw wrap. Starting `previous` at −2 keeps
      // the first sample from counting.
      if (v < previous - 1.0f) wraps.push_back(sample);
      previous = v;
      ++sample;
    }
  }
  std::vector<int> intervals;
  for (size_t i = 1; i < wraps.size(); ++i) intervals.push_back(wraps[i] - wraps[i - 1]);
  return intervals;
}

// At 120 BPM a 16th is 6000 samples and a pair 12000. The first 16th gets 0.66 × 12000 = 7920
// samples and the second 4080. The block count always covers six pairs.
TEST_F(LfoCoreTest, SwingMakesTheFirstSixteenthOfEachPairLonger) {
  // One cycle per 16th (1 beat of 1/16) at 120 BPM: a pair of 16ths is 12000 samples, of which
  // the first 16th takes 66 %.
  L().sync = kSyncTempo;
  L().beats = 1.0f;
  L().beatDivisor = 4.0f;
  L().saw = 1.0f;
  L().swing = 66.0f;
  for (uint32_t blockFrames : {64u, 512u, 4096u}) {
    SCOPED_TRACE(blockFrames);
    core_.Reset();
    // The first wrap ends the first 16th: intervals alternate second, first, second, ...
    // A piece overruns its half by up to a sample, so single counts may be a few samples off.
    const std::vector<int> intervals =
        WrapIntervals(core_, params_, 120.0, 6 * 12000 / blockFrames, blockFrames);
    // At least four full pairs must be measured.
    ASSERT_GE(intervals.size(), 8u);
    for (size_t i = 0; i + 1 < intervals.size(); i += 2) {
      const int second = intervals[i];
      const int first = intervals[i + 1];
      EXPECT_NEAR(first, 7920, 4) << i;
      EXPECT_NEAR(second, 4080, 4) << i;
      EXPECT_NEAR(first + second, 12000, 1) << i;
    }
  }
}

TEST_F(LfoCoreTest, SwingOffKeepsTheSixteenthsEven) {
  L().sync = kSyncTempo;
  L().beats = 1.0f;
  L().beatDivisor = 4.0f;
  L().saw = 1.0f;
  // Both 50 and 49.95 mean no swing, so every 16th lasts 6000 samples.
  for (const float swing : {50.0f, 49.95f}) {
    core_.Reset();
    L().swing = swing;
    for (int interval : WrapIntervals(core_, params_, 120.0, 100, 512)) {
      EXPECT_NEAR(interval, 6000, 1);
    }
  }
}

// Cutting a block into slices (as MIDI events do) must not change the signal.
TEST_F(LfoCoreTest, SlicesRenderLikeOneBlock) {
  // At 120 BPM a 1/64 cycle is 1500 samples. Smoothing adds state that must carry across every
  // cut. Both cores get identical PreRender calls, and the slice sizes add up to the block of
  // 2048.
  for (const float swing : {50.0f, 70.0f}) {
    SCOPED_TRACE(swing);
    L().sync = kSyncTempo;
    L().beats = 1.0f;
    L().beatDivisor = 6.0f;  // 1/64: many pieces per block
    L().sine = 1.0f;
    L().swing = swing;
    L().smoothing = 0.2f;
    LfoCore whole;
    LfoCore sliced;
    const uint32_t kFrames = 2048;
    std::vector<float> in(kFrames, 0.0f);
    std::vector<float> a(kFrames);
    std::vector<float> b(kFrames);
    std::vector<float> unused(kFrames);
    for (int block = 0; block < 8; ++block) {
      const LfoTransport transport = Playing(120, block * kFrames * 120 / (60 * kRate));
      whole.PreRender(params_, transport, kRate);
      sliced.PreRender(params_, transport, kRate);
      whole.ProcessChannel(0, in.data(), a.data(), kFrames);
      uint32_t done = 0;
      for (uint32_t slice : {1u, 7u, 100u, 333u, 1000u, 607u}) {
        sliced.ProcessChannel(0, in.data() + done, b.data() + done, slice);
        done += slice;
      }
      ASSERT_EQ(done, kFrames);
      for (uint32_t i = 0; i < kFrames; ++i) ASSERT_NEAR(a[i], b[i], 1e-3) << block << ":" << i;
    }
  }
}

// ---- note on ----

TEST_F(LfoCoreTest, NoteOnResetsTheSidesThatAskForIt) {
  // A note sets each side that asks for it to its phase offset, here 90° = 0.25. R keeps 0.6.
  L().resetByNote = true;
  L().phase = 90.0f;
  R().phase = 90.0f;
  PreRender();
  core_.SetPhase(0, 0.6);
  core_.SetPhase(1, 0.6);
  core_.NoteOn(params_);
  EXPECT_DOUBLE_EQ(Phase(0), 0.25);
  EXPECT_DOUBLE_EQ(Phase(1), 0.6);

  // 360° wraps to 0.
  L().phase = 360.0f;  // a whole turn is the start again
  core_.NoteOn(params_);
  EXPECT_DOUBLE_EQ(Phase(0), 0.0);
}

// A note's reset of a transport-locked side holds while the host's position runs on as counted;
// the song position takes the phase back where the count starts over or the lock changes.
TEST_F(LfoCoreTest, ANotesResetHoldsUntilTheTransportTakesThePhaseBack) {
  struct Case {
    std::string what;
    float sync;
    double nextPosition;  // of the block after the note; 1.1 follows on
    bool nextPlaying;
    float nextPhase;  // "Phase" for that block
    double phase;     // after its PreRender
  };
  // 4 quarters at 120 BPM: 0.5 Hz. A block of 4800 samples (0.1 s, 0.2 quarters) from 0.9; the
  // note at its 2400th sample sets 0.25, and the block ends 0.025 later.
  const Case cases[] = {
      {"following on", kSyncTransport, 1.1, true, 90, 0.275},
      {"following on, Transport2", kSyncTransport2, 1.1, true, 90, 0.275},
      {"within the host's rounding", kSyncTransport, 1.1 + 1e-6, true, 90, 0.275},
      {"a jump", kSyncTransport, 2.0, true, 90, 0.75},
      {"a new offset", kSyncTransport, 1.1, true, 180, 0.775},
      {"stopped, Transport2 parks", kSyncTransport2, 1.1, false, 90, 0.525},
      {"stopped, Transport runs on", kSyncTransport, 1.1, false, 90, 0.275},
      {"Start/Stop after a note", kSyncStartStop, 1.1, true, 90, 0.25},
  };
  // Without the note's hold, the song position 1.1 with the 90° offset would give 1.1/4 + 0.25 =
  // 0.525. A held reset instead reads 0.25 + 2400 samples at 0.5 Hz = 0.275. A jump to 2.0 gives
  // 0.5 + 0.25 = 0.75, and a new 180° offset gives 0.275 + 0.5 = 0.775. Stopped Transport2 parks
  // on the song position. Start/Stop has rate 0 and keeps the note's 0.25.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    core_.Reset();
    // The side is reset to defaults so that the previous case's settings do not carry over.
    L() = {};
    L().sync = c.sync;
    L().phase = 90.0f;
    L().resetByNote = true;
    transport_ = Playing(120, 0.9);
    PreRender();
    Render(2400);
    core_.NoteOn(params_);
    EXPECT_DOUBLE_EQ(Phase(0), 0.25);
    Render(2400);
    transport_ = LfoTransport{true, c.nextPlaying, 120, c.nextPosition};
    L().phase = c.nextPhase;
    PreRender();
    EXPECT_NEAR(Phase(0), c.phase, 1e-9);
  }
}

// ---- faults that must not poison the phase ----

struct BadCase {
  std::string what;
  float sync;
  float beats;
  double sampleRate;
  LfoTransport transport;
};

void PrintTo(const BadCase& c, std::ostream* os) {
  *os << c.what;
}

class LfoNoNaNTest : public LfoCoreTest, public testing::WithParamInterface<BadCase> {};

// Beats of 0, a zero or NaN sample rate, or a NaN position must give rate and increment 0. The
// phase set before stays at 0.3, and the output and display stay finite. Swing and smoothing are
// on so their paths see the bad settings too, and four blocks show nothing drifting.
TEST_P(LfoNoNaNTest, KeepsThePhaseAndOutputsNumbers) {
  const BadCase& c = GetParam();
  L().sync = c.sync;
  L().beats = c.beats;
  L().sine = 1.0f;
  L().swing = 66.0f;
  L().smoothing = 1.0f;
  sampleRate_ = c.sampleRate;
  transport_ = c.transport;
  core_.SetPhase(0, 0.3);
  for (int block = 0; block < 4; ++block) {
    PreRender();
    EXPECT_EQ(core_.Settings(0).rate, 0.0);
    EXPECT_EQ(core_.Settings(0).increment, 0.0);
    for (float v : Render(256)) ASSERT_TRUE(std::isfinite(v));
    EXPECT_DOUBLE_EQ(Phase(0), 0.3);
    EXPECT_TRUE(std::isfinite(core_.Display(0).phase));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LfoNoNaNTest,
    testing::Values(
        BadCase{"TempoBeatsZero", kSyncTempo, 0, kRate, Playing(120, 3.7)},
        BadCase{"TransportBeatsZero", kSyncTransport, 0, kRate, Playing(120, 3.7)},
        BadCase{"TransportBeatsZeroStopped", kSyncTransport, 0, kRate, Stopped(120, 3.7)},
        BadCase{"Transport2BeatsZero", kSyncTransport2, 0, kRate, Playing(120, 3.7)},
        BadCase{"Transport2BeatsZeroStopped", kSyncTransport2, 0, kRate, Stopped(120, 3.7)},
        BadCase{"FreeSampleRateZero", kSyncFree, 4, 0.0, Playing(120, 3.7)},
        BadCase{"TempoSampleRateZero", kSyncTempo, 4, 0.0, Playing(120, 3.7)},
        BadCase{"FreeSampleRateNaN", kSyncFree, 4, std::numeric_limits<double>::quiet_NaN(),
                Playing(120, 3.7)},
        BadCase{"TransportPositionNaN", kSyncTransport2, 4, kRate,
                Stopped(120, std::numeric_limits<double>::quiet_NaN())}),
    [](const testing::TestParamInfo<BadCase>& info) { return info.param.what; });

TEST_F(LfoCoreTest, AnyIncrementKeepsThePhaseInRange) {
  struct Case {
    float speed;
    float multiplier;
    float sync;
    double sampleRate;
    double tempo;
  };
  // Speed 20 with multiplier 3 is 2000 Hz, so at sample rate 1 that is 2000 cycles a sample. Tempo
  // sync still runs while stopped, so a negative tempo drives the phase backwards. Random is on so
  // that the wrap handling is exercised. The phase must stay in [0, 1).
  for (const Case& c : {Case{20, 3, kSyncFree, 1.0, 120},      // 2000 cycles a sample
                        Case{20, 3, kSyncFree, 3.0, 120},      // 666.67
                        Case{4, 1, kSyncTempo, kRate, -120},   // running backwards
                        Case{4, 1, kSyncTempo, 7.0, -1e6}}) {  // backwards, many cycles
    core_.Reset();
    L().speed = c.speed;
    L().speedMultiplier = c.multiplier;
    L().sync = c.sync;
    L().random = 1.0f;
    sampleRate_ = c.sampleRate;
    transport_ = Stopped(c.tempo);
    for (int block = 0; block < 20; ++block) {
      PreRender();
      for (float v : Render(97)) ASSERT_TRUE(std::isfinite(v));
      ASSERT_GE(Phase(0), 0.0);
      ASSERT_LT(Phase(0), 1.0);
    }
  }
}

// WrapPhase returns the fractional part in [0, 1), so −0.25 wraps up to 0.75. It never returns 1:
// −1e-20 becomes 0 because 1 − 1e-20 rounds to 1. NaN and infinity map to 0.
TEST(WrapPhase, StaysBelowOne) {
  EXPECT_EQ(WrapPhase(0.0), 0.0);
  EXPECT_EQ(WrapPhase(1.0), 0.0);
  EXPECT_EQ(WrapPhase(2.75), 0.75);
  EXPECT_EQ(WrapPhase(-0.25), 0.75);
  EXPECT_EQ(WrapPhase(-1e-20), 0.0);  // 1 - 1e-20 rounds to 1
  EXPECT_EQ(WrapPhase(std::numeric_limits<double>::quiet_NaN()), 0.0);
  EXPECT_EQ(WrapPhase(std::numeric_limits<double>::infinity()), 0.0);
}

// ---- smoothing, display, reset ----

TEST_F(LfoCoreTest, SmoothingSlewsAndLagsTheOutput) {
  // Start/Stop with a square: -1 while stopped, +1 while playing.
  L().sync = kSyncStartStop;
  L().square = 1.0f;
  L().smoothing = 1.0f;  // 48 samples for a swing of 2
  // R copies L but with negative smoothing, a lag instead of a slew.
  R() = L();
  R().smoothing = -1.0f;
  transport_ = Stopped(120);
  PreRender();
  const std::vector<float> down = Render(100);
  for (int i = 0; i < 100; ++i) {
    // The slew moves at most 2/48 per sample from the starting 0 towards −1, reaching −1 at i =
    // 23.
    ASSERT_NEAR(down[i], std::max(-(i + 1) * 2.0f / 48.0f, -1.0f), 1e-5) << i;
  }
  transport_ = Playing(120);
  PreRender();
  const std::vector<float> up = Render(10);
  EXPECT_NEAR(up[0], -1.0f + 2.0f / 48.0f, 1e-5);  // carried across blocks

  // The lag closes the gap to −1 by a factor k = e^(−5.2/48) each sample, so after n samples the
  // output is −(1 − k^n). After 48 samples the remaining gap is e^(−5.2), about 0.55 %.
  core_.Reset();
  transport_ = Stopped(120);
  PreRender();
  const std::vector<float> lagged = Render(48, 1);
  const double k = std::exp(5.2 / -48.0);
  EXPECT_NEAR(lagged[0], -(1.0 - k), 1e-6);
  EXPECT_NEAR(lagged[47], -(1.0 - std::pow(k, 48)), 1e-5);
}

TEST_F(LfoCoreTest, DisplayShowsPhaseOutputOffsetAndRate) {
  L().speed = 2.0f;
  L().saw = 1.0f;
  R().sync = kSyncTransport;
  R().phase = 45.0f;
  transport_ = Playing(120, 0.0);
  PreRender();
  const std::vector<float> out = Render(1200);
  const LfoDisplayValues left = core_.Display(0);
  // L runs free at 2 Hz, so 1200 samples are 0.025 s and a phase of 0.05. A free side shows −1 as
  // its offset. R is transport-locked with a 45° offset, which is 0.125, at 0.5 Hz.
  EXPECT_FLOAT_EQ(left.phase, 0.05f);
  EXPECT_EQ(left.lastOutput, out.back());
  EXPECT_EQ(left.phaseOffset, -1.0);
  EXPECT_EQ(left.rate, 2.0);
  const LfoDisplayValues right = core_.Display(1);
  EXPECT_EQ(right.phaseOffset, 0.125);
  EXPECT_EQ(right.rate, 0.5);
}

TEST_F(LfoCoreTest, ResetClearsSettingsAndState) {
  L().random = 1.0f;
  L().speed = 20.0f;
  L().smoothing = -3.0f;
  L().swing = 70.0f;
  transport_ = Playing(120, 0.3);
  PreRender();
  Render(5000);
  // Reset clears the phase, the held random value, the generator state, the smoothing memory and
  // the increment, and turns swing off.
  core_.Reset();
  for (int side = 0; side < kLfoSideCount; ++side) {
    const LfoChannelState& s = core_.State(side);
    EXPECT_EQ(s.phase, 0.0);
    EXPECT_EQ(s.held, 0.0f);
    EXPECT_EQ(s.random.State(), 0u);
    EXPECT_EQ(s.smoothing.Last(), 0.0f);
    EXPECT_EQ(core_.Settings(side).increment, 0.0);
    EXPECT_EQ(core_.Settings(side).swingAmount, -1.0f);
  }
}

}  // namespace
