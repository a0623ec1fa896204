// The Follower, info, Learner and Quantizer displays: their texts and curves against what the
// modules compute, and the displays as skin scripts place them over real modules (a Follower fed
// a 220 Hz sine, and modules that do not publish what a display reads). No GL: the displays'
// text and curve functions are what their drawing shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <oscpack/osc/OscOutboundPacketStream.h>
#include "framework/display_block.h"
#include "framework/instance_registry.h"
#include "framework/message_queue.h"
#include "framework/osc_helper.h"
#include "gui/core/manager.h"
#include "gui/core/pv_manager.h"
#include "gui/displays/follower_displays.h"
#include "gui/displays/info_displays.h"
#include "gui/lua/plugin_lua_gui.h"
#include "lua_layer_support.h"
#include "platform/prefs/prefs.h"
#include "support/module_host.h"
#include "test_skin.h"

namespace {

namespace fs = std::filesystem;
using QV::FollowerHistory;

// ---- texts and curves ----

TEST(FollowerTexts, NoteTextsNameTheNearestNoteAndItsCents) {
  // Each case pairs a frequency with the exact text the note function must give; 5 Hz lies below
  // the 8.1758 Hz of note 0 (C -1), and like zero, negative, NaN and infinite input it must read
  // "--".
  struct Case {
    float hz;
    const char* text;
  };
  // note = 12 log2(f / 440) + 69; 466.2 Hz is A#4 a hair sharp, 450 Hz A4 + 38.9 cents.
  const Case cases[] = {
      {440, "A 4+0"},     {220, "A 3+0"},      {466.2f, "A#4+0"},    {450, "A 4+39"},
      {439.99f, "A 4+0"}, {8.1758f, "C -1+0"}, {261.6256f, "C 4+0"}, {0, "--"},
      {-220, "--"},       {5, "--"},           {NAN, "--"},          {INFINITY, "--"},
  };
  // Streaming the frequency names the failing case, since several cases expect the same text.
  for (const Case& c : cases) EXPECT_EQ(QV::FollowerNoteText(c.hz), c.text) << c.hz;
}

TEST(FollowerTexts, TheReadoutOf220HzShowsA3AndTheVoltagesOfTheModuleFormulas) {
  // Defaults: V/Octave with zero note 48 and 1 V per octave, Manual V Scale 10.
  const float pitch = (57.0f - 48.0f) * 1.0f / 12.0f;
  // The third argument is the pitch voltage over the Manual V Scale of 10, 0.075, which the second
  // column of line2 shows.
  const QV::FollowerReadout r = QV::FormatFollowerReadout(220, pitch, pitch / 10);
  EXPECT_EQ(r.line1, " 220.0Hz  A 3+0");
  EXPECT_EQ(r.line2, " 0.750V   0.075");
  // A zero frequency with NaN and infinite voltages must blank both lines to dashes while keeping
  // their column widths.
  const QV::FollowerReadout none = QV::FormatFollowerReadout(0, NAN, INFINITY);
  EXPECT_EQ(none.line1, "    --Hz  --");
  // A negative frequency is treated like zero on the first line.
  EXPECT_EQ(QV::FormatFollowerReadout(-3, 0, 0).line1, "    --Hz  --");
  EXPECT_EQ(none.line2, "    --V      --");
}

TEST(FollowerTexts, PitchPositionIsLogarithmicFrom50To5000HzAndClamped) {
  struct Case {
    float hz;
    float position;
  };
  // The expected positions fit log10(hz / 50) / 2: 500 Hz gives log10(10) / 2 = 0.5, 220 Hz gives
  // log10(4.4) / 2 = 0.32172. Out of range clamps to 0 or 1, and NaN and infinity both give 0, not
  // 1.
  const Case cases[] = {{50, 0},    {500, 0.5f}, {5000, 1}, {220, 0.32172f}, {20, 0},
                        {20000, 1}, {0, 0},      {-100, 0}, {NAN, 0},        {INFINITY, 0}};
  for (const Case& c : cases) {
    EXPECT_NEAR(QV::FollowerPitchPosition(c.hz), c.position, 1e-4) << c.hz;
  }
}

TEST(FollowerTexts, HistoryLengthIsTheWholeWidthAtLeastOne) {
  // A fractional width is truncated (200.7 keeps 200 samples); widths below one and NaN give one
  // sample, and a huge width is capped at kMaxSamples.
  EXPECT_EQ(QV::FollowerHistoryLength(200.7f), 200);
  EXPECT_EQ(QV::FollowerHistoryLength(1), 1);
  for (float bad : {0.5f, 0.0f, -3.0f, NAN}) EXPECT_EQ(QV::FollowerHistoryLength(bad), 1) << bad;
  EXPECT_EQ(QV::FollowerHistoryLength(1e9f), FollowerHistory::kMaxSamples);
}

TEST(FollowerHistoryTest, KeepsTheLastWidthSamplesNewestAtTheRightEdge) {
  // 200 samples of 2 channels, so 200 Adds fill it exactly.
  FollowerHistory history(200, 2);
  for (int i = 1; i <= 200; ++i) {
    // Channel 0 ramps from 1/200 up to 1; channel 1 is a constant 2, out of range on purpose.
    const float values[2] = {static_cast<float>(i) / 200, 2.0f};
    history.Add(values);
  }
  // Age 0 is the newest sample (i = 200, 1.0) and age 199 the oldest (i = 1, 1/200).
  EXPECT_FLOAT_EQ(history.Sample(0, 0), 1.0f);
  EXPECT_FLOAT_EQ(history.Sample(0, 199), 1.0f / 200);
  EXPECT_FLOAT_EQ(history.Sample(1, 50), 1.0f);  // clamped to 0..1
  // DrawnX puts age 0 at x = 199, the right edge, and the oldest at x = 0.
  EXPECT_FLOAT_EQ(history.DrawnX(0), 199);
  EXPECT_FLOAT_EQ(history.DrawnX(199), 0);
  // After 200 more frames every earlier sample has scrolled off.
  for (int i = 0; i < 200; ++i) {
    // The NaN on channel 1 must read back as 0, as the loop below checks at every age.
    const float values[2] = {0.25f, NAN};
    history.Add(values);
  }
  for (int age = 0; age < 200; ++age) {
    ASSERT_FLOAT_EQ(history.Sample(0, age), 0.25f) << age;
    ASSERT_FLOAT_EQ(history.Sample(1, age), 0.0f) << age;
  }
}

TEST(FollowerHistoryTest, AWidthBelowOneKeepsOneSample) {
  // A width of 0.2 gives a length of 1, so each Add replaces the only sample and just the last
  // value, 0.7, stays.
  FollowerHistory history(QV::FollowerHistoryLength(0.2f), 1);
  for (float v : {0.1f, 0.7f}) history.Add(&v);
  EXPECT_EQ(history.Length(), 1);
  EXPECT_FLOAT_EQ(history.Sample(0, 0), 0.7f);
}

TEST(InfoTexts, QuantizerNoteTextsAndTheirKeys) {
  // The text is the note name padded to two characters, its octave, then the note number; a
  // negative note gives an empty text.
  EXPECT_EQ(QV::QuantizerNoteText(69), "A 4  69");
  EXPECT_EQ(QV::QuantizerNoteText(0), "C -1  0");
  EXPECT_EQ(QV::QuantizerNoteText(70), "A#4  70");
  EXPECT_EQ(QV::QuantizerNoteText(-1), "");
  struct Case {
    int32_t note;
    int32_t letter;
    bool sharp;
  };
  // Letters count naturals from C = 0 to B = 6, and a sharp keeps the letter of the natural below
  // it: 61 is C with sharp, 70 is A (5) with sharp.
  const Case cases[] = {{60, 0, false}, {61, 0, true},  {64, 2, false}, {65, 3, false},
                        {67, 4, false}, {69, 5, false}, {70, 5, true},  {71, 6, false}};
  for (const Case& c : cases) {
    // KeyOfNoteText parses the quantizer's own text, so each case checks the round trip from
    // number to text to key.
    const QV::KeyboardKey key = QV::KeyOfNoteText(QV::QuantizerNoteText(c.note));
    EXPECT_EQ(key.letter, c.letter) << c.note;
    EXPECT_EQ(key.sharp, c.sharp) << c.note;
  }
}

// ---- displays over real modules, placed by a skin ----

constexpr const char* kFontScript =
    "function getFont() return {{name = 'DejaVuSans.ttf', size = 12}} end\n"
    "getLabelFont = getFont\n";

// Each test gets a Follower and the test skin; Open writes a module script around a createUI body
// and builds the editor, and Close frees the editor so a test may open another one on a different
// module.
class DisplaysOverModules : public ::testing::Test {
 protected:
  void SetUp() override { PrepareSkin(); }
  // The skin in the user folders of the instance made last (each instance has folders of its
  // own).
  void PrepareSkin() {
    // An empty path means the skin could not be set up, and every later write would go nowhere.
    skin_ = guitest::UseTestSkin();
    ASSERT_FALSE(skin_.empty());
    // Every module script here relies on these font functions from gui.lua.
    Write("gui.lua", kFontScript);
  }
  void TearDown() override {
    // The editor is freed before the fixture's instance goes, whatever the test left open.
    Close();
    // The last touched parameter is process-wide; clearing it lets the Learner test start from the
    // empty description it expects.
    InstanceRegistry::SetLastTouchedParameter(nullptr, -1);
  }
  // The editor goes before the instance it edits.
  void Close() {
    // The gui was set up on the manager, so it is freed first.
    gui_.reset();
    manager_.reset();
  }

