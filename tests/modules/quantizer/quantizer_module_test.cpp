// The Quantizer as the host sees it: equal steps, calibrated steps with transpose, scales from the
// built-in script in a key, its calibration properties and saved state.
#include "modules/quantizer/quantizer_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "support/module_host.h"

namespace {

using namespace QvrlMirelockQuantizer;

class QuantizerHost : public testsupport::ModuleHostTest {
 protected:
  QuantizerHost() : ModuleHostTest("quantizer", 48000) {}

  // The host's module is always the "quantizer" this fixture creates, so the static cast to
  // QvrlMirelock holds.
  QvrlMirelock& Quantizer() { return static_cast<QvrlMirelock&>(Module()); }

  // Fires a calibration action property: the payload is one byte set to 1, and the module must
  // return 0 for success.
  void Action(uint32_t id) {
    uint8_t one = 1;
    ASSERT_EQ(Module().SetProperty(id, 0, 0, &one, 1), 0);
  }

  // One block per input value on the left side; the block's last output.
  std::vector<float> RenderLeft(const std::vector<float>& inputs) {
    // Each input value becomes its own 4-frame block, with the right side silent, so the block's
    // last sample shows the settled output for that value.
    std::vector<float> out;
    for (float x : inputs) {
      const auto o = host_->Render({std::vector<float>(4, x), std::vector<float>(4, 0.0f)}, 4, 4);
      out.push_back(o[0].back());
    }
    return out;
  }

