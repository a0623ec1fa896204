/*
 * Checks the CV Input core's three modes by calling PreRender with parameters built by Mode() and
 * then feeding synthetic samples through ProcessChannel. The plain decoder is checked against the
 * AC Encoder's own output. The generator is checked for its alternating carrier. The Ordel decoder
 * is checked for its low-pass corner limits, its loop set up from centre and time constants, its
 * scale, offset and smoothing, its lock and amplitude tracking, and its recovery from non-finite
 * input. Every run calls PreRender before ProcessChannel, and the core redesigns its filter or
 * retunes its loop there only when a setting or the sample rate has changed.
 */
#include "modules/cvinput/cvinput_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

#include "modules/acencoder/acencoder_core.h"
#include "modules/cvinput/cvinput_parameters.h"

namespace {

using namespace QvrlMirelockCVInput;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr double kPi = std::numbers::pi;

// Parameters with every channel set to one mode, with all other fields at their defaults.
CVInputParameters Mode(uint32_t mode) {
  CVInputParameters p;
  for (CVInputChannelParameters& c : p.channel) c.mode = mode;
  return p;
}

// Runs one channel over `in` as one slice.
std::vector<float> RunChannel(CVInputCore& core, int channel, const std::vector<float>& in) {
  // One call over the whole vector, so the channel sees it as a single slice.
  std::vector<float> out(in.size());
  core.ProcessChannel(channel, in.data(), out.data(), static_cast<uint32_t>(in.size()));
  return out;
}

// The AC Encoder's output for `in`, from reset, in slices of `slice` samples.
std::vector<float> Encoded(const std::vector<float>& in, uint32_t polarity, float minLevel,
                           float maxLevel) {
  // A fresh encoder with only channel 0 set, so the carrier starts from reset as the decoder
  // expects.
  QvrlMirelockACEncoder::ACEncoderCore encoder;
  QvrlMirelockACEncoder::ACEncoderParameters p;
  p.channel[0] = {true, polarity, minLevel, maxLevel};
  encoder.PreRender(p);
  std::vector<float> out(in.size());
  encoder.ProcessChannel(0, in.data(), out.data(), static_cast<uint32_t>(in.size()));
  return out;
}

// For every polarity and range, and whichever polarity the decoder is set to, each decoded sample
// equals the carrier's magnitude exactly and never falls below the encoder's lowest level.
TEST(CVInputDecoder, GivesBackTheAcEncodersLevelAcrossSlices) {
  std::vector<float> voltage(40);
  // A ramp from -1 to 0.95 in steps of 0.05 over 40 samples.
  for (size_t i = 0; i < voltage.size(); ++i) voltage[i] = -1.0f + 0.05f * static_cast<float>(i);
  struct Case {
    uint32_t polarity;
    float minLevel;
    float maxLevel;
    bool bipolar;  // the decoder's
  };
  for (const Case& c : {Case{QvrlMirelockACEncoder::kPolarityBipolar, 0.0f, 1.0f, true},
                        Case{QvrlMirelockACEncoder::kPolarityBipolar, 0.0f, 1.0f, false},
                        Case{QvrlMirelockACEncoder::kPolarityUnipolar, 0.2f, 0.6f, true},
                        Case{QvrlMirelockACEncoder::kPolarityUnipolar, 0.2f, 0.6f, false}}) {
    const std::vector<float> carrier = Encoded(voltage, c.polarity, c.minLevel, c.maxLevel);
    CVInputCore core;
    CVInputParameters p = Mode(kModeDecoder);
    p.channel[0].bipolar = c.bipolar;
    core.PreRender(p, 48000.0f);
    // Slices of 7, 4, 1, ... as the render road might cut them.
    std::vector<float> decoded;
    size_t at = 0;
    // The slices 7 + 4 + 1 + 9 + 3 + 16 add up to 40, the ramp's length, so the size check below
    // holds and every slice boundary falls at a different place.
    for (uint32_t n : {7u, 4u, 1u, 9u, 3u, 16u}) {
      const std::vector<float> part(carrier.begin() + static_cast<long>(at),
                                    carrier.begin() + static_cast<long>(at + n));
      const std::vector<float> out = RunChannel(core, 0, part);
      decoded.insert(decoded.end(), out.begin(), out.end());
      at += n;
    }
    ASSERT_EQ(decoded.size(), voltage.size());
    for (size_t i = 0; i < voltage.size(); ++i) {
      EXPECT_EQ(decoded[i], std::abs(carrier[i])) << i << " bipolar " << c.bipolar;
      EXPECT_GE(decoded[i], c.minLevel);
    }
  }
}

// With one sample of delay, a bipolar decoder reads the carrier of a steady 0.5 as -0.75 when
// scale is 1. Scale -1 turns it back to +0.75. Sample 0 is the inserted zero, so it is skipped.
TEST(CVInputDecoder, AnOddDelayInvertsABipolarDecoderAndScaleMinusOneRestoresIt) {
  std::vector<float> voltage(21, 0.5f);
  std::vector<float> carrier = Encoded(voltage, QvrlMirelockACEncoder::kPolarityBipolar, 0, 1);
  carrier.insert(carrier.begin(), 0.0f);  // one sample of delay
  for (float scale : {1.0f, -1.0f}) {
    CVInputCore core;
    CVInputParameters p = Mode(kModeDecoder);
    p.channel[1].bipolar = true;
    p.channel[1].scale = scale;
    core.PreRender(p, 48000.0f);
    const std::vector<float> out = RunChannel(core, 1, carrier);
    for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], -0.75f * scale) << i;
  }
}