  void Write(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the file is complete before
    // Setup reads it; an existing file is overwritten.
    std::ofstream(skin_ / name, std::ios::binary) << text;
  }

  // A module script whose createUI is `body`.
  void Open(QvrlMirelockBase& module, const std::string& script, const std::string& body) {
    Write(script,
          "function getWindowSize() return 700, 360 end\nfunction createUI()\n" + body + "\nend\n");
    manager_ = std::make_unique<PVmanager>(&module);
    gui_ = std::make_unique<QV::PluginLuaGui>(&module, nullptr);
    gui_->Setup(*manager_);
  }

  // All setup errors joined into one string; "" means there were none.
  std::string Errors() const { return guitest::JoinedErrors(*gui_); }

  template <class T>
  std::vector<T*> Made() const {
    return guitest::MadeElements<T>(*manager_);
  }

  testsupport::ModuleInstance follower_{"follower", 48000, 512};
  fs::path skin_;
  std::unique_ptr<PVmanager> manager_;
  std::unique_ptr<QV::PluginLuaGui> gui_;
};

// The env display is 200 wide and the pitch display 300 wide; those widths become their history
// lengths, as the Follower test checks.
constexpr const char* kFollowerLayout = R"(
  add(followerInfoDisplay(20, 300, 200, 40))
  local env = followerEnvDisplay(20, 150, 200, 100)
  env:setPeakLineColour(1, 1, 0, 1)
  add(env)
  local pitch = followerPitchDisplay(250, 150, 300, 100)
  pitch:setFillColour(0, 0.5, 0, 1)
  add(pitch)
)";