  int32_t LastNoteL() {
    // Reads the left side's last note from the display block. In manual mode the tests below
    // expect -1 there.
    return static_cast<int32_t>(Module().GetDisplayBlock()->LoadU32(kDisplayLastNote[0]));
  }
};

TEST_F(QuantizerHost, ManualModeStepsOfTheRange) {
  host_->SetParameter("Enable L", 1);
  struct Case {
    float steps, fine, offset, transpose, input, expected;
  };
  // The range is -1..1, so 96 steps are 1/48 apart. An input of 0.1 is 4.8 steps and yields 4/48;
  // -0.1 is -4.8 steps and yields -5/48, the lower step. A transpose of 12 adds 0.25, one step per
  // semitone, and an offset of 50 adds half a step.
  const Case cases[] = {
      {96, 0, 0, 0, 0.1f, 4.0f / 48},
      {96, 0, 0, 0, -0.1f, -5.0f / 48},
      {96, 0, 0, 0, -0.5f, -25.0f / 48},  // one step below the boundary
      {96, 0, 0, 12, 0.1f, 4.0f / 48 + 0.25f},
      {96, 0, 0, 12, -0.1f, -5.0f / 48 + 0.25f},
      {96, 0, 50, 0, 0.1f, 4.0f / 48 + 0.5f / 48},  // offset of half a step
      {4, 0, 0, 0, 0.3f, 0.0f},
      {4, 0, 0, 0, 0.6f, 0.5f},
      // One step with fine -1 would divide by zero; it quantises as a single step over the range.
      {1, -1, 0, 0, 0.3f, 0.0f},
      {1, -1, 0, 0, -0.3f, -2.0f},
      {1, -0.5f, 0, 0, 0.9f, 0.0f},
  };
  for (const Case& c : cases) {
    host_->SetParameter("Steps L", c.steps);
    host_->SetParameter("Steps Fine L", c.fine);
    host_->SetParameter("Offset L", c.offset);
    host_->SetParameter("Transpose L", c.transpose);
    const float out = RenderLeft({c.input})[0];
    ASSERT_TRUE(std::isfinite(out));
    EXPECT_NEAR(out, c.expected, 1e-6)
        << "steps " << c.steps << " fine " << c.fine << " offset " << c.offset << " transpose "
        << c.transpose << " input " << c.input;
    // Manual mode never reports a note.
    EXPECT_EQ(LastNoteL(), -1);
  }
}

TEST_F(QuantizerHost, DisabledSidePassesTheInputOn) {
  // No side is enabled in this test, so both outputs must equal their inputs exactly.
  const auto out =
      host_->Render({std::vector<float>(8, 0.123f), std::vector<float>(8, -0.7f)}, 8, 8);
  EXPECT_EQ(out[0].back(), 0.123f);
  EXPECT_EQ(out[1].back(), -0.7f);
}

TEST_F(QuantizerHost, CalibratedModeTakesTheCalibrationsSteps) {
  host_->SetParameter("Enable L", 1);
  host_->SetParameter("Mode L", 1);
  // No calibration yet: the input passes.
  EXPECT_FLOAT_EQ(RenderLeft({0.37f})[0], 0.37f);

  Action(kPropertyCreateKavlanCalibration);
  // Spacing the cases assume for the Kavlan calibration: value j is j * step, for note 48 + j,
  // with 64 entries. Input 0.1 is 6.375 steps, giving value 6 and note 54. Transpose 2 moves this
  // to entry 8, note 56.
  const float step = 4.0f / 255;
  struct Case {
    float transpose, input, expected;
    int32_t note;
  };
  // Inputs below the first value take the first value, even with a negative transpose. Inputs
  // above the last value take the last value, and transpose cannot push past it.
  const Case cases[] = {
      {0, 0.1f, 6 * step, 54},    {2, 0.1f, 8 * step, 56}, {-3, 0.1f, 3 * step, 51},
      {0, -0.5f, 0.0f, 48},       {-3, -0.5f, 0.0f, 48},   {36, 0.0f, 36 * step, 84},
      {0, 2.0f, 63 * step, -1},  // above the last value: the last, no transpose
      {36, 0.99f, 63 * step, -1},
  };
  for (const Case& c : cases) {
    host_->SetParameter("Transpose L", c.transpose);
    EXPECT_FLOAT_EQ(RenderLeft({c.input})[0], c.expected)
        << "transpose " << c.transpose << " input " << c.input;
    // A negative note in a case means the note is not checked.
    if (c.note >= 0) {
      EXPECT_EQ(LastNoteL(), c.note) << "input " << c.input;
    }
  }
  std::vector<char> name(64);
  // The 64-byte buffer holds the name with its terminator; creating the calibration sets this
  // name.
  ASSERT_EQ(Module().GetProperty(kPropertyCalibrationName, 0, 0, name.data(), 64), 0);
  EXPECT_STREQ(name.data(), "<Kavlan Calibration>");
}

TEST_F(QuantizerHost, ScalesOfTheBuiltInScriptNameTheScaleParameters) {
  const std::vector<host::HostParameter> parameters = host_->Parameters();
  // These are the built-in scale names in index order. The parameter's maxValue must be the last
  // index, 11.
  const std::vector<std::string> expected = {"Major",           "Harmonic Minor", "Melodic Minor ^",
                                             "Melodic Minor v", "Dorian",         "Phrygian",
                                             "Lydian",          "Mixolydian",     "Locrian",
                                             "Pentatonic Maj",  "Pentatonic Min", "Octaves"};
  int found = 0;
  for (const host::HostParameter& p : parameters) {
    if (p.info.name != "Scale L" && p.info.name != "Scale R") continue;
    ++found;
    EXPECT_EQ(p.info.valueStrings, expected) << p.info.name;
    EXPECT_EQ(p.info.maxValue, 11.0) << p.info.name;
  }
  EXPECT_EQ(found, 2);
  ASSERT_EQ(Quantizer().Scales().size(), 12u);
  // Bit n of the mask is semitone n above the key: 0xAB5 sets bits 0, 2, 4, 5, 7, 9 and 11.
  EXPECT_EQ(Quantizer().Scales()[0].mask, 0xAB5);  // C D E F G A B
}

TEST_F(QuantizerHost, ScaleInAKeyKeepsOnlyItsNotes) {
  Action(kPropertyCreatePellowCalibration);  // notes 0..127
  host_->SetParameter("Enable L", 1);
  host_->SetParameter("Mode L", 1);
  host_->SetParameter("Enable Scale L", 1);
  host_->SetParameter("Scale L", 0);  // Major
  // The D major pitch classes.
  const std::set<int> dMajor = {2, 4, 6, 7, 9, 11, 1};
  struct Case {
    float key, keyOffset;
  };
  for (const Case& c : {Case{2, 0}, Case{2, 12}, Case{2, -36}}) {
    host_->SetParameter("Key L", c.key);
    host_->SetParameter("Key Offset L", c.keyOffset);
    // The ramp spans -1 up to just under 1 and is rendered in 64-frame blocks, so the working
    // table is rebuilt across blocks.
    std::vector<float> ramp(400);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = -1.0f + 2.0f * i / ramp.size();
    const auto out = host_->Render({ramp, std::vector<float>(400, 0.0f)}, 400, 64);
    std::set<int> notes;
    for (float v : out[0]) {
      // The output is assumed to be (note - 60) * 64/4095. For example, v = 0 maps back to note
      // 60. The next line checks that v sits on such a note.
      const int note = static_cast<int>(std::lround(v / (64.0f / 4095) + 60));
      ASSERT_NEAR(v, (note - 60) * (64.0f / 4095), 1e-5);
      notes.insert(note);
      EXPECT_EQ(dMajor.count(note % 12), 1u) << "note " << note << " key offset " << c.keyOffset;
    }
    EXPECT_GT(notes.size(), 50u);  // the ramp crosses most of the range
  }
  // Key 11 with offset 36 selects the notes of key 11.
  host_->SetParameter("Key L", 11);
  host_->SetParameter("Key Offset L", 36);
  // This reference is taken before the render that rebuilds the table, so reading it after
  // RenderLeft sees the new notes.
  const auto& table = Quantizer().Core().WorkingTable(0);
  RenderLeft({0.0f});
  ASSERT_GT(table.count, 0u);
  // A key offset of 36 leaves the pitch classes those of key 11 (B major).
  const std::set<int> bMajor = {11, 1, 3, 4, 6, 8, 10};
  for (uint32_t j = 0; j < table.count; ++j) EXPECT_EQ(bMajor.count(table.note[j] % 12), 1u);
  // The octave scale with a zero-mask-like full list: "Octaves" keeps only the key.
  host_->SetParameter("Scale L", 11);
  RenderLeft({0.0f});
  // Octaves keeps only semitone 0 of the key, so every entry is a B.
  for (uint32_t j = 0; j < table.count; ++j) EXPECT_EQ(table.note[j] % 12, 11u);
  // A scale index past the list stays on the last scale.
  host_->SetParameter("Enable Scale L", 0);
  RenderLeft({0.0f});
  // With the scale disabled, the working table again holds all 128 notes of the calibration.
  EXPECT_EQ(table.count, 128u);
}

TEST_F(QuantizerHost, ZeroMaskKeepsEveryNote) {
  modules::QuantizerCalibration calibration =
      modules::DefaultQuantizerCalibration(modules::DefaultCalibration::kKavlan);
  modules::QuantizerCalibration out;
  // A zero mask keeps all 64 notes. With key 2 and mask 1, only notes whose semitone is 2 remain:
  // 50 through 110, six notes.
  FilterCalibrationByScale(calibration, 5, 0, &out);
  EXPECT_EQ(out.count, 64u);
  FilterCalibrationByScale(calibration, 2, 1, &out);
  ASSERT_EQ(out.count, 6u);  // D of 48..111: 50, 62, 74, 86, 98, 110
  for (uint32_t j = 0; j < out.count; ++j) EXPECT_EQ(out.note[j] % 12, 2u);
}

TEST_F(QuantizerHost, CalibrationAndNameSurviveSaveAndRestore) {
  modules::QuantizerCalibration calibration;
  calibration.count = 3;
  calibration.value = {-0.5f, 0.0f, 0.5f};
  calibration.note = {40, 41, 42};
  // The full struct size is accepted, which fixes a three-entry calibration.
  ASSERT_EQ(
      Module().SetProperty(kPropertyQuantizerCalibration, 0, 0, &calibration, sizeof calibration),
      0);
  // Too short, or a value the saved state could not be loaded with: refused, nothing changed.
  EXPECT_NE(Module().SetProperty(kPropertyQuantizerCalibration, 0, 0, &calibration, 100), 0);
  modules::QuantizerCalibration tooHigh = calibration;
  tooHigh.value[2] = 1.05f;
  EXPECT_NE(Module().SetProperty(kPropertyQuantizerCalibration, 0, 0, &tooHigh, sizeof tooHigh), 0);
  const char name[] = "my oscillator";
  ASSERT_EQ(Module().SetProperty(kPropertyCalibrationName, 0, 0, name, sizeof name), 0);
  // The saved state is taken after the two refused writes. The restore below therefore proves that
  // those writes left the accepted calibration in place.
  const std::vector<std::byte> saved = host_->SaveState();

  // A second instance of the same module starts without this calibration.
  std::unique_ptr<host::HostInstance> other = NewHost();
  // An empty result from LoadState means the load reported no problem.
  EXPECT_TRUE(other->LoadState(saved).empty());
  other->SetParameter("Enable L", 1);
  other->SetParameter("Mode L", 1);
  const auto out =
      other->Render({std::vector<float>{-0.7f, 0.2f, 0.9f}, std::vector<float>(3, 0.0f)}, 3, 3);
  // Each input snaps to a restored value: -0.7 clamps to the first value, 0.9 to the last, and 0.2
  // falls to 0.0.
  EXPECT_EQ(out[0], (std::vector<float>{-0.5f, 0.0f, 0.5f}));
  // The reference form of dynamic_cast throws if the instance is not a QvrlMirelock.
  auto& restored = dynamic_cast<QvrlMirelock&>(other->Instance());
  EXPECT_EQ(restored.Calibration().count, 3u);
  std::vector<char> text(64);
  ASSERT_EQ(restored.GetProperty(kPropertyCalibrationName, 0, 0, text.data(), 64), 0);
  EXPECT_STREQ(text.data(), name);
}

}  // namespace
