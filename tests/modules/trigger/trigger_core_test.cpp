// The Trigger's signal processing on its own: the four output modes, the override, the pulse,
// smoothing and CV triggering at the crossing sample.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "modules/trigger/trigger_core.h"

namespace {

using namespace QvrlMirelockTrigger;

constexpr float kRate = 48000.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TriggerSettings Mode(uint32_t mode, float low = -0.5f, float high = 0.75f) {
  TriggerSettings s;
  s.outputMode = mode;
  s.minVoltage = low;
  s.maxVoltage = high;
  s.triggerSamples = 5;
  return s;
}

// Linear envelope segments of 10, 10, 10, 10 and 10 samples at 48 kHz.
modules::EnvelopeParameters TenSampleSegments() {
  modules::EnvelopeParameters p;
  const float t = 10.5f / kRate;  // truncated to 10 samples
  p.times = {t, t, t, t, t};
  p.shapes.fill(1.0f);
  p.types.fill(0.0f);
  p.levelA1 = 0.5f;
  p.levelA2 = 1.0f;
  p.sustain = 0.5f;
  p.levelR1 = 0.25f;
  return p;
}

// Runs slices of `slice` frames over `frames`, the slice update before each, as the module does.
std::vector<float> RunSlices(TriggerCore& core, uint32_t frames, uint32_t slice = 16,
                             const std::vector<float>& input = {},
                             const modules::EnvelopeParameters& envelope = TenSampleSegments()) {
  std::vector<float> in = input;
  in.resize(frames, 0.0f);
  std::vector<float> out(frames, -99.0f);
  for (uint32_t at = 0; at < frames; at += slice) {
    const uint32_t n = std::min(slice, frames - at);
    core.UpdateSlice(envelope.sustain);
    core.Process(in.data() + at, out.data() + at, n, envelope, kRate);
  }
  return out;
}

TEST(TriggerCore, GateModeFollowsTheNote) {
  TriggerCore core;
  core.SetSettings(Mode(kOutputGate));
  EXPECT_EQ(RunSlices(core, 4), std::vector<float>(4, -0.5f));
  core.NoteOn(0.5f, 5, TenSampleSegments(), kRate);
  EXPECT_TRUE(core.Gate());
  EXPECT_EQ(RunSlices(core, 40), std::vector<float>(40, 0.75f));
  core.NoteOff(TenSampleSegments(), kRate);
  EXPECT_FALSE(core.Gate());
  EXPECT_EQ(RunSlices(core, 4), std::vector<float>(4, -0.5f));
}

TEST(TriggerCore, TriggerModePulsesForItsSamplesAcrossSlices) {
  struct Case {
    uint32_t samples;
    uint32_t slice;
  };
  for (const Case c : {Case{5, 16}, Case{5, 2}, Case{1, 3}, Case{37, 8}}) {
    TriggerCore core;
    core.SetSettings(Mode(kOutputTrigger));
    core.NoteOn(1.0f, c.samples, TenSampleSegments(), kRate);
    core.NoteOff(TenSampleSegments(), kRate);  // the pulse runs out by itself
    const std::vector<float> out = RunSlices(core, 64, c.slice);
    for (uint32_t i = 0; i < 64; ++i) {
      ASSERT_EQ(out[i], i < c.samples ? 0.75f : -0.5f) << c.samples << " " << i;
    }
    EXPECT_EQ(core.TriggerRemaining(), 0u);
  }
  // A note on restarts the pulse.
  TriggerCore core;
  core.SetSettings(Mode(kOutputTrigger));
  core.NoteOn(1.0f, 4, TenSampleSegments(), kRate);
  RunSlices(core, 2);
  core.NoteOn(1.0f, 4, TenSampleSegments(), kRate);
  EXPECT_EQ(RunSlices(core, 6), (std::vector<float>{0.75f, 0.75f, 0.75f, 0.75f, -0.5f, -0.5f}));
}

TEST(TriggerCore, PulseLengthIsTruncatedAndAtLeastOneSample) {
  EXPECT_EQ(TriggerSamplesOf(0.0f, 48000.0f), 1u);   // "Trigger Length" 0
  EXPECT_EQ(TriggerSamplesOf(0.2f, 48000.0f), 9u);   // 9.6 samples
  EXPECT_EQ(TriggerSamplesOf(1.0f, 44100.0f), 44u);  // 44.1
  EXPECT_EQ(TriggerSamplesOf(100.0f, 96000.0f), 9600u);
  EXPECT_EQ(TriggerSamplesOf(kNaN, 48000.0f), 1u);
  EXPECT_EQ(TriggerSamplesOf(1.0f, 0.0f), 1u);
}

TEST(TriggerCore, EnvelopeModeMapsTheLevelsBetweenMinAndMax) {
  TriggerCore core;
  core.SetSettings(Mode(kOutputEnvelope, -1.0f, 1.0f));
  core.NoteOn(1.0f, 5, TenSampleSegments(), kRate);
  const std::vector<float> attack = RunSlices(core, 40, 7);
  // A1 0 -> 0.5 in 10 samples, A2 0.5 -> 1, A3 1 -> 0.5, then the sustain 0.5.
  for (uint32_t i = 0; i < 10; ++i) ASSERT_NEAR(attack[i], -1.0f + 2.0f * 0.05f * (i + 1), 1e-6);
  ASSERT_NEAR(attack[19], 1.0f, 1e-6);
  ASSERT_NEAR(attack[29], 0.0f, 1e-6);
  for (uint32_t i = 30; i < 40; ++i) ASSERT_NEAR(attack[i], 0.0f, 1e-6) << i;
  core.NoteOff(TenSampleSegments(), kRate);
  const std::vector<float> release = RunSlices(core, 30, 7);
  ASSERT_NEAR(release[9], -0.5f, 1e-6);   // R1 ends at 0.25
  ASSERT_NEAR(release[19], -1.0f, 1e-6);  // R2 ends at 0
  for (uint32_t i = 20; i < 30; ++i) ASSERT_EQ(release[i], -1.0f) << i;
}

TEST(TriggerCore, VelocityModeHoldsTheLastNotesVelocity) {
  TriggerCore core;
  core.SetSettings(Mode(kOutputVelocity, 0.0f, 0.5f));
  EXPECT_EQ(RunSlices(core, 2), std::vector<float>(2, 0.0f));
  core.NoteOn(0.5f, 5, TenSampleSegments(), kRate);
  EXPECT_EQ(RunSlices(core, 2), std::vector<float>(2, 0.25f));
  core.NoteOff(TenSampleSegments(), kRate);
  EXPECT_EQ(RunSlices(core, 2), std::vector<float>(2, 0.25f));
}

TEST(TriggerCore, OverrideWritesItsLevelWhateverTheGate) {
  TriggerCore core;
  TriggerSettings s = Mode(kOutputGate);
  s.overrideGate = true;
  s.overrideLevel = 0.125f;
  core.SetSettings(s);
  core.NoteOn(1.0f, 5, TenSampleSegments(), kRate);
  EXPECT_EQ(RunSlices(core, 8), std::vector<float>(8, 0.125f));
}

TEST(TriggerCore, SmoothingCarriesAcrossSlicesAndModes) {
  TriggerCore core;
  TriggerSettings s = Mode(kOutputGate, 0.0f, 1.0f);
  s.smoothing.slew = 0.25f;
  core.SetSettings(s);
  core.NoteOn(1.0f, 5, TenSampleSegments(), kRate);
  EXPECT_EQ(RunSlices(core, 6, 3), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.0f, 1.0f, 1.0f}));
  core.NoteOff(TenSampleSegments(), kRate);
  s.smoothing = {0.0f, 0.5f};  // lag: halfway each sample
  core.SetSettings(s);
  EXPECT_EQ(RunSlices(core, 3), (std::vector<float>{0.5f, 0.25f, 0.125f}));
  s.smoothing = {};
  core.SetSettings(s);
  EXPECT_EQ(RunSlices(core, 2), (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(core.SmoothedOutput(), 0.0f);
}

TEST(TriggerCore, CVTriggeringActsAtTheCrossingSample) {
  TriggerCore core;
  TriggerSettings s = Mode(kOutputGate, 0.0f, 1.0f);
  s.cvTriggerEnabled = true;
  s.cvThreshold = 0.25f;
  core.SetSettings(s);
  std::vector<float> input(300, 0.0f);
  for (uint32_t i = 100; i < 200; ++i) input[i] = 0.5f;
  input[150] = 0.25f;  // exactly at the threshold: below it, the gate closes there
  input[151] = 0.3f;   // and opens again
  input[250] = kNaN;   // a NaN counts as 0: no trigger
  for (uint32_t slice : {300u, 64u, 1u}) {
    TriggerCore c;
    c.SetSettings(s);
    const std::vector<float> out = RunSlices(c, 300, slice, input);
    for (uint32_t i = 0; i < 300; ++i) {
      const bool open = i >= 100 && i < 200 && i != 150;
      ASSERT_EQ(out[i], open ? 1.0f : 0.0f) << "slice " << slice << " sample " << i;
    }
    EXPECT_FALSE(c.Gate());
    EXPECT_EQ(c.Velocity(), 1.0f);  // a crossing plays at full velocity
  }
}

TEST(TriggerCore, CVCrossingsStartTheEnvelopeAndThePulse) {
  TriggerCore core;
  TriggerSettings s = Mode(kOutputTrigger, 0.0f, 1.0f);
  s.cvTriggerEnabled = true;
  s.triggerSamples = 3;
  core.SetSettings(s);
  std::vector<float> input(20, 1.0f);  // above 0 from the first sample
  const std::vector<float> out = RunSlices(core, 20, 20, input);
  EXPECT_EQ(out, (std::vector<float>{1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(core.Gate());
  // The attack started; only the Envelope mode runs it.
  EXPECT_EQ(core.GetEnvelope().Stage(), modules::kStageA1);
}

TEST(TriggerCore, AllSoundOffCutsAndAllNotesOffReleases) {
  TriggerCore core;
  core.SetSettings(Mode(kOutputEnvelope, 0.0f, 1.0f));
  core.NoteOn(1.0f, 5, TenSampleSegments(), kRate);
  RunSlices(core, 15);
  core.AllSoundOff();
  EXPECT_FALSE(core.Gate());
  EXPECT_EQ(core.GetEnvelope().Stage(), modules::kStageIdle);
  EXPECT_EQ(RunSlices(core, 4), std::vector<float>(4, 0.0f));

  core.NoteOn(1.0f, 5, TenSampleSegments(), kRate);
  RunSlices(core, 40);
  core.AllNotesOff(TenSampleSegments(), kRate);
  EXPECT_FALSE(core.Gate());
  EXPECT_EQ(core.GetEnvelope().Stage(), modules::kStageR1);
  // With the gate already off, All Notes Off leaves a running release alone.
  RunSlices(core, 5);
  core.AllNotesOff(TenSampleSegments(), kRate);
  EXPECT_EQ(core.GetEnvelope().Segment(modules::kStageR1).remaining, 5u);
}

TEST(TriggerCore, ResetKeepsTheEnvelopesLevelButSilencesTheRest) {
  TriggerCore core;
  // Envelope output, so that the envelope runs; the trigger pulse is still counting at the reset.
  TriggerSettings s = Mode(kOutputEnvelope, 0.0f, 1.0f);
  s.smoothing.slew = 0.5f;
  core.SetSettings(s);
  core.NoteOn(0.7f, 50, TenSampleSegments(), kRate);
  RunSlices(core, 20);
  const float level = core.GetEnvelope().Level();
  ASSERT_GT(level, 0.0f) << "the envelope is under way";
  core.Reset();
  // The envelope stops where it is: a later start rises from this level, not from 0.
  EXPECT_EQ(core.GetEnvelope().Level(), level);
  EXPECT_FALSE(core.Gate());
  EXPECT_EQ(core.TriggerRemaining(), 0u);
  EXPECT_EQ(core.Velocity(), 0.0f);
  EXPECT_EQ(core.SmoothedOutput(), 0.0f);
  EXPECT_EQ(core.GetEnvelope().Stage(), modules::kStageIdle);
  EXPECT_EQ(core.GetEnvelope().SustainStage(), modules::kStageSustain);
  EXPECT_EQ(core.Settings().outputMode, kOutputGate);
}

}  // namespace