// A sine on every input for `seconds`, in blocks.
void FeedSine(host::HostInstance& host, double hz, double seconds, double amplitude = 0.5) {
  constexpr int32_t kBlock = 512;
  const int32_t inputs = host.Layout().Inputs();
  const int32_t outputs = host.Layout().Outputs();
  // One buffer per channel: the first `inputs` go to ins, the rest to outs.
  std::vector<std::vector<float>> channels(static_cast<size_t>(inputs + outputs),
                                           std::vector<float>(kBlock));
  std::vector<float*> ins;
  std::vector<float*> outs;
  for (int32_t c = 0; c < inputs + outputs; ++c) {
    (c < inputs ? ins : outs).push_back(channels[static_cast<size_t>(c)].data());
  }
  // At 48000 Hz one second is 48000 samples, which whole blocks of 512 cover in 94 blocks, so
  // slightly more than `seconds` is rendered.
  const auto total = static_cast<int64_t>(seconds * host.SampleRate());
  for (int64_t start = 0; start < total; start += kBlock) {
    for (int32_t i = 0; i < kBlock; ++i) {
      const double t = static_cast<double>(start + i) / host.SampleRate();
      const auto v = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * t));
      // Every input gets the same sample.
      for (float* in : ins) in[i] = v;
    }
    host.RenderBlock(ins.data(), outs.data(), kBlock, {});
  }
}