TEST(CVInputDecoder, UnipolarRectifiesAndScales) {
  CVInputCore core;
  CVInputParameters p = Mode(kModeDecoder);
  p.channel[0].scale = 2.0f;
  core.PreRender(p, 44100.0f);
  // Unipolar takes the magnitude and multiplies it by the scale: -0.3 and 0.3 both give 0.6, and
  // -0.25 gives 0.5.
  EXPECT_EQ(RunChannel(core, 0, {-0.3f, 0.3f, -0.25f}), (std::vector<float>{0.6f, 0.6f, 0.5f}));
}

// Level 0.5 gives 0.5³ = 0.125, output with alternating sign and the input ignored. The second
// call carries the alternation on from the first, so it starts negative after the first call ended
// positive. Level 1 gives 1.
TEST(CVInputGenerator, AlternatesLevelCubedStartingPositive) {
  CVInputCore core;
  CVInputParameters p = Mode(kModeGenerator);
  p.channel[0].level = 0.5f;
  p.channel[1].level = 1.0f;
  core.PreRender(p, 48000.0f);
  EXPECT_EQ(RunChannel(core, 0, std::vector<float>(3, 0.9f)),
            (std::vector<float>{0.125f, -0.125f, 0.125f}));
  EXPECT_EQ(RunChannel(core, 0, std::vector<float>(2, 0.9f)),
            (std::vector<float>{-0.125f, 0.125f}));
  EXPECT_EQ(RunChannel(core, 1, {0.0f}), (std::vector<float>{1.0f}));
}

// Entering Generator from a decoder whose smoothing holds a fraction used to leave the carrier
// at that fraction: a wrong amplitude, or silence at 0.5. The carrier has storage of its own.
TEST(CVInputGenerator, StartsCleanlyWhenEnteredFromADecoder) {
  // The decoded levels include 0.5, a fraction, 1 and a negative value, so the carrier's start
  // cannot depend on what the decoder left behind.
  for (float decoded : {0.5f, 0.3f, 1.0f, -2.0f}) {
    CVInputCore core;
    CVInputParameters p = Mode(kModeDecoder);
    p.channel[0].smoothing = -5.0f;  // a lag, so the decoder's last value is a fraction
    p.channel[0].level = 0.5f;
    core.PreRender(p, 48000.0f);
    RunChannel(core, 0, std::vector<float>(50, decoded));
    p.channel[0].mode = kModeGenerator;
    core.PreRender(p, 48000.0f);
    // Whatever the decoder's last value was, the generator starts at +0.125 at level 0.5.
    EXPECT_EQ(RunChannel(core, 0, std::vector<float>(4, 0.0f)),
              (std::vector<float>{0.125f, -0.125f, 0.125f, -0.125f}))
        << decoded;
    // Back to the decoder and into Generator again: positive first once more.
    p.channel[0].mode = kModeDecoder;
    core.PreRender(p, 48000.0f);
    RunChannel(core, 0, std::vector<float>(3, decoded));
    p.channel[0].mode = kModeGenerator;
    core.PreRender(p, 48000.0f);
    EXPECT_EQ(RunChannel(core, 0, {0.0f})[0], 0.125f) << decoded;
  }
}

