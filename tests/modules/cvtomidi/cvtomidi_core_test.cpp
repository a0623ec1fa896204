/*
 * Drives CVToMIDICore directly, with no host, and records every MIDI message it sends together
 * with its sample offset. Run applies the current parameters through PreRender and feeds one
 * buffer as a single slice. It also checks that both inputs pass to the outputs with non-finite
 * values zeroed. Core state such as the sounding note and the gate carries over between Run calls
 * until Reset, so several tests chain runs and change parameters in between. At 48 kHz, one
 * millisecond is 48 samples.
 */
#include "modules/cvtomidi/cvtomidi_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace QvrlMirelockCVToMIDI {
namespace {

// One sent message; the defaulted equality lets whole vectors of messages be compared in one step.
struct Sent {
  uint32_t sample;
  uint8_t status, data1, data2;
  bool operator==(const Sent&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Sent& m) {
  // The status byte prints in hex, then the stream returns to decimal so the data bytes and any
  // later output stay decimal.
  return out << "{" << m.sample << ": " << std::hex << int(m.status) << " " << std::dec
             << int(m.data1) << " " << int(m.data2) << "}";
}

class Recorder final : public MIDIMessageSink {
 public:
  void SendMIDI(uint32_t sample, uint8_t status, uint8_t data1, uint8_t data2) override {
    sent.push_back({sample, status, data1, data2});
  }
  std::vector<Sent> sent;
};

// Side L driven by `own`, its gate (input R) by `gate`; side R disabled.
class CVToMIDICoreTest : public ::testing::Test {
 protected:
  CVToMIDICoreTest() {
    core_.Init(48000.0);
    core_.Reset();
    parameters_.side[1].enabled = false;
    L().noteEnabled = true;
  }
  CVToMIDISideParameters& L() { return parameters_.side[0]; }

  // Input R serves as side L's gate and is padded with zeros to the pitch length. Offsets in the
  // returned messages count from the start of this buffer.
  std::vector<Sent> Run(const std::vector<float>& own, std::vector<float> gate = {}) {
    core_.PreRender(parameters_);
    gate.resize(own.size(), 0.0f);
    std::vector<float> outL(own.size()), outR(own.size());
    const float* in[] = {own.data(), gate.data()};
    float* out[] = {outL.data(), outR.data()};
    Recorder r;
    core_.ProcessSlice(in, out, static_cast<uint32_t>(own.size()), r);
    for (size_t i = 0; i < own.size(); ++i) {
      // Outputs copy the inputs sample for sample, with NaN and infinities replaced by 0.
      EXPECT_EQ(outL[i], std::isfinite(own[i]) ? own[i] : 0.0f) << i;
      EXPECT_EQ(outR[i], std::isfinite(gate[i]) ? gate[i] : 0.0f) << i;
    }
    return r.sent;
  }
  static std::vector<float> Constant(float v, size_t n) { return std::vector<float>(n, v); }

