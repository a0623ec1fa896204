// The five-segment envelope: segment arithmetic, the stage walk with its sample counts, the
// retrigger and release rules, the holds and the display progress.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "modules/envelope/envelope.h"

namespace {

using modules::Envelope;
using modules::EnvelopeParameters;
using modules::EnvelopeSegment;
using modules::kSegmentExponential;
using modules::kSegmentParabolic;

// Feeds NaN in as a time, a multiplier option and a type option; each falls back: a count of one
// sample, the 0.1 multiplier and the parabolic type.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Sets all five segment types to one type and all five shapes to one shape. The type is stored as
// a float because parameters arrive as float values. Every other field keeps its
// EnvelopeParameters default.
EnvelopeParameters AllTypes(uint32_t type, float shape) {
  EnvelopeParameters p;
  p.types.fill(static_cast<float>(type));
  p.shapes.fill(shape);
  return p;
}

// Renders one frame at a time and counts the frames each stage emits until `stop` is reached.
struct StageCounts {
  // Indexed by the value Stage() returns, so every stage a walk passes through must be below
  // kEnvelopeStageCount.
  std::array<uint32_t, modules::kEnvelopeStageCount> frames{};
  // Every emitted level in render order. Repeated WalkUntil calls append to it, so an attack walk
  // and a release walk end up in one sequence.
  std::vector<float> levels;
};

// Reads the stage before rendering, so each frame is counted against the stage that produced it
// even when that frame ends the stage. The limit keeps a stage that never ends from looping
// forever; callers then assert the stage they expected to reach.
void WalkUntil(Envelope& envelope, int32_t stop, StageCounts& counts, uint32_t limit) {
  for (uint32_t i = 0; i < limit && envelope.Stage() != stop; ++i) {
    const int32_t stage = envelope.Stage();
    float level = 0.0f;
    envelope.Render(&level, 1);
    ++counts.frames[stage];
    counts.levels.push_back(level);
  }
}

// The envelope at a steady level x: attack to sustain x and hold.
Envelope HeldAt(float x) {
  // With every time 0, each of A1, A2 and A3 lasts one sample. The 8 rendered samples are
  // therefore more than enough to land in sustain.
  Envelope envelope;
  EnvelopeParameters p = AllTypes(kSegmentParabolic, 1.0f);
  p.times = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  p.levelA2 = x;
  p.sustain = x;
  envelope.Start(p, 1.0f, 1000.0f);
  float scratch[8];
  envelope.Render(scratch, 8);
  // Pins the held sustain level to x. Without this call the level is whatever A3 ended on.
  envelope.UpdateSlice(x);
  return envelope;
}

// One segment from `start` to `end` as an envelope runs it: A2 after an A1 of time 0 (which holds
// the current level for a sample; with "Level A1" equal to "Level A2" A2 keeps its full time).
std::vector<float> SegmentLevels(uint32_t type, float time, float shape, float start, float end,
                                 float sampleRate) {
  // Starting from a held envelope makes the next Start a retrigger from level `start`, not from 0.
  Envelope envelope = HeldAt(start);
  EnvelopeParameters p = AllTypes(type, shape);
  p.times = {0.0f, time, 0.0f, 0.0f, 0.0f};
  // Setting both levels to `end` means A1, of time 0, holds `start` for one sample. A2 then runs
  // the whole way from `start` to `end`.
  p.levelA1 = end;
  p.levelA2 = end;
  envelope.Start(p, 1.0f, sampleRate);
  float level = 0.0f;
  envelope.Render(&level, 1);  // A1
  std::vector<float> levels;
  // Collects only A2's samples. The vector's size is A2's sample count, and its last element is
  // the level A2 ends on.
  while (envelope.Stage() == modules::kStageA2) {
    envelope.Render(&level, 1);
    levels.push_back(level);
  }
  return levels;
}

// One second at 100 Hz gives 100 samples for every shape. The last sample must sit within 2e-6 of
// `end`, and no step may move away from `end`.
TEST(EnvelopeSegment, ParabolicEndsOnItsEndLevelForEveryShape) {
  for (float shape : {0.0f, 0.1f, 0.5f, 0.9f, 1.0f}) {
    for (auto [start, end] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.0f}, std::pair{0.25f, 0.75f},
                              std::pair{0.8f, 0.3f}}) {
      const std::vector<float> levels =
          SegmentLevels(kSegmentParabolic, 1.0f, shape, start, end, 100.0f);
      ASSERT_EQ(levels.size(), 100u);
      EXPECT_NEAR(levels.back(), end, 2e-6) << shape << " " << start << "->" << end;
      // The slope changes linearly, so the curve never turns back.
      for (size_t i = 1; i < levels.size(); ++i) {
        ASSERT_TRUE(end > start ? levels[i] >= levels[i - 1] : levels[i] <= levels[i - 1])
            << shape << " " << i;
      }
    }
  }
}