// 300 samples of a 17 kHz tone at 0.5 fill the Ordel low-pass history. A switch to Decoder must
// zero both the x and y histories, but keep the loop's phase, omega and detector.
TEST(CVInputCore, ChangingModeClearsTheLowpassHistoryButNotTheLoop) {
  CVInputCore core;
  CVInputParameters p = Mode(kModeOrdelDecoder);
  core.PreRender(p, 48000.0f);
  std::vector<float> tone(300);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * kPi * 17000.0 / 48000.0 * i));
  }
  RunChannel(core, 0, tone);
  // A copy is taken because `after` below refers to the same channel that PreRender changes.
  const CVInputChannel before = core.Channel(0);
  EXPECT_NE(before.lowpass.y[10], 0.0f);
  p.channel[0].mode = kModeDecoder;
  core.PreRender(p, 48000.0f);
  const CVInputChannel& after = core.Channel(0);
  for (float v : after.lowpass.x) EXPECT_EQ(v, 0.0f);
  for (float v : after.lowpass.y) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(after.phase, before.phase);
  EXPECT_EQ(after.omega, before.omega);
  EXPECT_EQ(after.detector, before.detector);
}

TEST(CVInputOrdel, TheFilterCornerIsLimitedAndRedesignedOnlyWhenItChanges) {
  struct Case {
    float asked;
    float used;
  };
  CVInputCore core;
  uint32_t designs = core.LowpassDesigns();
  for (const Case& c : {Case{0.117f, 0.117f}, Case{0.01f, kMinOrdelFilterCorner},
                        Case{0.05f, kMinOrdelFilterCorner}, Case{0.0f, kMinOrdelFilterCorner},
                        Case{kNaN, kMinOrdelFilterCorner}, Case{0.3f, 0.3f},
                        Case{1.0f, kMaxOrdelFilterCorner}, Case{0.45f, kMaxOrdelFilterCorner}}) {
    CVInputParameters p = Mode(kModeOrdelDecoder);
    p.ordelFilterFreq = c.asked;
    const float before = core.Lowpass().corner;
    core.PreRender(p, 48000.0f);
    EXPECT_EQ(core.Lowpass().corner, c.used) << c.asked;
    if (c.used != before) ++designs;
    EXPECT_EQ(core.LowpassDesigns(), designs) << c.asked;
    EXPECT_EQ(core.Lowpass().gain, 1.0f);
  }
  EXPECT_EQ(kMinOrdelFilterCorner, 0.068f);
  // After reset the next block designs again, even for the same corner.
  core.Reset();
  core.PreRender(Mode(kModeDecoder), 48000.0f);
  // The PreRender after Reset designs again even though the mode is plain Decoder.
  EXPECT_EQ(core.LowpassDesigns(), designs + 1);
}

// At its highest corner the single-precision recursion still settles on a constant input.
TEST(CVInputOrdel, TheLowpassAtItsLimitsSettlesOnAConstant) {
  for (float corner : {kMinOrdelFilterCorner, 0.117f, kMaxOrdelFilterCorner}) {
    CVInputCore core;
    CVInputParameters p = Mode(kModeOrdelDecoder);
    p.ordelFilterFreq = corner;
    core.PreRender(p, 48000.0f);
    // A fresh history steps the designed low-pass 30000 times on a constant 0.5. Only the last
    // 10000 outputs are checked.
    modules::LowpassHistory<kOrdelFilterOrder> h;
    float lowest = 1e9f;
    float highest = -1e9f;
    for (int k = 0; k < 30000; ++k) {
      const float y = modules::LowpassStep(core.Lowpass(), h, 0.5f);
      if (k < 20000) continue;
      lowest = std::min(lowest, y);
      highest = std::max(highest, y);
    }
    // The lowest corner has the poles nearest z = 1, where f32 coefficients cost most.
    const float tolerance = corner == kMinOrdelFilterCorner ? 0.1f : 0.005f;
    // Relative bands: ±0.025 at the lowest corner and ±0.00125 otherwise.
    EXPECT_NEAR(lowest, 0.5f, 0.5f * tolerance) << corner;
    EXPECT_NEAR(highest, 0.5f, 0.5f * tolerance) << corner;
  }
}

