// The Voice Controller's shell in an in-process host: its parameter table, properties and actions,
// and the calibration table it saves and restores.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "modules/voicecontroller/voicecontroller_parameters.h"
#include "voice_host.h"

namespace {

using namespace QvrlMirelockVoiceController;
using testsupport::ParameterRow;
using voicetest::NoteOn;
using voicetest::VoiceHost;

// Per-step pitch values of the Pellow and Kavlan default tables; the checks below read table
// points as whole multiples of them, as point 60 of the Kavlan table at 12 steps.
constexpr float kPellowStep = 0.015628817f;
constexpr float kKavlanStep = 0.015686275f;

// The 152 rows as a user reads them in the editor, group by group.
std::vector<ParameterRow> ExpectedRows() {
  const std::vector<std::string> none;
  const std::vector<std::string> multiplier = {"0.1", "1", "10", "100"};
  const std::vector<std::string> types = {"Parabolic", "Exponential"};
  // Each row's position is its parameter number, so order matters as much as content: these twelve
  // are 0 to 11, and counting on gives OSC Port Offset 54 and Interface Category 134.
  std::vector<ParameterRow> rows = {
      {"Gate Closed Voltage", kParameterUnitGeneric, -1, 1, 0, none},
      {"Gate Open Voltage", kParameterUnitGeneric, -1, 1, 1, none},
      {"Trigger Off Voltage", kParameterUnitGeneric, -1, 1, 0, none},
      {"Trigger On Voltage", kParameterUnitGeneric, -1, 1, 1, none},
      {"Override Pitch", kParameterUnitBoolean, 0, 1, 0, none},
      {"Pitch", kParameterUnitMIDINoteNumber, 0, 127, 64, none},
      {"Override Gate", kParameterUnitBoolean, 0, 1, 0, none},
      {"Gate", kParameterUnitGeneric, 0, 1, 0, none},
      {"Pitch Wheel Range", kParameterUnitRelativeSemitones, 0, 48, 2, none},
      {"Detune", kParameterUnitCents, -100, 100, 0, none},
      {"Pitch LFO Depth", kParameterUnitCents, 0, 100, 0, none},
      {"Pitch LFO Speed", kParameterUnitHertz, 0.05f, 20, 5, none},
  };
  // Three envelopes of fourteen rows each fill parameters 12 to 53, matching 12 and 14, the first
  // two entries of the envelope layout property.
  for (const char* env : {"Env 1 ", "Env 2 ", "Env 3 "}) {
    const std::string e = env;
    const std::vector<ParameterRow> block = {
        {e + "Time A1", kParameterUnitSeconds, 0, 5, 0, none},
        {e + "Time A2", kParameterUnitSeconds, 0, 5, 0.1f, none},
        {e + "Time A3", kParameterUnitSeconds, 0, 5, 0.1f, none},
        {e + "Time R1", kParameterUnitSeconds, 0, 5, 0.1f, none},
        {e + "Time R2", kParameterUnitSeconds, 0, 5, 0, none},
        {e + "Shape A1", kParameterUnitGeneric, 0, 1, 0.5f, none},
        {e + "Shape A2", kParameterUnitGeneric, 0, 1, 0.5f, none},
        {e + "Shape A3", kParameterUnitGeneric, 0, 1, 0.5f, none},
        {e + "Shape R1", kParameterUnitGeneric, 0, 1, 0.5f, none},
        {e + "Shape R2", kParameterUnitGeneric, 0, 1, 0.5f, none},
        {e + "Level A1", kParameterUnitLinearGain, 0, 1, 0, none},
        {e + "Level A2", kParameterUnitLinearGain, 0, 1, 1, none},
        {e + "Sustain", kParameterUnitLinearGain, 0, 1, 0.5f, none},
        {e + "Level R1", kParameterUnitLinearGain, 0, 1, 0, none},
    };
    rows.insert(rows.end(), block.begin(), block.end());
  }
  // Parameter 54, listed with the smoothing rows in the table check and read as "Off" at 0 below.
  rows.push_back({"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, none});
  const char* sources[] = {"Offset", "Pitch", "Gate",    "Env1",
                           "Env2",   "Env3",  "Trigger", "Velocity"};
  const char* routed[] = {"Pitch", "Gate", "Env1", "Env2", "Env3", "Trigger"};
  // Six outputs by eight sources fill 55 to 102. Each output's default is 1 for one source and 0
  // for the rest: Output 1 takes Pitch, Output 2 Gate, through Output 6 Trigger.
  for (int n = 0; n < 6; ++n) {
    for (const char* source : sources) {
      const float value = std::string(source) == routed[n] ? 1.0f : 0.0f;
      rows.push_back({"Output " + std::to_string(n + 1) + " " + source, kParameterUnitGeneric, -1,
                      1, value, none});
    }
  }
  rows.push_back({"Velocity Min Voltage", kParameterUnitGeneric, -1, 1, -1, none});
  rows.push_back({"Velocity Max Voltage", kParameterUnitGeneric, -1, 1, 1, none});
  for (int e = 1; e <= 3; ++e) {
    rows.push_back(
        {"Env " + std::to_string(e) + " Velocity Depth", kParameterUnitGeneric, -1, 1, 0, none});
  }
  rows.push_back(
      {"Note Priority", kParameterUnitIndexed, 0, 2, 0, {"Newest", "Lowest", "Highest"}});
  rows.push_back({"Retrigger Mode", kParameterUnitIndexed, 0, 1, 0, {"Retrig On", "Retrig Off"}});
  rows.push_back({"Poly Mode", kParameterUnitIndexed, 0, 2, 0, {"Poly Off", "Master", "Voice"}});
  rows.push_back({"Polyphony/Voice", kParameterUnitIndexed, 1, 16, 1, none});
  for (int e = 1; e <= 3; ++e) {
    rows.push_back(
        {"Env " + std::to_string(e) + " Reset To Zero", kParameterUnitBoolean, 0, 1, 0, none});
  }
  // The smoothing rows land at 115 to 120, the other indexes passed with 54 to the table check.
  for (int n = 1; n <= 6; ++n) {
    rows.push_back({"Output " + std::to_string(n) + " Smoothing", kParameterUnitMilliseconds, -500,
                    500, 0, none});
  }
  rows.push_back({"Portamento Mode",
                  kParameterUnitIndexed,
                  0,
                  4,
                  0,
                  {"Off", "Auto", "Fingered", "CT Auto", "CT Fingered"}});
  rows.push_back({"Portamento Time", kParameterUnitGeneric, 0, 10, 0.1f, none});
  rows.push_back({"Portamento Shape", kParameterUnitGeneric, 0, 1, 0, none});
  rows.push_back({"Random Tuning", kParameterUnitCents, 0, 10, 0, none});
  for (int e = 1; e <= 3; ++e) {
    rows.push_back(
        {"Env " + std::to_string(e) + " Multiplier", kParameterUnitIndexed, 0, 3, 1, multiplier});
  }
  rows.push_back(
      {"Hardware Mode", kParameterUnitIndexed, 0, 3, 0, {"None", "Kavlan", "Pellow", "Durnet"}});
  for (int b = 3; b <= 5; ++b) {
    rows.push_back({"Bipolar " + std::to_string(b), kParameterUnitBoolean, 0, 1, 0, none});
  }
  rows.push_back({"Transpose", kParameterUnitRelativeSemitones, -48, 48, 0, none});
  rows.push_back({"Trigger Length", kParameterUnitMilliseconds, 0, 100, 0.2f, none});
  // Parameter 134, the index the layout reports as its interface category parameter.
  rows.push_back({"Interface Category", kParameterUnitIndexed, 0, 1, 0, {"Cat A", "Cat B"}});
  rows.push_back({"Target Hardware", kParameterUnitIndexed, 0, 1, 0, {"Kavlan", "Vintor"}});
  rows.push_back(
      {"Target Channel", kParameterUnitIndexed, 0, 5, 0, {"1", "2", "3", "4", "5", "6"}});
  // Five segment types per envelope, 137 to 151, matching 137 and 5, the layout's last two
  // entries; 152 rows in all.
  for (int e = 1; e <= 3; ++e) {
    for (const char* segment : {"A1", "A2", "A3", "R1", "R2"}) {
      rows.push_back(
          {"Env " + std::to_string(e) + " Type " + segment, kParameterUnitIndexed, 0, 1, 1, types});
    }
  }
  return rows;
}

class VoiceShell : public testsupport::ModuleHostTest {
 protected:
  VoiceShell() : ModuleHostTest("voicecontroller") {}
};

TEST_F(VoiceShell, ParametersAreTheModulesTable) {
  const std::vector<ParameterRow> expected = ExpectedRows();
  // The count is asserted first, so a length mismatch stops the test before rows are compared pair
  // by pair.
  ASSERT_EQ(expected.size(), kVoiceParameterCount);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectParameterTable(Module(), VoiceControllerTable().Rows(),
                                                            host_->Parameters(), expected,
                                                            {54, 115, 116, 117, 118, 119, 120}));
  EXPECT_EQ(Text("OSC Port Offset", 0), "Off");
  // Smoothing reads Off within half a millisecond of zero on either side, as at 0.4 and -0.5, but
  // not at 0.6.
  EXPECT_EQ(Text("Output 3 Smoothing", 0.4), "Off");
  EXPECT_EQ(Text("Output 3 Smoothing", -0.5), "Off");
  EXPECT_NE(Text("Output 3 Smoothing", 0.6), "Off");
  EXPECT_EQ(Text("Portamento Mode", 3), "CT Auto");
  EXPECT_EQ(Text("Env 2 Type R1", 0), "Parabolic");
  EXPECT_STREQ(Module().GetModuleName(), "Mirelock Voice Controller");
  EXPECT_STREQ(Module().GetGUIScriptName(), "gui_voicecontroller.lua");
  EXPECT_EQ(Module().Layout().inputs, 1);
  EXPECT_EQ(Module().Layout().outputs, 6);
  EXPECT_EQ(Module().Layout().auxOutputStems, 2);
  EXPECT_EQ(Module().Layout().interfaceCategoryParameter, 134);
}

int32_t PolyRole(QvrlMirelockBase& module) {
  // Starts at 99 so that a read which writes nothing is not mistaken for role 0.
  int32_t role = 99;
  EXPECT_EQ(module.GetProperty(kPropertyPolyRole, 0, 0, &role, sizeof role), 0);
  return role;
}

TEST(VoiceProperties, LayoutSizesRoleAndActions) {
  VoiceHost v;
  QvrlMirelockBase& m = v.Module();
  uint32_t layout[4] = {};
  ASSERT_EQ(m.GetProperty(kPropertyEnvelopeLayout, 0, 0, layout, sizeof layout), 0);
  // First envelope parameter, rows per envelope, first type parameter, types per envelope: 12 + 3
  // × 14 = 54, the first row after the envelopes.
  EXPECT_THAT(layout, testing::ElementsAre(12u, 14u, 137u, 5u));
  uint32_t points = 0;
  ASSERT_EQ(m.GetProperty(kPropertyCalibrationSize, 0, 0, &points, sizeof points), 0);
  EXPECT_EQ(points, 129u);

  struct InfoCase {
    uint32_t id;
    uint32_t size;
    uint8_t writable;
  };
  // The table and flag properties answer with 8-byte pointers. Actions are writable single bytes.
  // The name's size is its length with its terminator, 1 while it is empty and 2 after "x".
  for (const InfoCase c :
       {InfoCase{kPropertyEnvelopeLayout, 16, 0}, InfoCase{kPropertyCalibrationTable, 8, 0},
        InfoCase{kPropertyCalibrationValid, 8, 0}, InfoCase{kPropertyCalibrationSize, 4, 0},
        InfoCase{kPropertyPolyRole, 4, 0}, InfoCase{kPropertyCalibrationTime, 8, 0},
        InfoCase{kPropertyCreateKavlanCalibration, 1, 1},
        InfoCase{kPropertyCreatePellowCalibration, 1, 1},
        InfoCase{kPropertyCalibrateVoltsPerOctave, 1, 1},
        InfoCase{kPropertyCalibrateHzPerVolt, 1, 1}, InfoCase{kPropertyPanic, 1, 1},
        InfoCase{kPropertyCalibrationName, 1, 1}}) {
    uint32_t size = 0;
    uint8_t writable = 9;
    ASSERT_EQ(m.GetPropertyInfo(c.id, 0, 0, &size, &writable), 0) << c.id;
    EXPECT_EQ(size, c.size) << c.id;
    EXPECT_EQ(writable, c.writable) << c.id;
  }
  // A base property still answers; one no module serves does not.
  uint32_t count = 0;
  EXPECT_EQ(m.GetProperty(kPropertyParameterCount, 0, 0, &count, sizeof count), 0);
  // The same 152 as ExpectedRows.
  EXPECT_EQ(count, 152u);
  // A null writable pointer is accepted for a served id, as for the name below, so this error
  // comes from the id alone.
  EXPECT_EQ(m.GetPropertyInfo(kPropertyQuantizerCalibration, 0, 0, &count, nullptr),
            kErrorInvalidProperty);

  // The role follows "Poly Mode" slice by slice.
  EXPECT_EQ(PolyRole(m), 0);
  v.Set("Poly Mode", 2);
  v.Set("Polyphony/Voice", 3);
  // Setting parameters does not change the role yet; it changes when the next block renders,
  // giving 3 for Voice with three voices.
  EXPECT_EQ(PolyRole(m), 0);
  v.Block(64);
  EXPECT_EQ(PolyRole(m), 3);
  v.Set("Poly Mode", 1);
  v.Block(64);
  // Master reports -1.
  EXPECT_EQ(PolyRole(m), -1);
  v.Set("Poly Mode", 0);
  v.Block(64);
  EXPECT_EQ(PolyRole(m), 0);
}

TEST(VoiceProperties, NameSetStampsTheCalibrationTime) {
  VoiceHost v;
  QvrlMirelockBase& m = v.Module();
  uint64_t time = 1;
  ASSERT_EQ(m.GetProperty(kPropertyCalibrationTime, 0, 0, &time, sizeof time), 0);
  EXPECT_EQ(time, 0u);
  // The size 2 includes the terminating zero.
  ASSERT_EQ(m.SetPropertyAndNotify(kPropertyCalibrationName, "x", 2), 0);
  ASSERT_EQ(m.GetProperty(kPropertyCalibrationTime, 0, 0, &time, sizeof time), 0);
  EXPECT_GT(time, 1600000000u);  // seconds since 1970, after 2020
  uint32_t size = 0;
  ASSERT_EQ(m.GetPropertyInfo(kPropertyCalibrationName, 0, 0, &size, nullptr), 0);
  EXPECT_EQ(size, 2u);
  char name[8] = {};
  ASSERT_EQ(m.GetProperty(kPropertyCalibrationName, 0, 0, name, sizeof name), 0);
  EXPECT_STREQ(name, "x");
  // A set with another scope goes to the base, which serves no such id.
  EXPECT_EQ(m.SetProperty(kPropertyCalibrationName, 1, 0, "y", 2), kErrorInvalidProperty);
  EXPECT_EQ(m.SetProperty(kPropertyPanic, 1, 0, "y", 1), kErrorInvalidProperty);
}

TEST(VoiceCalibration, DefaultActionsBuildTheTableAtTheNextBlock) {
  VoiceHost v;
  ASSERT_EQ(v.Module().SetPropertyAndNotify(kPropertyCalibrationName, "mine", 5), 0);
  modules::CalibrationPoint* points = nullptr;
  v.Action(kPropertyCreateKavlanCalibration);
  EXPECT_EQ(v.Module().Calibration().Copy().points[60].value, 0.0f);  // queued: nothing yet
  v.Block(64, {NoteOn(0, 60)});
  // The pointer leads to the table as the audio thread built it.
  ASSERT_EQ(v.Module().GetProperty(kPropertyCalibrationTable, 0, 0, &points, sizeof points), 0);
  // Point 60 of the Kavlan table is twelve steps up, and its aux is 60.
  EXPECT_EQ(points[60].value, 12.0f * kKavlanStep);
  EXPECT_EQ(points[60].aux, 60.0f);
  modules::CalibrationTable table = v.Module().Calibration().Copy();
  EXPECT_EQ(table.valid[48], 1);
  // Kavlan flags begin at note 48; note 47 stays invalid.
  EXPECT_EQ(table.valid[47], 0);
  EXPECT_EQ(table.name.Get(), "mine");  // the action leaves the name
  // The table was rebuilt before the block's first slice: the pitch output has the new value.
  EXPECT_EQ(v.Output(0)[0], 12.0f * kKavlanStep);

  v.Action(kPropertyCreatePellowCalibration);
  v.Block(64);
  EXPECT_EQ(v.Output(0)[63], 0.0f);  // note 60 is the Pellow's zero
  table = v.Module().Calibration().Copy();
  // Pellow values fall as notes rise: point 124 is 64 steps below zero, and 123 is the last point
  // flagged valid.
  EXPECT_EQ(table.points[124].value, -64.0f * kPellowStep);
  EXPECT_EQ(table.valid[123], 1);
  EXPECT_EQ(table.valid[124], 0);
}

// The bytes of a state with the 'calt' record's count replaced.
std::vector<std::byte> WithCaltCount(std::vector<std::byte> state, uint32_t count) {
  const char tag[] = {'t', 'l', 'a', 'c'};  // 'calt' as its little-endian u32
  const auto it = std::search(state.begin(), state.end(), reinterpret_cast<const std::byte*>(tag),
                              reinterpret_cast<const std::byte*>(tag) + 4);
  // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a value;
  // without a tag the state comes back unchanged.
  EXPECT_NE(it, state.end());
  if (it == state.end()) return state;
  // memcpy writes the count in the host's byte order, matching the little-endian tag search.
  std::memcpy(&*(it + 12), &count, 4);  // after tag, length and version
  return state;
}

TEST(VoiceState, CalibrationRoundTripGivesIdenticalOutput) {
  const std::vector<host::TimedMidiPacket> notes = {
      voicetest::At(10, {0x90, 48, 100}), voicetest::At(900, {0x90, 67, 80}),
      voicetest::At(1500, {0x80, 67, 0}), voicetest::At(2100, {0xE0, 0x00, 0x50})};
  VoiceHost a;
  a.Action(kPropertyCreatePellowCalibration);
  a.Block(16);
  // A point the editor edited by hand, and a flag it cleared.
  modules::CalibrationPoint* points = nullptr;
  uint8_t* valid = nullptr;
  // These pointers write straight into the live table, so the edits below must show up in the
  // saved state.
  a.Module().GetProperty(kPropertyCalibrationTable, 0, 0, &points, sizeof points);
  a.Module().GetProperty(kPropertyCalibrationValid, 0, 0, &valid, sizeof valid);
  points[67].value = 0.3125f;
  valid[10] = 0;
  a.Set("Random Tuning", 4);
  a.Set("Portamento Mode", 1);
  const std::vector<std::byte> state = a.Host().SaveState();

  VoiceHost b;
  // b and c load the same bytes separately, so their outputs can be compared.
  ASSERT_TRUE(b.Host().LoadState(state).empty());
  VoiceHost c;
  ASSERT_TRUE(c.Host().LoadState(state).empty());
  const modules::CalibrationTable& restored = b.Module().Calibration().Copy();
  EXPECT_EQ(restored.points[67].value, 0.3125f);
  EXPECT_EQ(restored.valid[10], 0);
  // Only the flag cleared by hand is off; its neighbour 11 is still set.
  EXPECT_EQ(restored.valid[11], 1);
  // Both restored instances play the same as each other and as the original would from a reset.
  const voicetest::Outputs fromB = b.Run(3000, 128, notes);
  // Blocks of 128 and 77 frames must give identical output, so rendering cannot depend on where
  // blocks split.
  const voicetest::Outputs fromC = c.Run(3000, 77, notes);
  EXPECT_EQ(fromB, fromC);
  EXPECT_LT(fromB[0][899], 0.0f);  // gliding down towards note 48
  EXPECT_NE(fromB[0][2999], fromB[0][899]);
}

// The calibration's name travels with the table, read back through its property: a named one
// (from a file, a transfer or auto-calibration) comes back and may be transferred again; a state
// saved with none clears a name the instance had. A host's restart keeps both.
TEST(VoiceState, CalibrationNameComesBackWithTheTable) {
  const auto name = [](VoiceHost& v) {
    char text[64] = {};
    EXPECT_EQ(v.Module().GetProperty(kPropertyCalibrationName, 0, 0, text, sizeof text), 0);
    return std::string(text);
  };
  const auto time = [](VoiceHost& v) {
    uint64_t t = 0;
    EXPECT_EQ(v.Module().GetProperty(kPropertyCalibrationTime, 0, 0, &t, sizeof t), 0);
    return t;
  };
  // One pass saves a path as the name and one saves none; the empty one must clear "before" and
  // leave the time at 0.
  for (const std::string saved : {"/home/user/vco 1.txt", ""}) {
    SCOPED_TRACE(saved);
    VoiceHost source;
    if (!saved.empty()) {
      ASSERT_EQ(source.Module().SetPropertyAndNotify(kPropertyCalibrationName, saved.c_str(),
                                                     static_cast<uint32_t>(saved.size() + 1)),
                0);
    }
    source.Action(kPropertyCreatePellowCalibration);
    source.Block(16);
    const std::vector<std::byte> state = source.Host().SaveState();

    VoiceHost restored;
    // A name set before loading, which the loaded state must replace.
    ASSERT_EQ(restored.Module().SetPropertyAndNotify(kPropertyCalibrationName, "before", 7), 0);
    ASSERT_TRUE(restored.Host().LoadState(state).empty());
    EXPECT_EQ(name(restored), saved);
    // A time is present exactly when a name was saved.
    EXPECT_EQ(time(restored) != 0, !saved.empty());
    EXPECT_EQ(restored.Module().Calibration().Copy().valid[123], 1);

    // A reset of processing must keep both the restored name and the time.
    restored.Host().ResetProcessing();
    EXPECT_EQ(name(restored), saved);
    EXPECT_EQ(time(restored) != 0, !saved.empty());
  }
}

TEST(VoiceState, CraftedCalibrationRecordIsRefusedWithALine) {
  VoiceHost source;
  source.Action(kPropertyCreatePellowCalibration);
  source.Block(16);
  const std::vector<std::byte> state = source.Host().SaveState();
  struct Case {
    const char* what;
    uint32_t count;
  };
  // 8 + 5 x 0x33333334 wraps to 12 in 32 bits; 130 points need 658 bytes of the record's 653.
  for (const Case c : {Case{"count overflow", 0x33333334u}, Case{"short record", 130u}}) {
    VoiceHost v;
    // v holds a Kavlan table so that a refused record can be seen to leave it untouched.
    v.Action(kPropertyCreateKavlanCalibration);
    v.Block(16);
    testing::internal::CaptureStderr();
    // The load result is still empty when the record is refused; the refusal shows only as a
    // single line on stderr.
    ASSERT_TRUE(v.Host().LoadState(WithCaltCount(state, c.count)).empty()) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, testing::HasSubstr("Mirelock Voice Controller: calibration record 'calt'"))
        << c.what;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.what;
    // The Kavlan point and flag remain, so the refused record changed nothing.
    EXPECT_EQ(v.Module().Calibration().Copy().points[60].value, 12.0f * kKavlanStep) << c.what;
    EXPECT_EQ(v.Module().Calibration().Copy().valid[48], 1) << c.what;
  }
}

}  // namespace