TEST(EnvelopeSegment, ParabolicShapesBendAsDescribed) {
  EnvelopeSegment line;
  // Shape 1 is a straight line. The step is (1 − 0) / 100 = 0.01 and the factor is 0, so the slope
  // never changes.
  line.Setup(kSegmentParabolic, 1.0f, 1.0f, 0.0f, 1.0f, 100.0f);
  EXPECT_DOUBLE_EQ(line.step, 0.01);
  EXPECT_EQ(line.factor, 0.0);
  const std::vector<float> levels =
      SegmentLevels(kSegmentParabolic, 1.0f, 1.0f, 0.0f, 1.0f, 100.0f);
  // The straight line gives 0.01, 0.02, …, 1.00: sample i is 0.01·(i+1).
  for (size_t i = 0; i < levels.size(); ++i) ASSERT_NEAR(levels[i], 0.01f * (i + 1), 1e-6) << i;

  // Shape 0 rising starts almost flat (d / n^2); falling it starts at about twice the average.
  EnvelopeSegment flat;
  // Rising with shape 0, the first step is d / n² = 1 / 100² = 0.0001.
  flat.Setup(kSegmentParabolic, 1.0f, 0.0f, 0.0f, 1.0f, 100.0f);
  EXPECT_DOUBLE_EQ(flat.step, 1.0 / 10000.0);
  EnvelopeSegment steep;
  steep.Setup(kSegmentParabolic, 1.0f, 0.0f, 1.0f, 0.0f, 100.0f);
  // Falling with shape 0, the first step is about −2/100, twice the average slope of −1/100.
  EXPECT_NEAR(steep.step, -2.0 / 100.0, 1e-4);
}

// Counts are time × sample rate truncated, and never below 1 sample.
TEST(EnvelopeSegment, CountsAreTruncatedAndAtLeastOneSample) {
  struct Case {
    float time;
    float sampleRate;
    uint32_t remaining;
  };
  // 0.00001 s × 48000 = 0.48, which truncates to 0 and is raised to 1. 0.001 × 44100 = 44.1 gives
  // 44. NaN, negative times and a zero sample rate give 1. 1e12 × 48000 stops at 4000000000.
  const Case cases[] = {
      {0.0f, 48000.0f, 1},      {0.00001f, 48000.0f, 1},
      {0.1f, 48000.0f, 4800},   {0.001f, 44100.0f, 44},
      {5.0f, 96000.0f, 480000}, {500.0f, 48000.0f, 24000000},
      {kNaN, 48000.0f, 1},      {-1.0f, 48000.0f, 1},
      {0.1f, 0.0f, 1},          {1.0e12f, 48000.0f, 4000000000u},
  };
  for (const Case& c : cases) {
    // Both segment types must give the same count and keep the type they were given.
    for (uint32_t type : {kSegmentParabolic, kSegmentExponential}) {
      EnvelopeSegment s;
      s.Setup(type, c.time, 0.5f, 0.0f, 1.0f, c.sampleRate);
      EXPECT_EQ(s.remaining, c.remaining) << c.time << " at " << c.sampleRate;
      EXPECT_EQ(s.type, type);
    }
  }
}

TEST(EnvelopeSegment, ExponentialReachesItsEndAfterItsSamplesAndEmitsIt) {
  for (float shape : {0.0f, 0.5f, 1.0f}) {
    for (auto [start, end] : {std::pair{0.0f, 1.0f}, std::pair{1.0f, 0.5f}, std::pair{0.5f, 0.0f},
                              std::pair{0.2f, 0.9f}}) {
      EnvelopeSegment s;
      // 0.01 s at 48000 Hz is 480 samples.
      s.Setup(kSegmentExponential, 0.01f, shape, start, end, 48000.0f);
      ASSERT_EQ(s.remaining, 480u);
      EXPECT_EQ(s.target, end);
      // `falling` is 1 exactly when the segment goes down, e.g. 1.0 → 0.5.
      EXPECT_EQ(s.falling, start > end ? 1 : 0);
      const std::vector<float> levels =
          SegmentLevels(kSegmentExponential, 0.01f, shape, start, end, 48000.0f);
      EXPECT_EQ(levels.size(), 480u) << shape << " " << start << "->" << end;
      EXPECT_NEAR(levels.back(), end, 1e-5);
      // Half way the curve has covered more than half of the way: it bends toward its end.
      const float half = (levels[239] - start) / (end - start);
      EXPECT_GT(half, 0.5f) << shape;
      EXPECT_LT(half, 1.0f) << shape;
    }
  }
  // A smaller bend (shape 0) covers more of the way early than a straighter one (shape 1).
  EXPECT_GT(SegmentLevels(kSegmentExponential, 0.01f, 0.0f, 0.0f, 1.0f, 48000.0f)[100],
            SegmentLevels(kSegmentExponential, 0.01f, 1.0f, 0.0f, 1.0f, 48000.0f)[100]);
}