TEST(CVInputOrdel, TheLoopIsSetUpFromCentreAndTausAndRetunedWhenTheyChange) {
  CVInputCore core;
  CVInputParameters p = Mode(kModeOrdelDecoder);
  core.PreRender(p, 48000.0f);
  const modules::FilterSetupRecord& loop = core.Loop();
  EXPECT_EQ(loop.sampleRate, 48000.0f);
  EXPECT_EQ(loop.frequency, 17000.0f);
  EXPECT_EQ(loop.loopGainConstant, 100.0f * 1e-7f);
  EXPECT_EQ(loop.timeConstant, 100.0f * 0.001f);
  // With timeConstant τ = 0.1 s, t = tan(1 / (2·τ·48000)) ≈ 1.04e-4. The zero coefficient (t −
  // 1)/(t + 1) is then ≈ −0.99979, and the loop gain (τ / 1e-5)(1 + t) ≈ 10001.
  const double t = std::tan(1.0 / (2.0 * 0.1 * 48000.0));
  EXPECT_NEAR(loop.zeroCoefficient, (t - 1.0) / (t + 1.0), 1e-7);
  EXPECT_NEAR(loop.loopGain / ((0.1 / 1e-5) * (1.0 + t)), 1.0, 1e-6);
  // Both channels start at the centre in radians per second: 2π·17000.
  for (int k = 0; k < 2; ++k) EXPECT_DOUBLE_EQ(core.Channel(k).omega, 2.0 * kPi * 17000.0);

  // Running moves the loop; a new centre retunes it but keeps phase and detector.
  std::vector<float> tone(100, 0.3f);
  RunChannel(core, 0, tone);
  // Phase and detector are saved after running, so the retune below can be shown to keep them.
  const double phase = core.Channel(0).phase;
  const double detector = core.Channel(0).detector;
  p.ordelCentre = 16500.0f;
  core.PreRender(p, 48000.0f);
  EXPECT_DOUBLE_EQ(core.Channel(0).omega, 2.0 * kPi * 16500.0);
  EXPECT_EQ(core.Channel(0).phase, phase);
  EXPECT_EQ(core.Channel(0).detector, detector);
  // Unchanged settings leave the running loop alone.
  RunChannel(core, 0, tone);
  const double running = core.Channel(0).omega;
  // A PreRender with unchanged settings leaves omega where the loop moved it, rather than
  // resetting it to the centre.
  core.PreRender(p, 48000.0f);
  EXPECT_EQ(core.Channel(0).omega, running);
  // A new sample rate retunes both channels.
  core.PreRender(p, 44100.0f);
  // A new rate is enough to retune both channels, including channel 1, which never ran.
  EXPECT_EQ(core.Loop().samplePeriod, 1.0 / 44100.0);
  EXPECT_DOUBLE_EQ(core.Channel(1).omega, 2.0 * kPi * 16500.0);
}