TEST_F(DisplaysOverModules, AFollowerFedWith220HzShowsA3AndItsVoltages) {
  Open(follower_.Module(), "gui_follower.lua", kFollowerLayout);
  ASSERT_EQ(Errors(), "");
  // Asserted before indexing with [0]; the other lookups use at(), which throws on an empty list
  // instead.
  ASSERT_EQ(Made<QV::FollowerInfoDisplay>().size(), 1u);
  QV::FollowerInfoDisplay& info = *Made<QV::FollowerInfoDisplay>()[0];
  QV::FollowerEnvDisplay& env = *Made<QV::FollowerEnvDisplay>().at(0);
  QV::FollowerPitchDisplay& pitch = *Made<QV::FollowerPitchDisplay>().at(0);
  EXPECT_EQ(env.Colour(QV::DisplayColour::kPeakLine), (QV::Rgba{1, 1, 0, 1}));
  // The layout sets no background, so the default black is expected.
  EXPECT_EQ(env.Colour(QV::DisplayColour::kBackground), (QV::Rgba{0, 0, 0, 1}));
  EXPECT_EQ(pitch.Colour(QV::DisplayColour::kFill), (QV::Rgba{0, 0.5f, 0, 1}));
  EXPECT_EQ(env.History().Length(), 200);
  EXPECT_EQ(pitch.History().Length(), 300);

  // Silent: nothing measured, the readout hidden.
  EXPECT_FALSE(info.Refresh());

  FeedSine(follower_.Host(), 220, 1.0);
  // After one second of the sine the module has measured a pitch, so the readout shows.
  ASSERT_TRUE(info.Refresh());
  EXPECT_EQ(info.Readout().line1, " 220.0Hz  A 3+0");
  EXPECT_EQ(info.Readout().line2, " 0.750V   0.075");
  EXPECT_FALSE(info.NoPitch());
  // Formatted again only when a shown value changes.
  const uint64_t formats = info.FormatCount();
  info.Refresh();
  EXPECT_EQ(info.FormatCount(), formats);

  // Update pushes one new sample into each history, which age 0 then reads.
  manager_->Update();
  EXPECT_NEAR(pitch.History().Sample(0, 0), QV::FollowerPitchPosition(220), 1e-3);
  // The level is the sine's peak with the Env Gain of 12 dB, limited to 1; the envelope follows.
  EXPECT_FLOAT_EQ(env.History().Sample(1, 0), 1.0f);
  EXPECT_GT(env.History().Sample(0, 0), 0.9f);
}

TEST_F(DisplaysOverModules, DisplaysPlacedOnAModuleThatDoesNotPublishTheirDataShowNothing) {
  testsupport::ModuleInstance lfo("lfo", 48000, 512);
  PrepareSkin();
  // The LFO's block holds its own values; let them be non-zero where the others read.
  ModuleDisplayBlock* block = nullptr;
  // The property call writes the block pointer into `block`.
  lfo.Module().GetProperty(kPropertyDisplayBlock, 0, 0, &block, sizeof block);
  ASSERT_NE(block, nullptr);
  // 28 floats of 0.75 across offsets 40 to 148, so any display reading there would see non-zero
  // data.
  for (uint32_t offset = 40; offset < 152; offset += 4) block->StoreF32(offset, 0.75f);

  Open(lfo.Module(), "gui_lfo.lua", std::string(kFollowerLayout) + R"(
    add(infoDisplay(20, 20, 100, 20, 6))
    add(quantizerInfoDisplay(200, 20, 100, 40, 1))
    add(learnerInfoDisplay(0, 0, 700, 100))
  )");
  ASSERT_EQ(Errors(), "");
  // Two updates, so the histories have taken samples that must still be 0.
  manager_->Update();
  manager_->Update();
  EXPECT_FALSE(Made<QV::FollowerInfoDisplay>().at(0)->Refresh());
  EXPECT_EQ(Made<QV::FollowerEnvDisplay>().at(0)->History().Sample(0, 0), 0.0f);
  EXPECT_EQ(Made<QV::FollowerPitchDisplay>().at(0)->History().Sample(0, 0), 0.0f);
  EXPECT_FALSE(Made<QV::InfoDisplay>().at(0)->Refresh());
  EXPECT_FALSE(Made<QV::QuantizerInfoDisplay>().at(0)->Refresh());
  // The Learner's display reads process-wide data and works anywhere.
  EXPECT_TRUE(QV::LearnerDisplayShown());
  Close();
  EXPECT_FALSE(QV::LearnerDisplayShown());
}