// When the exponential segment starts on its end level, it lasts one sample whatever its time or
// shape, and emits exactly that level.
TEST(EnvelopeSegment, ExponentialFromItsEndLevelLastsOneSampleAndEmitsIt) {
  for (float level : {0.0f, 0.3f, 1.0f}) {
    for (float time : {0.0f, 0.1f, 5.0f}) {
      for (float shape : {0.0f, 1.0f}) {
        const std::vector<float> levels =
            SegmentLevels(kSegmentExponential, time, shape, level, level, 48000.0f);
        ASSERT_EQ(levels.size(), 1u) << level << " " << time;
        EXPECT_EQ(levels[0], level);
      }
    }
  }
}

// One row of the stage walk.
struct WalkCase {
  const char* name;
  std::array<float, 5> times;
  // An option value, not a factor. In MultiplierAndTypeOptions, 0, 1, 2 and 3 map to ×0.1, ×1, ×10
  // and ×100.
  float multiplier;
  uint32_t type;
  float shape;
  float velocity;
  float depth;
  float sampleRate;
  // The expected frames per stage. A time of 0 still costs one frame.
  std::array<uint32_t, 5> frames;  // A1 A2 A3 R1 R2
};

class EnvelopeWalkTest : public testing::TestWithParam<WalkCase> {};

TEST_P(EnvelopeWalkTest, EachStageLastsItsSamples) {
  const WalkCase& c = GetParam();
  EnvelopeParameters p = AllTypes(c.type, c.shape);
  p.times = c.times;
  p.multiplier = c.multiplier;
  p.levelA1 = 0.3f;
  p.levelA2 = 0.9f;
  p.sustain = 0.6f;
  p.levelR1 = 0.2f;
  p.velocityDepth = c.depth;
  Envelope envelope;
  envelope.Start(p, c.velocity, c.sampleRate);
  // Start enters A1 immediately; no frame has to be rendered first.
  EXPECT_EQ(envelope.Stage(), modules::kStageA1);

  StageCounts counts;
  // 100 million frames is well above the longest row, 48000 × 5 frames of R2.
  WalkUntil(envelope, modules::kStageSustain, counts, 100000000);
  ASSERT_EQ(envelope.Stage(), modules::kStageSustain);
  // Sustain holds as long as the note does.
  std::vector<float> held(1000);
  // Pins sustain to the knob before rendering, so the held frames equal sustain × scale exactly.
  envelope.UpdateSlice(p.sustain);
  envelope.Render(held.data(), 1000);
  EXPECT_EQ(envelope.Stage(), modules::kStageSustain);
  const float scale = envelope.VelocityScale();
  for (float v : held) ASSERT_EQ(v, p.sustain * scale);

  // Release switches to R1 at once, before any frame is rendered.
  envelope.Release(p, c.sampleRate);
  EXPECT_EQ(envelope.Stage(), modules::kStageR1);
  WalkUntil(envelope, modules::kStageIdle, counts, 100000000);
  ASSERT_EQ(envelope.Stage(), modules::kStageIdle);

  EXPECT_EQ(counts.frames[modules::kStageA1], c.frames[0]);
  EXPECT_EQ(counts.frames[modules::kStageA2], c.frames[1]);
  EXPECT_EQ(counts.frames[modules::kStageA3], c.frames[2]);
  EXPECT_EQ(counts.frames[modules::kStageR1], c.frames[3]);
  EXPECT_EQ(counts.frames[modules::kStageR2], c.frames[4]);

  // Each segment ends on its level (A1 of time 0 holds the level it starts from, 0), and the
  // release always ends at 0.
  const float ends[5] = {c.times[0] == 0.0f ? 0.0f : 0.3f * scale, 0.9f * scale, 0.6f * scale,
                         0.2f * scale, 0.0f};
  // `last` is the running frame total, so levels[last − 1] is each segment's final frame. The 1000
  // sustain frames went to `held`, not to counts.levels, so the attack and release frames are
  // adjacent.
  uint32_t last = 0;
  for (int segment = 0; segment < 5; ++segment) {
    last += c.frames[segment];
    EXPECT_NEAR(counts.levels[last - 1], ends[segment], 1e-6) << segment;
  }

  // The same walk rendered in uneven blocks gives the same levels.
  Envelope blocks;
  blocks.Start(p, c.velocity, c.sampleRate);
  const uint32_t attack = c.frames[0] + c.frames[1] + c.frames[2];
  std::vector<float> levels(attack);
  // Block sizes run 1, 4, 13, 40, 121, 364, 62, 187, …, so blocks cross stage boundaries at varied
  // points. The last block is clipped to the attack frames still left.
  for (uint32_t at = 0, block = 1; at < attack; at += block, block = block * 3 % 1031 + 1) {
    blocks.Render(levels.data() + at, std::min(block, attack - at));
  }
  EXPECT_EQ(blocks.Stage(), modules::kStageSustain);
  // Block rendering must match frame-by-frame rendering bit for bit, not just closely.
  for (uint32_t i = 0; i < attack; ++i) ASSERT_EQ(levels[i], counts.levels[i]) << i;
}