  CVToMIDICore core_;
  CVToMIDIParameters parameters_;
};

// At 0 V the note is 48 and at 0.5 V it is 72, i.e. 48 semitones per volt. So 0.01 V gives 48.48,
// which rounds to 48, and 0.0105 V gives 48.504, which rounds to 49. Two volts either way clamps
// to 127 or 0.
TEST_F(CVToMIDICoreTest, ContinuousNotesFollowTheVoltage) {
  const struct {
    float x;
    uint8_t note;
  } cases[] = {{0.0f, 48}, {0.5f, 72}, {2.0f, 127}, {-2.0f, 0}, {0.01f, 48}, {0.0105f, 49}};
  for (const auto& c : cases) {
    core_.Reset();
    EXPECT_EQ(Run(Constant(c.x, 4)), (std::vector<Sent>{{0, 0x90, c.note, 64}})) << c.x;
    EXPECT_TRUE(Run(Constant(c.x, 4)).empty()) << "a constant input plays once";
  }
}

TEST_F(CVToMIDICoreTest, NonFiniteVoltagesAndGatesReadAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // All three non-finite values read as 0 V, so note 48 plays once.
  EXPECT_EQ(Run({nan, inf, -inf}), (std::vector<Sent>{{0, 0x90, 48, 64}}));
  core_.Reset();
  L().noteOnMode = NoteOnMode::kGateOnly;
  // Non-finite gate values read as 0, which is not above the threshold.
  EXPECT_EQ(Run({0.5f, 0.5f}, {nan, inf}), (std::vector<Sent>{}));  // the gate stays shut
}

// Alternating notes for 100 ms must produce more than ten onsets, which proves the limiter was
// exercised. No two onsets may be closer than 48 samples.
TEST_F(CVToMIDICoreTest, AtMostOneNoteChangePerMessageInterval) {
  std::vector<float> ramp(4800);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = (i % 2 == 0 ? 0.0f : 0.5f);
  const std::vector<Sent> sent = Run(ramp);
  std::vector<uint32_t> onsets;
  for (const Sent& m : sent)
    if (m.status == 0x90) onsets.push_back(m.sample);
  ASSERT_GT(onsets.size(), 10u);
  for (size_t i = 1; i < onsets.size(); ++i) EXPECT_GE(onsets[i] - onsets[i - 1], 48u);
}

TEST_F(CVToMIDICoreTest, NoteOffModesOrderTheMessages) {
  const std::vector<float> twoNotes = {0.0f, 0.0f, 0.5f};
  L().maxRate = 48000.0f;  // interval 1: the second note may follow at once
  L().noteOffMode = NoteOffMode::kNormal;
  EXPECT_EQ(Run(twoNotes),
            (std::vector<Sent>{{0, 0x90, 48, 64}, {2, 0x80, 48, 0}, {2, 0x90, 72, 64}}));
  core_.Reset();
  L().noteOffMode = NoteOffMode::kLegato;
  EXPECT_EQ(Run(twoNotes),
            (std::vector<Sent>{{0, 0x90, 48, 64}, {2, 0x90, 72, 64}, {2, 0x80, 48, 0}}));
  core_.Reset();
  L().noteOffMode = NoteOffMode::kNone;
  // Even with the length limit at about one sample, the None mode sends no Note Off.
  L().maxNoteLengthMs = 0.02f;  // one sample: still never ended
  EXPECT_EQ(Run(twoNotes), (std::vector<Sent>{{0, 0x90, 48, 64}, {2, 0x90, 72, 64}}));
}

TEST_F(CVToMIDICoreTest, MaximumNoteLengthEndsTheNote) {
  L().maxNoteLengthMs = 1.0f;  // 48 samples
  const std::vector<Sent> sent = Run(Constant(0.0f, 100));
  // The note starts at 0 and ends at 47, 48 samples later. The unchanged voltage does not replay
  // it afterwards.
  EXPECT_EQ(sent, (std::vector<Sent>{{0, 0x90, 48, 64}, {47, 0x80, 48, 0}}));
}

TEST_F(CVToMIDICoreTest, GateOnlyPlaysThePitchAtTheRisingGate) {
  L().noteOnMode = NoteOnMode::kGateOnly;
  L().gateThreshold = 0.5f;
  //                          0     1     2     3     4     5     6
  const std::vector<float> pitch = {0.5f, 0.0f, 0.1f, 0.2f, 0.2f, 0.2f, 0.0f};
  const std::vector<float> gate = {0.0f, 1.0f, 1.0f, 0.5f, 1.0f, 0.0f, 0.0f};
  // Opens at 1 (pitch 0: note 48); the pitch moves while open: nothing; exactly at the
  // threshold (3) neither closes nor opens; closes at 5 with a Note Off.
  EXPECT_EQ(Run(pitch, gate), (std::vector<Sent>{{1, 0x90, 48, 64}, {5, 0x80, 48, 0}}));
  core_.Reset();
  // With this off, closing the gate leaves the note sounding.
  L().gateCloseNoteOff = false;
  EXPECT_EQ(Run(pitch, gate), (std::vector<Sent>{{1, 0x90, 48, 64}}));
}

TEST_F(CVToMIDICoreTest, GatedFollowsThePitchWhileOpen) {
  L().noteOnMode = NoteOnMode::kGated;
  L().maxRate = 48000.0f;
  const std::vector<float> pitch = {0.0f, 0.0f, 0.5f, 0.5f};
  const std::vector<float> gate = {1.0f, 1.0f, 1.0f, 0.0f};
  EXPECT_EQ(Run(pitch, gate),
            (std::vector<Sent>{
                {0, 0x90, 48, 64}, {2, 0x80, 48, 0}, {2, 0x90, 72, 64}, {3, 0x80, 72, 0}}));
}

// Here, unlike legato between different notes, the old Note Off comes before the new Note On,
// because both are the same note.
TEST_F(CVToMIDICoreTest, LegatoRetriggeringTheSameNoteLeavesItSounding) {
  L().noteOnMode = NoteOnMode::kGateOnly;
  L().noteOffMode = NoteOffMode::kLegato;
  L().gateCloseNoteOff = false;
  const std::vector<float> pitch = Constant(0.0f, 4);
  const std::vector<float> gate = {1.0f, 0.0f, 1.0f, 1.0f};
  EXPECT_EQ(Run(pitch, gate),
            (std::vector<Sent>{{0, 0x90, 48, 64}, {2, 0x80, 48, 0}, {2, 0x90, 48, 64}}));
  EXPECT_EQ(core_.CurrentNote(0), 48);
}

TEST_F(CVToMIDICoreTest, ANoteEndsOnTheChannelItStartedOn) {
  L().channel = 3;
  L().maxRate = 48000.0f;
  // Channel 3 appears as status low nibble 2.
  EXPECT_EQ(Run(Constant(0.0f, 2)), (std::vector<Sent>{{0, 0x92, 48, 64}}));
  L().channel = 10;
  // The Note Off goes out on the old channel (0x82) before the Note On on the new one (0x99).
  EXPECT_EQ(Run(Constant(0.5f, 2)), (std::vector<Sent>{{0, 0x82, 48, 0}, {0, 0x99, 72, 64}}));
  L().noteEnabled = false;  // switching notes off ends the sounding one, on its channel
  EXPECT_EQ(Run(Constant(0.5f, 2)), (std::vector<Sent>{{0, 0x89, 72, 0}}));
}

TEST_F(CVToMIDICoreTest, ControllersScaleTheVoltage) {
  L().noteEnabled = false;
  L().ccEnabled = true;
  L().ccNumber = 74;
  const struct {
    float min, max, x;
    uint8_t value;
  } cases[] = {{-1, 1, 0.0f, 64}, {-1, 1, 1.0f, 127},    {-1, 1, -1.0f, 0},
               {0, 1, 0.5f, 64},  {0.3f, 0.3f, 5.0f, 0}, {0.3f, 0.3f, -5.0f, 0}};
  for (const auto& c : cases) {
    core_.Reset();
    L().ccMin = c.min;
    L().ccMax = c.max;
    const std::vector<Sent> sent = Run(Constant(c.x, 2));
    ASSERT_EQ(sent.size(), 1u) << c.x;
    EXPECT_EQ(sent[0], (Sent{0, 0xB0, 74, c.value})) << c.min << ".." << c.max << " at " << c.x;
  }
}

// Unlike switching notes off, disabling the side sends no Note Off, and the core still reports
// note 48.
TEST_F(CVToMIDICoreTest, ADisabledSideSendsNothingAndKeepsItsNote) {
  EXPECT_EQ(Run(Constant(0.0f, 2)).size(), 1u);
  L().enabled = false;
  EXPECT_TRUE(Run(Constant(0.5f, 2)).empty());
  EXPECT_EQ(core_.CurrentNote(0), 48);
}

}  // namespace
}  // namespace QvrlMirelockCVToMIDI