TEST_F(DisplaysOverModules, LuaArgumentErrors) {
  testsupport::ModuleInstance quantizer("quantizer", 48000, 512);
  PrepareSkin();
  struct Case {
    const char* call;
    const char* error;
  };
  // The quantizer takes display indices 0 and 1 only; a colour setter with three numbers lacks the
  // alpha; a dot call with a display of another type as self names the type it wanted.
  const Case cases[] = {
      {"quantizerInfoDisplay(0, 0, 100, 40, 2)", "infoDisplay index out of range: 2"},
      {"quantizerInfoDisplay(0, 0, 100, 40, -1)", "infoDisplay index out of range: -1"},
      {"followerEnvDisplay(0, 0, 10, 10):setLineColour(1, 1, 1)", "number expected"},
      {"followerEnvDisplay(0, 0, 10, 10).setLineColour(followerPitchDisplay(0, 0, 9, 9), 1, 1, 1, "
       "1)",
       "followerenvdisplay expected"},
      {"followerPitchDisplay(0, 0, 10, 10).setFillColour(infoDisplay(0, 0, 9, 9, 1), 1, 1, 1, 1)",
       "followerpitchdisplay expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // The previous case's editor is freed before a new one is set up on the same module.
    Close();
    Open(quantizer.Module(), "gui_quantizer.lua", c.call);
    EXPECT_NE(Errors().find(c.error), std::string::npos) << Errors();
  }
  Close();
}

TEST_F(DisplaysOverModules, QuantizerAndInfoDisplaysReadTheirModulesBytes) {
  testsupport::ModuleInstance quantizer("quantizer", 48000, 512);
  PrepareSkin();
  Open(quantizer.Module(), "gui_quantizer.lua",
       "add(quantizerInfoDisplay(0, 0, 140, 40, 0))\nadd(quantizerInfoDisplay(0, 50, 140, 40, 1))");
  ASSERT_EQ(Errors(), "");
  ModuleDisplayBlock& block = *manager_->DisplayBlock();
  const auto displays = Made<QV::QuantizerInfoDisplay>();
  ASSERT_EQ(displays.size(), 2u);
  // All ones at offset 96 leave display 0 with nothing to show, as QuantizerNoteText gives "" for
  // -1; 70 at offset 100 gives display 1 "A#4  70".
  block.StoreU32(96, static_cast<uint32_t>(-1));
  block.StoreU32(100, 70);
  EXPECT_FALSE(displays[0]->Refresh());
  ASSERT_TRUE(displays[1]->Refresh());
  EXPECT_EQ(displays[1]->Text(), "A#4  70");

  testsupport::ModuleInstance sync("sync", 48000, 512);
  // The skin is prepared again because it lives in the folders of the instance made last, here the
  // sync module.
  PrepareSkin();
  Close();
  Open(sync.Module(), "gui_sync.lua",
       "add(infoDisplay(0, 0, 140, 20, 9))\nadd(infoDisplay(0, 30, 140, 20, 0))\n"
       "add(infoDisplay(0, 60, 140, 20, 3))");
  ASSERT_EQ(Errors(), "");
  const auto infos = Made<QV::InfoDisplay>();
  ASSERT_EQ(infos.size(), 3u);
  // Index 9 has six values and index 0 none.
  EXPECT_EQ(infos[0]->Count(), 6);
  EXPECT_EQ(infos[1]->Count(), 0);
  // 140 units are too few for six columns: the ones whose text ends inside the box are shown.
  QV::Font& font = *manager_->MainFont();
  const float column = font.TextAdvance("000 ");
  const float text = font.TextAdvance("000");
  const int32_t shown = infos[0]->ShownCount(font);
  EXPECT_LT(shown, 6);
  EXPECT_GT(shown, 0);
  // The shown count is the largest n whose last text, after n - 1 whole columns, still ends within
  // 140.
  EXPECT_LE(static_cast<float>(shown - 1) * column + text, 140);
  EXPECT_GT(static_cast<float>(shown) * column + text, 140);
  EXPECT_EQ(infos[1]->ShownCount(font), 0);
  ModuleDisplayBlock& bytes = *manager_->DisplayBlock();
  // Bytes 40 to 45 hold 200 to 205; display index 3 reads from offset 40.
  for (uint32_t i = 0; i < 6; ++i) bytes.StoreU8(40 + i, static_cast<uint8_t>(200 + i));
  ASSERT_TRUE(infos[2]->Refresh());
  EXPECT_EQ(infos[2]->Text(0), "200");
  EXPECT_EQ(infos[2]->Text(2), "202");
  // Text is right-aligned in three characters, and indices past the count read as 0.
  EXPECT_EQ(infos[2]->Text(3), "  0");  // beyond its count
  EXPECT_EQ(infos[2]->FormatCount(), 3u);
  bytes.StoreU8(41, 7);
  infos[2]->Refresh();
  EXPECT_EQ(infos[2]->Text(1), "  7");
  // Only the byte at 41 changed, so one value was formatted, taking the count from 3 to 4.
  EXPECT_EQ(infos[2]->FormatCount(), 4u);  // unchanged bytes are not formatted again
  Close();
}

// ---- the Learner's information ----

TEST_F(DisplaysOverModules, TheLastTouchedParameterIsDescribedWithItsThreeAddresses) {
  QvrlMirelockBase& module = follower_.Module();
  // With no parameter touched the name and compact path are empty and the other paths end at the
  // root.
  QV::ParameterDescriptionTexts none = QV::DescribeLastTouchedParameter();
  EXPECT_EQ(none.name, "");
  EXPECT_EQ(none.long_path, "/qvrl/");
  EXPECT_EQ(none.compact_path, "");
  EXPECT_EQ(none.short_path, "/qvrl/");

  uint32_t m = 0;
  uint32_t n = 0;
  {
    // The registry's numbers are read under its mutex, as the registry calls here always are.
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::GetInstanceNumbers(&module, &m, &n);
  }
  // For numbers m = 2 and n = 5 this reads "2 (5)".
  const std::string numbers = std::to_string(m) + " (" + std::to_string(n) + ")";
  InstanceRegistry::SetLastTouchedParameter(&module, 1);  // "Lowpass Cutoff"
  QV::ParameterDescriptionTexts d = QV::DescribeLastTouchedParameter();
  EXPECT_EQ(d.name, "Mirelock Follower " + numbers + " : Lowpass Cutoff");
  // The long path uses the parameter's name without its space, the compact path its index, and the
  // short path the second number n instead of the module name.
  EXPECT_EQ(d.long_path, "/qvrl/MRFollower/" + std::to_string(m) + "/LowpassCutoff");
  EXPECT_EQ(d.compact_path, "/qvrl/MRFollower/" + std::to_string(m) + "/1");
  EXPECT_EQ(d.short_path, "/qvrl/" + std::to_string(n) + "/1");

  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    // A mapping from CC7 on channel index 0 to parameter 1 of the same module; channel 0 is shown
    // as Ch1.
    InstanceRegistry::AddMapping({&module, 0, kMidiMappingCC, 7}, {&module, 1}, 10, 1000, 8);
  }
  d = QV::DescribeLastTouchedParameter();
  EXPECT_EQ(d.name, "Mirelock Follower " + numbers + " : Lowpass Cutoff <- Mirelock Follower " +
                        numbers + " Ch1 CC7");
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    // Cleared so no later test sees this mapping.
    InstanceRegistry::ClearMappings();
  }

  // An index past the module's parameters drops the parameter from the name and leaves the paths
  // ending in "/".
  InstanceRegistry::SetLastTouchedParameter(&module, 999);
  d = QV::DescribeLastTouchedParameter();
  EXPECT_EQ(d.name, "Mirelock Follower " + numbers);
  EXPECT_EQ(d.long_path, "/qvrl/MRFollower/" + std::to_string(m) + "/");
  EXPECT_EQ(d.short_path, "/qvrl/" + std::to_string(n) + "/");
}

