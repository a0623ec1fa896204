// What the Voice Controller plays: notes and their priority, the pitch chain through the
// calibration table, portamento, gate, trigger and velocity, the output matrix, smoothing and the
// expander words of the hardware modes, read back by decoders written from the word format.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "modules/expander/expander_words.h"
#include "voice_host.h"

namespace {

using voicetest::At;
using voicetest::NoteOff;
using voicetest::NoteOn;
using voicetest::Packet;
using voicetest::VoiceHost;

constexpr float kPellowStep = 0.015628817f;
constexpr float kFullScale = 8388608.0f;

// The Pellow calibration's value of a note (linear from -60 steps at note 0 up to note 123).
float Pellow(float note) {
  const float i = std::floor(note);
  const float f = note - i;
  return (1.0f - f) * (i - 60.0f) * kPellowStep + f * (i + 1.0f - 60.0f) * kPellowStep;
}

// An instance with the Pellow calibration in its table, so that pitch is linear in the note.
class PellowVoice : public testing::Test {
 protected:
  PellowVoice() {
    v_.Action(kPropertyCreatePellowCalibration);
    v_.Block(16);
  }
  float PitchAfter(const std::vector<hostapi::MidiPacket>& midi) {
    return v_.Block(256, midi)[0].back();
  }

  VoiceHost v_;
};

struct PitchCase {
  const char* what;
  std::vector<std::pair<const char*, double>> settings;
  std::vector<hostapi::MidiPacket> midi;
  float expected;
};

TEST_F(PellowVoice, PitchChain) {
  const PitchCase cases[] = {
      {"note", {}, {NoteOn(0, 72)}, 12.0f * kPellowStep},
      {"wheel centre", {}, {NoteOn(0, 72), Packet(5, {0xE0, 0x00, 0x40})}, 12.0f * kPellowStep},
      {"wheel full down", {}, {NoteOn(0, 72), Packet(5, {0xE0, 0, 0})}, 10.0f * kPellowStep},
      {"wheel full up", {}, {NoteOn(0, 72), Packet(5, {0xE0, 0x7F, 0x7F})}, Pellow(73.999756f)},
      {"wheel range 12",
       {{"Pitch Wheel Range", 12}},
       {NoteOn(0, 72), Packet(5, {0xE3, 0, 0})},
       0.0f},
      {"detune", {{"Detune", 50}}, {NoteOn(0, 72)}, Pellow(72.5f)},
      {"transpose", {{"Transpose", -5}}, {NoteOn(0, 72)}, 7.0f * kPellowStep},
      // Point 127 alone, never past it.
      {"clamped high", {{"Transpose", 12}}, {NoteOn(0, 127)}, -61.0f * kPellowStep},
      {"clamped low", {{"Transpose", -12}}, {NoteOn(0, 3)}, -60.0f * kPellowStep},
      // The override ignores the wheel, not the detune or transpose.
      {"override",
       {{"Override Pitch", 1}, {"Pitch", 64}, {"Transpose", 1}, {"Detune", -50}},
       {NoteOn(0, 72), Packet(5, {0xE0, 0, 0})},
       Pellow(64.5f)},
  };
  for (const PitchCase& c : cases) {
    VoiceHost v;
    v.Action(kPropertyCreatePellowCalibration);
    for (const auto& [name, value] : c.settings) v.Set(name, value);
    v.Block(16);
    EXPECT_NEAR(v.Block(256, c.midi)[0].back(), c.expected, 2e-6f) << c.what;
  }
}

TEST_F(PellowVoice, RandomTuningIsDeterministicFromSeedZero) {
  v_.Set("Random Tuning", 10);  // 10 cents x the offset
  // The modules' generator from its definition: state = state * 49979693 + 15485867 (mod 2^32)
  // from 0, its low 20 bits spread over -1..1.
  uint32_t state = 0;
  std::vector<float> offsets;
  for (int i = 0; i < 3; ++i) {
    state = state * 49979693u + 15485867u;
    offsets.push_back(
        static_cast<float>((static_cast<double>(state % (1u << 20)) - (1u << 19)) / (1u << 19)));
  }
  EXPECT_NEAR(offsets[0], 0.536947f, 1e-6f);
  for (const float offset : offsets) {
    const float pitch = PitchAfter({NoteOn(0, 60), NoteOff(200, 60)});
    EXPECT_NEAR(v_.Module().Core().RandomOffset(), offset, 1e-6f);
    EXPECT_NEAR(pitch, Pellow(60.0f + 0.1f * offset), 1e-7f);
  }
  // Without random tuning the offsets still advance but change nothing.
  v_.Set("Random Tuning", 0);
  EXPECT_EQ(PitchAfter({NoteOn(0, 60)}), 0.0f);
}

// A note sequence and the pitch (as a note) and trigger after each step.
struct PriorityStep {
  hostapi::MidiPacket packet;
  float note;
  bool retriggers;
};

struct PriorityCase {
  const char* what;
  double priority;
  double retrigger;
  std::vector<PriorityStep> steps;
};

TEST_F(PellowVoice, NotePriorityFallbackAndRetrigger) {
  const PriorityCase cases[] = {
      {"lowest keeps the low note but restarts",
       1,
       0,
       {{NoteOn(0, 60), 60, true}, {NoteOn(0, 64), 60, true}, {NoteOff(0, 60), 64, true}}},
      {"lowest without retrigger",
       1,
       1,
       {{NoteOn(0, 60), 60, true}, {NoteOn(0, 64), 60, false}, {NoteOff(0, 64), 60, false}}},
      {"highest",
       2,
       0,
       {{NoteOn(0, 60), 60, true},
        {NoteOn(0, 64), 64, true},
        {NoteOn(0, 62), 64, true},
        {NoteOff(0, 64), 62, true}}},
      {"newest falls back to the latest still held",
       0,
       0,
       {{NoteOn(0, 60), 60, true},
        {NoteOn(0, 64), 64, true},
        {NoteOn(0, 62), 62, true},
        {NoteOff(0, 62), 64, true},
        {NoteOff(0, 60), 64, false}}},
  };
  for (const PriorityCase& c : cases) {
    VoiceHost v;
    v.Action(kPropertyCreatePellowCalibration);
    v.Set("Note Priority", c.priority);
    v.Set("Retrigger Mode", c.retrigger);
    v.Block(16);
    int step = 0;
    for (const PriorityStep& s : c.steps) {
      const voicetest::Outputs out = v.Block(64, {s.packet});
      EXPECT_NEAR(out[0][63], Pellow(s.note), 1e-7f) << c.what << " step " << step;
      // Output 6 carries the trigger: on for the pulse's 9 samples after a restart.
      EXPECT_EQ(out[5][0], s.retriggers ? 1.0f : 0.0f) << c.what << " step " << step;
      ++step;
    }
    EXPECT_EQ(v.Module().Core().Gate(), true) << c.what;
  }
}

TEST(VoiceNotes, GateIsOpenOnExactlyTheNotesSamples) {
  const std::vector<host::TimedMidiPacket> midi = {At(250, {0x90, 60, 100}), At(730, {0x80, 60, 0}),
                                                   At(1001, {0x91, 40, 1}),
                                                   At(1003, {0x90, 40, 0})};
  for (const int32_t block : {100, 37, 512}) {
    VoiceHost v;
    const voicetest::Outputs out = v.Run(1200, block, midi);
    for (size_t i = 0; i < 1200; ++i) {
      const bool open = (i >= 250 && i < 730) || (i >= 1001 && i < 1003);
      ASSERT_EQ(out[1][i], open ? 1.0f : 0.0f) << "block " << block << " sample " << i;
    }
    // The trigger: 0.2 ms is 9 samples at 48 kHz (2 of them before the second note's end).
    for (size_t i = 0; i < 1200; ++i) {
      const bool pulse = (i >= 250 && i < 259) || (i >= 1001 && i < 1010);
      ASSERT_EQ(out[5][i], pulse ? 1.0f : 0.0f) << "block " << block << " sample " << i;
    }
  }
}

TEST(VoiceNotes, SustainPedalHoldsTheGateUntilItGoesUp) {
  VoiceHost v;
  v.Block(64, {NoteOn(0, 60), Packet(10, {0xB0, 64, 127}), NoteOff(20, 60)});
  EXPECT_EQ(v.Output(1)[63], 1.0f);
  EXPECT_EQ(v.Module().Core().GetEnvelope(0).Stage(), modules::kStageA2);
  v.Block(64, {Packet(30, {0xB0, 64, 0})});
  EXPECT_EQ(v.Output(1)[29], 1.0f);
  EXPECT_EQ(v.Output(1)[30], 0.0f);
  EXPECT_EQ(v.Module().Core().GetEnvelope(0).Stage(), modules::kStageR1);
}

TEST(VoiceNotes, AllSoundOffAllNotesOffAndPanic) {
  struct Case {
    const char* what;
    std::vector<hostapi::MidiPacket> midi;
    bool panic;
    int32_t stage;
  };
  const Case cases[] = {
      {"all sound off", {Packet(8, {0xB0, 120, 0})}, false, modules::kStageIdle},
      {"all notes off", {Packet(8, {0xB0, 123, 0})}, false, modules::kStageR1},
      {"panic", {}, true, modules::kStageIdle},
  };
  for (const Case& c : cases) {
    VoiceHost v;
    v.Block(512, {NoteOn(0, 60), NoteOn(1, 64), Packet(2, {0xB0, 64, 127})});
    if (c.panic) v.Action(kPropertyPanic);
    const voicetest::Outputs out = v.Block(64, c.midi);
    const size_t at = c.panic ? 0 : 8;
    EXPECT_EQ(out[1][at], 0.0f) << c.what;
    if (at > 0) {
      EXPECT_EQ(out[1][at - 1], 1.0f) << c.what;
    }
    EXPECT_EQ(v.Module().Core().HeldCount(), 0) << c.what;
    EXPECT_EQ(v.Module().Core().GetEnvelope(0).Stage(), c.stage) << c.what;
    if (c.stage == modules::kStageIdle) {
      EXPECT_EQ(out[2][at], 0.0f) << c.what;  // cut at once, not released
      EXPECT_EQ(v.Module().Core().NoteValue(), 60.0f) << c.what;
      EXPECT_FALSE(v.Module().Core().SustainPedal()) << c.what;
    }
  }
}

TEST_F(PellowVoice, ConstantTimePortamentoReachesTheTargetInTheSetTime) {
  v_.Set("Portamento Mode", 3);     // CT Auto
  v_.Set("Portamento Time", 0.01);  // 480 samples
  const float target = 12.0f * kPellowStep;
  for (const double shape : {0.0, 1.0}) {
    v_.Set("Portamento Shape", shape);
    v_.Block(512, {NoteOn(0, 60), NoteOff(100, 60)});  // settles at note 60 (value 0)
    const voicetest::Outputs out = v_.Run(1000, 64, {At(100, {0x90, 72, 100})});
    EXPECT_EQ(out[0][99], 0.0f);
    for (int64_t j = 0; j < 480; ++j) {
      // The distance left falls from 1 to 1/480 over the glide, straight or squared.
      const float left = static_cast<float>(480 - j) / 480.0f;
      const float shaped = shape == 0.0 ? left : left * left;
      ASSERT_NEAR(out[0][100 + j], target - target * shaped, 2e-6f)
          << "shape " << shape << " " << j;
    }
    EXPECT_NE(out[0][579], target);
    for (int64_t i = 580; i < 1000; ++i) ASSERT_EQ(out[0][i], target) << i;
    v_.Block(64, {NoteOff(0, 72)});
  }
}

TEST_F(PellowVoice, ExponentialPortamentoFollowsItsCoefficient) {
  v_.Set("Portamento Mode", 1);  // Auto
  v_.Set("Portamento Time", 0.01);
  v_.Block(512, {NoteOn(0, 60)});
  const float start = v_.Block(512)[0].back();  // near note 60 (value 0), still gliding
  const voicetest::Outputs out = v_.Run(960, 64, {At(0, {0x90, 72, 100})});
  const float target = 12.0f * kPellowStep;
  const double c = std::exp(-4.0 / 480.0);
  for (const int64_t n : {0, 10, 240, 479, 959}) {
    const double expected = target + (start - target) * std::pow(c, static_cast<double>(n + 1));
    EXPECT_NEAR(out[0][n], expected, 1e-5 * target) << n;
  }
  // After the set time the distance left is e^-4 of the step.
  EXPECT_NEAR(out[0][479], target + (start - target) * std::exp(-4.0), 1e-5);
}

TEST_F(PellowVoice, FingeredGlidesOnlyLegatoNotesAndCTTimeZeroDisablesIt) {
  v_.Set("Portamento Mode", 2);  // Fingered
  v_.Set("Portamento Time", 0.01);
  // A detached note jumps.
  EXPECT_EQ(PitchAfter({NoteOn(0, 60), NoteOff(100, 60)}), 0.0f);
  voicetest::Outputs out = v_.Block(64, {NoteOn(0, 72)});
  EXPECT_EQ(out[0][0], 12.0f * kPellowStep);
  // A legato note glides, and so does the fall back to the held note on release.
  out = v_.Block(64, {NoteOn(0, 60)});
  EXPECT_GT(out[0][0], 11.0f * kPellowStep);
  EXPECT_GT(out[0][63], 0.0f);
  for (int i = 0; i < 10; ++i) v_.Block(480);
  out = v_.Block(64, {NoteOff(0, 60)});
  EXPECT_LT(out[0][0], 1.0f * kPellowStep);
  EXPECT_LT(out[0][63], 12.0f * kPellowStep);

  v_.Block(64, {Packet(0, {0xB0, 123, 0})});
  v_.Set("Portamento Mode", 3);  // CT Auto with time 0: no glide at all
  v_.Set("Portamento Time", 0);
  v_.Block(64, {NoteOn(0, 60)});
  out = v_.Block(64, {NoteOn(0, 72)});
  EXPECT_EQ(out[0][0], 12.0f * kPellowStep);
  EXPECT_FALSE(v_.Module().Core().GlideActive());
}

TEST(VoiceOutputs, MatrixWeightsAndVelocity) {
  VoiceHost v;
  v.Set("Env 1 Time A1", 0.01);  // a rising envelope to read
  v.Set("Output 3 Env1", 0.0005);
  v.Set("Output 4 Env1", 0.002);
  v.Set("Output 4 Env2", 0);
  v.Set("Output 5 Velocity", 0.5);
  v.Set("Output 5 Offset", 0.25);
  v.Set("Output 5 Env3", 0);
  const voicetest::Outputs out = v.Block(256, {NoteOn(0, 60, 127)});
  EXPECT_EQ(out[2][200], 0.0f);  // at or below 0.001 the lane is dropped
  EXPECT_GT(out[3][200], 0.0f);
  EXPECT_LT(out[3][200], 0.002f);
  // Velocity 127 maps to "Velocity Max Voltage" 1.
  EXPECT_FLOAT_EQ(out[4][100], 0.25f + 0.5f);
  // The default routing: pitch 0 (no calibration), gate, trigger.
  EXPECT_EQ(out[0][100], 0.0f);
  EXPECT_EQ(out[1][100], 1.0f);
  EXPECT_EQ(out[5][0], 1.0f);
}

TEST(VoiceOutputs, SmoothingSlewsAnOutputAcrossSlices) {
  VoiceHost v;
  v.Set("Output 2 Smoothing", 10);  // a full swing of 2 in 480 samples
  const voicetest::Outputs out = v.Run(512, 64, {At(100, {0x90, 60, 100})});
  EXPECT_EQ(out[1][99], 0.0f);
  EXPECT_NEAR(out[1][100], 2.0f / 480.0f, 1e-7f);
  EXPECT_NEAR(out[1][339], 1.0f, 1e-4f);
  EXPECT_EQ(out[1][400], 1.0f);
  EXPECT_EQ(out[0][100], 0.0f);  // other outputs unsmoothed
}

// ---- decoders written from the word format ----

uint32_t Word(float sample) {
  return expander::SampleToWord(sample, kFullScale);
}

// The byte in a frame's slot: Vintor L = b0 b1 b2, R = b3 b4 b5.
uint8_t VintorSlot(uint32_t left, uint32_t right, int slot) {
  const uint32_t word = slot < 3 ? left : right;
  return static_cast<uint8_t>(word >> (8 * (2 - slot % 3)));
}

std::map<int, int32_t> DecodePellow(const voicetest::Outputs& out, int slot) {
  std::map<int, int32_t> codes;
  int32_t low = -1;
  for (size_t i = 0; i < out[0].size(); ++i) {
    const uint8_t b = VintorSlot(Word(out[0][i]), Word(out[1][i]), slot);
    if ((b & 0x80) == 0) {
      low = b;
    } else if (low >= 0) {
      codes[(b >> 5) & 3] = (b & 0x1F) << 7 | low;
      low = -1;
    }
  }
  return codes;
}

std::map<int, int32_t> DecodeDurnet(const voicetest::Outputs& out, int slot) {
  std::map<int, int32_t> codes;
  int32_t low = -1;
  int32_t mid = -1;
  for (size_t i = 0; i < out[0].size(); ++i) {
    const uint8_t b = VintorSlot(Word(out[0][i]), Word(out[1][i]), slot);
    if ((b & 0xE0) == 0x80) {
      low = b & 0x1F;
      mid = -1;
    } else if ((b & 0xE0) == 0 && low >= 0) {
      mid = b & 0x1F;
    } else if ((b & 0x60) != 0 && (b & 0x80) == 0 && mid >= 0) {
      const int channel = ((b & 0x40) != 0 ? 4 : 0) + ((b >> 2) & 3);
      codes[channel] = (b & 3) << 10 | mid << 5 | low;
      low = mid = -1;
    }
  }
  return codes;
}

// Outputs 1..6 at constants: every weight but the offset switched off.
void SetConstantOutputs(VoiceHost& v, const std::vector<double>& levels) {
  const char* sources[] = {"Offset", "Pitch", "Gate",    "Env1",
                           "Env2",   "Env3",  "Trigger", "Velocity"};
  for (size_t n = 0; n < levels.size(); ++n) {
    for (const char* source : sources) {
      const std::string name = "Output " + std::to_string(n + 1) + " " + source;
      v.Set(name, std::string(source) == "Offset" ? levels[n] : 0.0);
    }
  }
}

int32_t Code(double x) {
  return static_cast<int32_t>(x * 2047.0 + 2048.5);
}

TEST(VoiceHardware, KavlanWordsCarryTheFiveBytes) {
  struct Case {
    const char* what;
    std::vector<double> levels;
    bool bipolar3;
    uint32_t left;
    uint32_t right;
  };
  const Case cases[] = {
      {"output 1 full", {1.0, 0, 0, 0, 0, 0}, false, 0xFF0000, 0},
      {"bipolar -1", {0, 0, -1.0, 0, 0, 0}, true, 0, 0x010000},
      {"bipolar +1", {0, 0, 1.0, 0, 0, 0}, true, 0, 0xFF0000},
      {"all bytes", {0.5, 0.25, 0.75, 1.0, 0.2, 0}, false, 0x804030, 0xBFFF30},
  };
  for (const Case& c : cases) {
    VoiceHost v;
    v.Set("Hardware Mode", 1);
    v.Set("Bipolar 3", c.bipolar3 ? 1 : 0);
    v.Set("Output 1 Smoothing", 50);  // never applied to the words
    SetConstantOutputs(v, c.levels);
    const voicetest::Outputs out = v.Block(32);
    EXPECT_EQ(Word(out[0][0]), c.left & 0xFFFFFF) << c.what;
    EXPECT_EQ(Word(out[1][0]), c.right & 0xFFFFFF) << c.what;
    if (c.left == 0xFF0000) {
      EXPECT_EQ(out[0][0], -65536.0f / kFullScale) << c.what;
    }
  }
}

TEST(VoiceHardware, PellowAndDurnetStreamsDecodeToTheOutputs) {
  const std::vector<double> levels = {0.5, -0.25, 1.0, -1.0, 0.125, -0.5};
  {
    VoiceHost v;
    v.Set("Hardware Mode", 2);
    v.Set("Target Hardware", 1);
    v.Set("Target Channel", 2);
    SetConstantOutputs(v, levels);
    const std::map<int, int32_t> codes = DecodePellow(v.Block(64), 2);
    ASSERT_EQ(codes.size(), 4u);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(codes.at(k), Code(levels[static_cast<size_t>(k)])) << k;
  }
  {
    VoiceHost v;
    v.Set("Hardware Mode", 3);
    v.Set("Target Hardware", 1);
    v.Set("Target Channel", 5);
    SetConstantOutputs(v, levels);
    const std::map<int, int32_t> codes = DecodeDurnet(v.Block(256), 5);
    ASSERT_EQ(codes.size(), 8u);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(codes.at(k), Code(levels[static_cast<size_t>(k)])) << k;
    EXPECT_EQ(codes.at(6), 2048);
    EXPECT_EQ(codes.at(7), 2048);
  }
  {
    // A Kavlan frame has five bytes: slot 6 carries nothing.
    VoiceHost v;
    v.Set("Hardware Mode", 2);
    v.Set("Target Hardware", 0);
    v.Set("Target Channel", 5);
    SetConstantOutputs(v, levels);
    const voicetest::Outputs out = v.Block(64);
    for (size_t i = 0; i < 64; ++i) {
      ASSERT_EQ(out[0][i], 0.0f) << i;
      ASSERT_EQ(out[1][i], 0.0f) << i;
    }
    EXPECT_EQ(out[2][0], 1.0f);  // the other outputs still play
  }
}

TEST(VoiceBlocks, LargeHostBlocksRenderLikeSmallOnes) {
  const std::vector<host::TimedMidiPacket> midi = {
      At(5, {0x90, 60, 100}),   At(1500, {0x90, 67, 90}), At(3000, {0x80, 67, 0}),
      At(3001, {0xE0, 0, 80}),  At(6000, {0x80, 60, 0}),  At(7000, {0x90, 48, 30}),
      At(8100, {0xB0, 64, 127})};
  const auto render = [&](int32_t block) {
    VoiceHost v(48000.0, 4096);
    v.Action(kPropertyCreatePellowCalibration);
    v.Set("Portamento Mode", 3);
    v.Set("Output 3 Smoothing", -5);
    v.Set("Output 4 Smoothing", 5);
    return v.Run(8192, block, midi);
  };
  const voicetest::Outputs big = render(4096);
  EXPECT_EQ(big, render(61));
  EXPECT_NE(big[0][2000], 0.0f);
}

}  // namespace