// Counts are time × multiplier × rate, truncated. OddTimes at 44100 Hz: 0.0025 s gives 110.25, so
// 110 frames. TenthMultiplier: 1 s × 0.1 × 96000 = 9600 frames. HundredMultiplier: 0.003 s × 100 ×
// 48000 = 14400 frames. SubSampleTimes: each time gives 0.48 or 0.96 samples, raised to one frame.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvelopeWalkTest,
    testing::Values(WalkCase{"DefaultsParabolic",
                             {0.0f, 0.1f, 0.1f, 0.1f, 0.0f},
                             1,
                             kSegmentParabolic,
                             0.5f,
                             1.0f,
                             0.0f,
                             48000.0f,
                             {1, 4800, 4800, 4800, 1}},
                    WalkCase{"DefaultsExponential",
                             {0.0f, 0.1f, 0.1f, 0.1f, 0.0f},
                             1,
                             kSegmentExponential,
                             0.5f,
                             1.0f,
                             0.0f,
                             48000.0f,
                             {1, 4800, 4800, 4800, 1}},
                    WalkCase{"OddTimes",
                             {0.001f, 0.0025f, 0.5f, 0.02f, 0.3f},
                             1,
                             kSegmentParabolic,
                             0.0f,
                             0.7f,
                             0.5f,
                             44100.0f,
                             {44, 110, 22050, 882, 13230}},
                    WalkCase{"OddTimesExponentialFlat",
                             {0.001f, 0.0025f, 0.5f, 0.02f, 0.3f},
                             1,
                             kSegmentExponential,
                             0.0f,
                             0.7f,
                             0.5f,
                             44100.0f,
                             {44, 110, 22050, 882, 13230}},
                    WalkCase{"OddTimesExponentialStraight",
                             {0.001f, 0.0025f, 0.5f, 0.02f, 0.3f},
                             1,
                             kSegmentExponential,
                             1.0f,
                             0.2f,
                             -1.0f,
                             44100.0f,
                             {44, 110, 22050, 882, 13230}},
                    WalkCase{"TenthMultiplier",
                             {1.0f, 2.0f, 0.5f, 0.25f, 5.0f},
                             0,
                             kSegmentParabolic,
                             1.0f,
                             1.0f,
                             1.0f,
                             96000.0f,
                             {9600, 19200, 4800, 2400, 48000}},
                    WalkCase{"HundredMultiplier",
                             {0.001f, 0.002f, 0.0f, 0.003f, 0.0f},
                             3,
                             kSegmentExponential,
                             0.8f,
                             0.5f,
                             -0.5f,
                             48000.0f,
                             {4800, 9600, 1, 14400, 1}},
                    WalkCase{"SubSampleTimes",
                             {0.00001f, 0.00002f, 0.00002f, 0.00001f, 0.00002f},
                             1,
                             kSegmentParabolic,
                             0.5f,
                             1.0f,
                             0.0f,
                             48000.0f,
                             {1, 1, 1, 1, 1}}),
    [](const testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

// One retrigger: a note-on arriving while the envelope holds level x.
struct RetriggerCase {
  const char* name;
  float x;  // the level at the note on
  bool resetToZero;
  float timeA1;
  float levelA1;
  float levelA2;
  uint32_t framesA1;  // at 1000 Hz
  uint32_t framesA2;  // "Time A2" is 1 s
  float startLevel;   // where A1 starts
  float endA1;        // where A1 ends
};

TEST(EnvelopeRetrigger, TheCurrentLevelShortensWhatItAlreadyCovers) {
  // The A1 row counts measure the way from 0 to levelA1 (A1FromAbove: 0.25 left of 0.5, so 200
  // frames). When A1 is skipped, the A2 counts measure the way from levelA1 to levelA2. With no
  // way to go, counts drop to 1 frame. With a zero-length way or x beyond it, times stay full.
  // Example, A1QuarterCovered: 0.75 of the way left × 400 = 300 frames.
  const RetriggerCase cases[] = {
      // Reset To Zero: start again from 0 with the full times.
      {"ResetToZero", 0.5f, true, 0.2f, 1.0f, 0.0f, 200, 1000, 0.0f, 1.0f},
      // A1 time 0: A1 holds the current level for one sample and A2's time is scaled by the
      // share of A2's way still to go.
      {"SkippedA1HalvesA2", 0.5f, false, 0.0f, 1.0f, 0.0f, 1, 500, 0.5f, 0.5f},
      {"SkippedA1QuarterToGo", 0.25f, false, 0.0f, 0.0f, 1.0f, 1, 750, 0.25f, 0.25f},
      {"SkippedA1LevelsEqual", 0.5f, false, 0.0f, 0.7f, 0.7f, 1, 1000, 0.5f, 0.5f},
      {"SkippedA1BeyondTheWay", 0.0f, false, 0.0f, 0.2f, 1.0f, 1, 1000, 0.0f, 0.0f},
      // A1 with a time: scaled by the share of A1's way still to go.
      {"A1QuarterCovered", 0.25f, false, 0.4f, 1.0f, 0.5f, 300, 1000, 0.25f, 1.0f},
      {"A1FromAbove", 0.75f, false, 0.4f, 0.5f, 1.0f, 200, 1000, 0.75f, 0.5f},
      {"A1AlreadyThere", 0.8f, false, 0.4f, 0.8f, 1.0f, 1, 1000, 0.8f, 0.8f},
      {"A1FarAbove", 0.9f, false, 0.4f, 0.3f, 1.0f, 400, 1000, 0.9f, 0.3f},
      {"A1ToZeroLevel", 0.5f, false, 0.4f, 0.0f, 1.0f, 400, 1000, 0.5f, 0.0f},
  };
  for (const RetriggerCase& c : cases) {
    // Holding at x in sustain first makes the following Start a retrigger.
    Envelope envelope = HeldAt(c.x);
    ASSERT_FLOAT_EQ(envelope.Level(), c.x) << c.name;
    EnvelopeParameters p = AllTypes(kSegmentParabolic, 1.0f);
    p.resetToZero = c.resetToZero ? 1.0f : 0.0f;
    p.times = {c.timeA1, 1.0f, 1.0f, 1.0f, 1.0f};
    p.levelA1 = c.levelA1;
    p.levelA2 = c.levelA2;
    // Retriggers with velocity 1 at 1000 Hz, so 1 s of A2 is 1000 frames unless shortened.
    envelope.Start(p, 1.0f, 1000.0f);
    EXPECT_EQ(envelope.Segment(modules::kStageA1).remaining, c.framesA1) << c.name;
    EXPECT_EQ(envelope.Segment(modules::kStageA2).remaining, c.framesA2) << c.name;
    // Without Reset To Zero, A1 starts from the held level instead of from 0.
    EXPECT_EQ(envelope.Level(), c.startLevel) << c.name;
    StageCounts counts;
    // Walking until A2 counts A1's frames; the last collected level is where A1 ends.
    WalkUntil(envelope, modules::kStageA2, counts, 10000);
    EXPECT_EQ(counts.frames[modules::kStageA1], c.framesA1) << c.name;
    EXPECT_NEAR(counts.levels.back(), c.endA1, 1e-5) << c.name;
  }
}

// One note-off, released partway through the attack or from sustain.
struct ReleaseCase {
  const char* name;
  float sustain;
  float levelR1;
  float depth;
  float velocity;
  uint32_t attackFrames;  // rendered before the note off (A1: 0 -> 1 over 100 frames)
  float levelAtRelease;
  float r1;  // R1's end level
};

// R1's end level is levelR1 × (release level / sustain), both scaled by velocity. Example,
// HalfWayUpA1: 0.4 × 0.25 / 0.5 = 0.2. Sustain at or below 0.001 skips the scaling.
TEST(EnvelopeRelease, R1KeepsItsProportionToTheSustainLevel) {
  const ReleaseCase cases[] = {
      // Sustain 0.5 reached: R1 as set.
      {"FromSustain", 0.5f, 0.4f, 0.0f, 1.0f, 400, 0.5f, 0.4f},
      // Released in A1 at 0.25 with sustain 0.5: R1 halved.
      {"HalfWayUpA1", 0.5f, 0.4f, 0.0f, 1.0f, 25, 0.25f, 0.2f},
      // Above the sustain level (in A1 past it): R1 grows in proportion.
      {"AboveSustain", 0.5f, 0.4f, 0.0f, 1.0f, 75, 0.75f, 0.6f},
      // Sustain at most 0.001 leaves R1 unscaled.
      {"SustainZero", 0.0f, 0.4f, 0.0f, 1.0f, 25, 0.25f, 0.4f},
      {"SustainAtFloor", 0.001f, 0.4f, 0.0f, 1.0f, 25, 0.25f, 0.4f},
      // The velocity scale applies to both levels: S = 0.25, R1 = 0.2, level 0.125.
      {"VelocityScaled", 0.5f, 0.4f, 1.0f, 0.5f, 25, 0.125f, 0.1f},
      // Released before anything was emitted: from 0, R1 0.
      {"AtOnce", 0.5f, 0.4f, 0.0f, 1.0f, 0, 0.0f, 0.0f},
  };
  for (const ReleaseCase& c : cases) {
    EnvelopeParameters p = AllTypes(kSegmentParabolic, 1.0f);
    // A1 is a straight line from 0 to 1 at 0.01 per frame, so 25 frames reach 0.25. After 400
    // frames the envelope sits in sustain, because A3 ends at frame 300.
    p.times = {0.1f, 0.1f, 0.1f, 0.05f, 0.02f};  // at 1000 Hz: 100, 100, 100, 50, 20 frames
    p.levelA1 = 1.0f;
    p.levelA2 = 1.0f;
    p.sustain = c.sustain;
    p.levelR1 = c.levelR1;
    p.velocityDepth = c.depth;
    Envelope envelope;
    envelope.Start(p, c.velocity, 1000.0f);
    std::vector<float> attack(c.attackFrames);
    envelope.Render(attack.data(), c.attackFrames);
    // In sustain this pins the level to the knob. In A1 the level is left as rendered.
    envelope.UpdateSlice(p.sustain);
    ASSERT_NEAR(envelope.Level(), c.levelAtRelease, 1e-5) << c.name;

    envelope.Release(p, 1000.0f);
    EXPECT_EQ(envelope.Stage(), modules::kStageR1) << c.name;
    StageCounts counts;
    WalkUntil(envelope, modules::kStageR2, counts, 1000);
    // R1 and R2 keep their full 50 and 20 frames, whatever level the release starts from.
    EXPECT_EQ(counts.frames[modules::kStageR1], 50u) << c.name;
    EXPECT_NEAR(counts.levels.back(), c.r1, 1e-5) << c.name;
    WalkUntil(envelope, modules::kStageIdle, counts, 1000);
    EXPECT_EQ(counts.frames[modules::kStageR2], 20u) << c.name;
    EXPECT_NEAR(counts.levels.back(), 0.0f, 1e-5) << c.name;
  }
}

// The table fits 1 − depth·(1 − velocity) for depth ≥ 0 and 1 + depth·velocity for depth < 0.
// Example: depth −0.5 at velocity 0.5 gives 0.75.
TEST(EnvelopeVelocity, DepthScalesTheLevels) {
  struct Case {
    float depth;
    float velocity;
    float scale;
  };
  const Case cases[] = {{0.0f, 0.2f, 1.0f},   {1.0f, 0.5f, 0.5f},  {1.0f, 0.0f, 0.0f},
                        {0.5f, 0.0f, 0.5f},   {-1.0f, 1.0f, 0.0f}, {-1.0f, 0.25f, 0.75f},
                        {-0.5f, 0.5f, 0.75f}, {0.25f, 1.0f, 1.0f}};
  for (const Case& c : cases) {
    EnvelopeParameters p = AllTypes(kSegmentParabolic, 1.0f);
    // All times 0, so the 4 rendered frames pass A1, A2 and A3 and reach sustain.
    p.times = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    p.velocityDepth = c.depth;
    p.sustain = 0.8f;
    Envelope envelope;
    envelope.Start(p, c.velocity, 1000.0f);
    EXPECT_FLOAT_EQ(envelope.VelocityScale(), c.scale) << c.depth << " " << c.velocity;
    float scratch[4];
    envelope.Render(scratch, 4);
    ASSERT_EQ(envelope.Stage(), modules::kStageSustain);
    envelope.UpdateSlice(p.sustain);
    // After the slice update the held level is sustain × scale, e.g. 0.8 × 0.5 = 0.4.
    EXPECT_FLOAT_EQ(envelope.Level(), 0.8f * c.scale);
  }
}

// 64 blocks of 4096 frames is 262144 frames. Sustain's counter must still read kHoldRemaining
// afterwards.
TEST(EnvelopeHolds, SustainAndIdleNeverCountDown) {
  Envelope envelope = HeldAt(0.5f);
  ASSERT_EQ(envelope.Stage(), modules::kStageSustain);
  std::vector<float> block(4096);
  for (int i = 0; i < 64; ++i) {
    envelope.UpdateSlice(0.5f);
    envelope.Render(block.data(), static_cast<uint32_t>(block.size()));
  }
  EXPECT_EQ(envelope.Stage(), modules::kStageSustain);
  EXPECT_EQ(envelope.Segment(modules::kStageSustain).remaining, modules::kHoldRemaining);
  for (float v : block) ASSERT_EQ(v, 0.5f);

  // After Cut the idle stage also holds forever and emits only zeros, even with slice updates of
  // 0.5.
  envelope.Cut();
  for (int i = 0; i < 64; ++i) {
    envelope.UpdateSlice(0.5f);
    envelope.Render(block.data(), static_cast<uint32_t>(block.size()));
  }
  EXPECT_EQ(envelope.Stage(), modules::kStageIdle);
  EXPECT_EQ(envelope.Segment(modules::kStageIdle).remaining, modules::kHoldRemaining);
  for (float v : block) ASSERT_EQ(v, 0.0f);
}

TEST(EnvelopeHolds, SliceUpdatePinsSustainToTheKnobAndIdleToZero) {
  Envelope envelope = HeldAt(0.5f);
  // The new knob value reaches the output on the next render: out[2] is 0.7.
  envelope.UpdateSlice(0.7f);  // the knob moved while the note is held
  float out[3];
  envelope.Render(out, 3);
  EXPECT_EQ(out[2], 0.7f);
  // AllTypes leaves times and levels at their defaults; only the release switch matters here.
  envelope.Release(AllTypes(kSegmentParabolic, 1.0f), 1000.0f);
  envelope.UpdateSlice(0.2f);  // not at sustain: the release keeps its level
  EXPECT_EQ(envelope.Level(), 0.7f);

  // Reset moves to idle but keeps the 0.7 level and still reports kStageSustain as the sustain
  // stage. Only the next slice update, seen in idle, drops the level to 0.
  envelope.Reset();  // the module's reset keeps the level until the next slice update
  EXPECT_EQ(envelope.Stage(), modules::kStageIdle);
  EXPECT_EQ(envelope.SustainStage(), modules::kStageSustain);
  EXPECT_EQ(envelope.Level(), 0.7f);
  envelope.UpdateSlice(0.2f);
  EXPECT_EQ(envelope.Level(), 0.0f);
}

// Progress counts one unit per segment time plus one for sustain, 6 units in all. Option 2 (×10)
// stretches the frames tenfold but leaves progress unchanged, since it uses the unscaled times.
TEST(EnvelopeProgress, FollowsTheDrawingOfTheUnscaledTimes) {
  // Times of 1 s each plus one unit of sustain: 6 units; at 100 Hz.
  EnvelopeParameters p = AllTypes(kSegmentParabolic, 1.0f);
  p.times = {1.0f, 1.0f, 1.0f, 1.0f, 1.0f};
  p.levelA1 = 1.0f;
  struct Step {
    uint32_t frames;  // rendered before the reading
    bool release;     // release before rendering
    float progress;
  };
  for (float multiplier : {1.0f, 2.0f}) {
    const float m = multiplier == 1.0f ? 1.0f : 10.0f;
    p.multiplier = multiplier;
    Envelope envelope;
    // A fresh envelope has not started, so it reports 0.
    EXPECT_EQ(envelope.Progress(p, 100.0f), 0.0f);  // idle
    envelope.Start(p, 1.0f, 100.0f);
    // Steps are cumulative. 150 frames means 100 of A1 plus 50 of A2, giving 1.5/6. Sustain shows
    // 3/6. After the release, 50 + 75 frames means all of R1 and 25 of R2's 100 frames, giving
    // 5.25/6.
    const Step steps[] = {
        {0, false, 0.0f},
        {static_cast<uint32_t>(50 * m), false, 0.5f / 6},    // half of A1
        {static_cast<uint32_t>(100 * m), false, 1.5f / 6},   // half of A2
        {static_cast<uint32_t>(150 * m), false, 3.0f / 6},   // sustain
        {static_cast<uint32_t>(1000 * m), false, 3.0f / 6},  // still sustain
        {static_cast<uint32_t>(50 * m), true, 4.5f / 6},     // half of R1
        {static_cast<uint32_t>(75 * m), false, 5.25f / 6},   // a quarter of R2
    };
    std::vector<float> scratch(20000);
    for (const Step& s : steps) {
      if (s.release) envelope.Release(p, 100.0f);
      envelope.Render(scratch.data(), s.frames);
      EXPECT_NEAR(envelope.Progress(p, 100.0f), s.progress, 1e-6) << s.frames << " x" << m;
    }
    // The remaining 75 frames finish R2; idle reports 0 again.
    envelope.Render(scratch.data(), static_cast<uint32_t>(75 * m));
    EXPECT_EQ(envelope.Stage(), modules::kStageIdle);
    EXPECT_EQ(envelope.Progress(p, 100.0f), 0.0f);
  }
}

TEST(EnvelopeProgress, StaysWithinZeroAndOne) {
  EnvelopeParameters p = AllTypes(kSegmentParabolic, 1.0f);
  p.times = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  Envelope envelope;
  envelope.Start(p, 1.0f, 100.0f);
  // About 100 frames of A1 remain, more than the new 10-frame time. Progress is held at 0 rather
  // than going negative.
  p.times[0] = 0.1f;  // the knob turned down during A1: more remains than the new time
  EXPECT_EQ(envelope.Progress(p, 100.0f), 0.0f);
}

TEST(EnvelopeParameterValues, MultiplierAndTypeOptions) {
  // Option values are truncated (1.9 is ×1), anything from 3 up is ×100, and negatives and NaN
  // give ×0.1.
  EXPECT_EQ(modules::EnvelopeTimeMultiplier(0.0f), 0.1f);
  EXPECT_EQ(modules::EnvelopeTimeMultiplier(1.0f), 1.0f);
  EXPECT_EQ(modules::EnvelopeTimeMultiplier(1.9f), 1.0f);
  EXPECT_EQ(modules::EnvelopeTimeMultiplier(2.0f), 10.0f);
  EXPECT_EQ(modules::EnvelopeTimeMultiplier(3.0f), 100.0f);
  EXPECT_EQ(modules::EnvelopeTimeMultiplier(7.0f), 100.0f);
  EXPECT_EQ(modules::EnvelopeTimeMultiplier(-1.0f), 0.1f);
  EXPECT_EQ(modules::EnvelopeTimeMultiplier(kNaN), 0.1f);
  // Types below 1 are parabolic, 1 is exponential, and NaN falls back to parabolic.
  EXPECT_EQ(modules::EnvelopeSegmentTypeOf(0.0f), kSegmentParabolic);
  EXPECT_EQ(modules::EnvelopeSegmentTypeOf(0.9f), kSegmentParabolic);
  EXPECT_EQ(modules::EnvelopeSegmentTypeOf(1.0f), kSegmentExponential);
  EXPECT_EQ(modules::EnvelopeSegmentTypeOf(kNaN), kSegmentParabolic);

  // Multiplier 3 turns the 5-second maximum into 500 seconds.
  EnvelopeParameters p;
  p.times = {5.0f, 5.0f, 5.0f, 5.0f, 5.0f};
  p.multiplier = 3.0f;
  Envelope envelope;
  envelope.Start(p, 1.0f, 1000.0f);
  // 5 s × 100 × 1000 Hz = 500000 frames.
  EXPECT_EQ(envelope.Segment(modules::kStageA1).remaining, 500000u);
  EXPECT_EQ(envelope.Segment(modules::kStageA3).remaining, 500000u);
  // Release sets R2's count from the same multiplier.
  envelope.Release(p, 1000.0f);
  EXPECT_EQ(envelope.Segment(modules::kStageR2).remaining, 500000u);
}

TEST(EnvelopeCut, SilencesAtOnceFromAnyStage) {
  EnvelopeParameters p;
  Envelope envelope;
  envelope.Start(p, 1.0f, 48000.0f);
  std::vector<float> out(2000);
  envelope.Render(out.data(), 2000);
  // With default parameters, 2000 frames at 48000 Hz reach A2 above 0.1, so the cut starts from a
  // sounding level.
  ASSERT_EQ(envelope.Stage(), modules::kStageA2);
  ASSERT_GT(envelope.Level(), 0.1f);
  // Cut drops to idle and 0 at once, with no release ramp: the very next block is all zeros.
  envelope.Cut();
  envelope.Render(out.data(), 2000);
  EXPECT_EQ(envelope.Stage(), modules::kStageIdle);
  for (float v : out) ASSERT_EQ(v, 0.0f);
}

}  // namespace