TEST_F(DisplaysOverModules, TheLearnerShowsControllerMessagesAndItsOSCHistory) {
  testsupport::ModuleInstance learner("learner", 48000, 512);
  QvrlMirelockBase& source = follower_.Module();
  QV::MessageQueue queue(QV::QueueWriters::kSingle);
  queue.WriteMIDI(0x90, 0, 60, 100, 0);  // a note: never in the history
  InstanceRegistry::RouteMIDIMessage(*queue.Read(), &source);
  queue.WriteMIDI(0xB0, 0, 7, 100, 0);
  InstanceRegistry::RouteMIDIMessage(*queue.Read(), &source);
  // Channel pressure on channel index 2, shown as Ch3 CP 42.
  queue.WriteMIDI(0xD0, 2, 42, 0, 0);
  InstanceRegistry::RouteMIDIMessage(*queue.Read(), &source);
  char buffer[128];
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  packet << osc::BeginMessage("/a/b") << 1.5f << osc::EndMessage;
  // The endpoint is only a sender address for the packet handler.
  learner.Module().OSC().HandlePacket(packet.Data(), packet.Size(),
                                      IpEndpointName(127, 0, 0, 1, 1));

  const QV::LearnerInfo info = QV::GatherLearnerInfo(QV::OSCHistoryOf(&learner.Module()));
  uint32_t m = 0;
  uint32_t n = 0;
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::GetInstanceNumbers(&source, &m, &n);
  }
  const std::string name =
      "Mirelock Follower " + std::to_string(m) + " (" + std::to_string(n) + ")";
  // The newest message comes first: the pressure, then the CC; the note never entered.
  EXPECT_EQ(info.midi[0], name + " : Ch3 CP 42");
  EXPECT_EQ(info.midi[1], name + " : Ch1 CC7 100");
  EXPECT_EQ(info.osc[0], "[/a/b float32:1.5]");
  // Only one OSC message was handled, so the next slot is empty.
  EXPECT_EQ(info.osc[1], "");

  // A source that has gone since loses its name; its numbers read 0.
  {
    // The instance is destroyed at the closing brace, after its message has been routed.
    testsupport::ModuleInstance gone("lfo", 48000, 512);
    queue.WriteMIDI(0xB0, 3, 9, 5, 0);
    InstanceRegistry::RouteMIDIMessage(*queue.Read(), &gone.Module());
  }
  const QV::LearnerInfo after = QV::GatherLearnerInfo(QV::OSCHistoryOf(&learner.Module()));
  // The gone source's entry keeps its message but reads 0 for both numbers and has no name.
  EXPECT_EQ(after.midi[0], " 0 (0) : Ch4 CC9 5");
  EXPECT_EQ(after.midi[1], name + " : Ch3 CP 42");
}

TEST_F(DisplaysOverModules, EveryEditorShowsItsNumbersWhileAnyLearnerDisplayExists) {
  PVmanager manager(&follower_.Module());
  auto first = std::make_unique<QV::LearnerInfoDisplay>(manager, 0, 0, 100, 100);
  auto second = std::make_unique<QV::LearnerInfoDisplay>(manager, 0, 0, 100, 100);
  // Both displays exist, so the learner display counts as shown.
  EXPECT_TRUE(QV::LearnerDisplayShown());
  first.reset();
  EXPECT_TRUE(QV::LearnerDisplayShown());  // a flag would have been cleared here
  second.reset();
  EXPECT_FALSE(QV::LearnerDisplayShown());
}

}  // namespace