// Ordel scale is scale / offset (2 / 0.5 = 4), and an offset of 0 leaves it unchanged. Positive
// smoothing in ms is a slew and negative is a lag; at 44100 Hz, 10 ms is 441 samples and −0.5 ms
// is −22.05. A forced lag replaces a shorter one (−0.2 becomes −0.5) but leaves a slew or a longer
// lag alone. A force of 0 adds nothing. The plain decoder ignores both offset and force.
TEST(CVInputOrdel, OffsetScalesAndForcedSmoothing) {
  struct Case {
    const char* what;
    uint32_t mode;
    float scale;
    float offset;
    float smoothing;  // ms
    float force;      // ms
    float expectedScale;
    float slewSamples;  // 0: no slew
    float lagSamples;   // 0: no lag
  };
  const Case cases[] = {
      {"offset divides", kModeOrdelDecoder, 2.0f, 0.5f, 0.0f, -0.5f, 4.0f, 0.0f, -22.05f},
      {"offset 0 keeps the scale", kModeOrdelDecoder, -3.0f, 0.0f, 0.0f, -0.5f, -3.0f, 0.0f,
       -22.05f},
      {"slew ignores force", kModeOrdelDecoder, 1.0f, 0.25f, 10.0f, -0.5f, 4.0f, 441.0f, 0.0f},
      {"longer lag stays", kModeOrdelDecoder, 1.0f, 1.0f, -1.0f, -0.5f, 1.0f, 0.0f, -44.1f},
      {"shorter lag forced", kModeOrdelDecoder, 1.0f, 1.0f, -0.2f, -0.5f, 1.0f, 0.0f, -22.05f},
      {"force 0 leaves none", kModeOrdelDecoder, 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f},
      {"decoder ignores offset and force", kModeDecoder, 2.0f, 0.5f, 0.0f, -0.5f, 2.0f, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    CVInputCore core;
    CVInputParameters p = Mode(c.mode);
    p.channel[1].scale = c.scale;
    p.channel[1].smoothing = c.smoothing;
    p.channel[1].ordelOffset = c.offset;
    p.ordelForceSmooth = c.force;
    core.PreRender(p, 44100.0f);
    const CVInputChannel& ch = core.Channel(1);
    EXPECT_EQ(ch.scale, c.expectedScale) << c.what;
    const modules::SmoothingCoefficients k = ch.smoothing.Coefficients();
    // The slew coefficient is 2 / samples, and the lag coefficient is exp(5.2 / samples). The
    // lag's samples are negative, so the lag coefficient is below 1; for example, exp(5.2 /
    // −22.05) ≈ 0.79.
    EXPECT_FLOAT_EQ(k.slew, c.slewSamples != 0.0f ? 2.0f / c.slewSamples : 0.0f) << c.what;
    EXPECT_FLOAT_EQ(k.lag, c.lagSamples != 0.0f ? std::exp(5.2f / c.lagSamples) : 0.0f) << c.what;
  }
}

// The Ordel carrier: a tone near the centre whose amplitude carries the voltage.
std::vector<float> AmCarrier(double frequency, double rate, const std::vector<float>& amplitude,
                             double startPhase = 0.3) {
  // Each sample is the given amplitude times a sine at `frequency`, starting from `startPhase`
  // radians.
  std::vector<float> x(amplitude.size());
  for (size_t i = 0; i < x.size(); ++i) {
    x[i] = amplitude[i] * static_cast<float>(std::sin(
                              2.0 * kPi * frequency / rate * static_cast<double>(i) + startPhase));
  }
  return x;
}

TEST(CVInputOrdel, LocksToTheCarrierAndFollowsItsAmplitude) {
  constexpr double kRate = 48000.0;
  // The carrier sits on the 17 kHz centre, 150 Hz above it and 100 Hz below it.
  for (double frequency : {17000.0, 17150.0, 16900.0}) {
    // 0.2 s at amplitude 0.8, then 0.2 s at 0.3.
    std::vector<float> amplitude(19200, 0.8f);
    amplitude.resize(38400, 0.3f);
    const std::vector<float> in = AmCarrier(frequency, kRate, amplitude);
    CVInputCore core;
    CVInputParameters p = Mode(kModeOrdelDecoder);
    core.PreRender(p, static_cast<float>(kRate));
    std::vector<float> out;
    for (size_t at = 0; at < in.size(); at += 512) {
      // PreRender comes before every 512-sample block with unchanged settings, as a host would
      // call it, and must not disturb the running loop.
      core.PreRender(p, static_cast<float>(kRate));
      const size_t n = std::min<size_t>(512, in.size() - at);
      const std::vector<float> part =
          RunChannel(core, 0,
                     std::vector<float>(in.begin() + static_cast<long>(at),
                                        in.begin() + static_cast<long>(at + n)));
      out.insert(out.end(), part.begin(), part.end());
    }
    // Offset 0.5, Scale 1: out = (0.5 - A / 2) / 0.5 = 1 - A. The loop's phase jitters with the
    // carrier's second harmonic, which costs the demodulated level about 3 % of A times A.
    for (size_t i = 9600; i < 19200; i += 37) {
      // Checks start at sample 9600 (0.1 s), once the loop has locked, and take every 37th sample.
      // The expected 0.2 has a band of ±0.024.
      ASSERT_NEAR(out[i], 1.0f - 0.8f, 0.03f * 0.8f) << frequency << " " << i;
    }
    // Sample 28800 is 0.1 s into the 0.3 stretch, so the expected 0.7 has a band of ±0.009.
    for (size_t i = 28800; i < 38400; i += 37) {
      ASSERT_NEAR(out[i], 1.0f - 0.3f, 0.03f * 0.3f) << frequency << " " << i;
    }
    // Locked: the level holds still.
    const auto [low, high] = std::minmax_element(out.begin() + 28800, out.end());
    EXPECT_LT(*high - *low, 0.002f) << frequency;
  }
}

TEST(CVInputOrdel, WithoutACarrierTheOutputIsTheOffset) {
  CVInputCore core;
  CVInputParameters p = Mode(kModeOrdelDecoder);
  p.channel[0].ordelOffset = 0.25f;
  p.channel[0].scale = 2.0f;
  core.PreRender(p, 48000.0f);
  // 4000 samples of silence give the detector time to settle at zero.
  const std::vector<float> out = RunChannel(core, 0, std::vector<float>(4000, 0.0f));
  EXPECT_FLOAT_EQ(out.back(), 2.0f);  // (0.25 - 0) * 2 / 0.25
}

// Samples that are not numbers, or are huge, must neither hang the loop's phase wrapping nor
// leave the loop and the low-pass poisoned.
TEST(CVInputOrdel, RecoversFromInputsThatAreNotNumbersOrHuge) {
  // Ten bad samples at 4800 to 4809 fall into a 0.4 s carrier at 0.6 that has already locked.
  for (float bad : {kNaN, kInf, -kInf, 1e30f, -3e38f}) {
    CVInputCore core;
    CVInputParameters p = Mode(kModeOrdelDecoder);
    core.PreRender(p, 48000.0f);
    std::vector<float> in = AmCarrier(17000.0, 48000.0, std::vector<float>(19200, 0.6f));
    for (size_t i = 4800; i < 4810; ++i) in[i] = bad;
    const std::vector<float> out = RunChannel(core, 0, in);
    // Output must stay finite only for NaN and infinities. Huge finite inputs may show through for
    // a while.
    if (!std::isfinite(bad)) {
      for (float v : out) ASSERT_TRUE(std::isfinite(v)) << bad;
    }
    // However large the input, the phase stays wrapped into [−π, π).
    EXPECT_GE(core.Channel(0).phase, -kPi);
    EXPECT_LT(core.Channel(0).phase, kPi);
    // Locked again by the end.
    EXPECT_NEAR(out.back(), 0.4f, 0.03f * 0.6f) << bad;
  }
}

// A raw mode is clamped first and then truncated. −1 and NaN give Decoder, 0.99 gives Decoder, 1
// gives Generator, and 2, 9, 1e30 and infinity give Ordel Decoder.
TEST(CVInputParameters, ModeIsTheTruncatedValueClampedFirst) {
  const std::pair<float, uint32_t> cases[] = {
      {0.0f, kModeDecoder},      {0.99f, kModeDecoder},      {1.0f, kModeGenerator},
      {2.0f, kModeOrdelDecoder}, {9.0f, kModeOrdelDecoder},  {-1.0f, kModeDecoder},
      {kNaN, kModeDecoder},      {1e30f, kModeOrdelDecoder}, {kInf, kModeOrdelDecoder},
  };
  for (const auto& [value, mode] : cases) {
    // All other values stay zero, and only channel 1's mode row is set.
    float values[kCVInputParameterCount] = {};
    values[kFirstChannelParameter[1] + kRowMode] = value;
    const CVInputParameters p =
        CVInputParametersFromValues(std::span<const float, kCVInputParameterCount>(values));
    EXPECT_EQ(p.channel[1].mode, mode) << value;
  }
}

}  // namespace
