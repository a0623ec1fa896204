/*
 * Checks the factory preset tables that FactoryPresetsFor returns for each module ID. Every table
 * opens with an empty "Defaults" preset, and only "lfo" and "sync" add a second one. IDs must
 * match the module table's spelling exactly, and other spellings throw std::invalid_argument. The
 * LFO "DIN sync (24)" preset is filled out with table defaults, turned into LfoParameters and run
 * through LfoCore to show a clock on the left and a run signal on the right.
 */
#include "modules/factory_presets.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "modules/lfo/lfo_parameters.h"

namespace {

using modules::FactoryPresetsFor;

// Gathers each preset's name text in table order, so a whole table can be compared with one
// expected list.
std::vector<std::string> Names(const FactoryPresetTable& table) {
  std::vector<std::string> names;
  for (const FactoryPreset& preset : table) names.push_back(preset.name->Text());
  return names;
}

TEST(FactoryPresets, EveryModuleStartsWithDefaults) {
  ASSERT_EQ(modules::kFactoryPresetModuleIDs.size(), 20u);
  for (std::string_view id : modules::kFactoryPresetModuleIDs) {
    SCOPED_TRACE(std::string(id));
    const FactoryPresetTable& table = FactoryPresetsFor(id);
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(table[0].name->Text(), "Defaults");
    EXPECT_EQ(table[0].valueCount, 0u);
    EXPECT_TRUE(table[0].values.empty());
    if (id == "lfo") {
      EXPECT_EQ(Names(table), (std::vector<std::string>{"Defaults", "DIN sync (24)"}));
    } else if (id == "sync") {
      EXPECT_EQ(Names(table), (std::vector<std::string>{"Defaults", "FSK Tape Sync"}));
    } else {
      EXPECT_EQ(table.size(), 1u);
    }
    // Each preset carries exactly its counted values.
    for (const FactoryPreset& preset : table) EXPECT_EQ(preset.values.size(), preset.valueCount);
  }
}

TEST(FactoryPresets, IdsAreSpelledAsTheModuleTableSpellsThem) {
  // Two lookups of one ID are compared by address, which shows the same table object is returned
  // rather than a copy; the lowercase and empty IDs must throw instead.
  EXPECT_EQ(&FactoryPresetsFor("Function"), &FactoryPresetsFor("Function"));
  EXPECT_THROW(FactoryPresetsFor("function"), std::invalid_argument);
  EXPECT_THROW(FactoryPresetsFor(""), std::invalid_argument);
  EXPECT_NE(&FactoryPresetsFor("lfo"), &FactoryPresetsFor("steplfo"));
}

TEST(FactoryPresets, NamesComeFromTheConstantStringCache) {
  const CFString* first = FactoryPresetsFor("dc")[0].name;
  const CFString* again = FactoryPresetsFor("dc")[0].name;
  // Equal pointers from two separate lookups show the name object is reused, not built anew on
  // each call.
  EXPECT_EQ(first, again);
  EXPECT_GE(first->RetainCount(), 1);  // held by the cache
}

TEST(FactoryPresets, LfoDinSyncIsAClockAndARunSignal) {
  using namespace QvrlMirelockLFO;
  const FactoryPreset& preset = FactoryPresetsFor("lfo")[1];
  ASSERT_EQ(preset.valueCount, 41u);
  const std::vector<float> expected = {
      0,                                                           // OSC Port Offset
      5, 1, 2,  6, 1,  1, 0, 0.5f, 0, 0, 0.5f, 0, 0, 0, 50, 0, 0,  // L
      5, 1, 4,  2, 1,  0, 0, 0.5f, 0, 0, 0.5f, 0, 0, 0, 50, 0, 0,  // R
      0, 0, 50, 0, 50, 0};
  EXPECT_EQ(preset.values, expected);

  // Completed with the defaults as the module base does, the sides are what the name promises.
  std::array<float, kLfoParameterCount> values{};
  // Parameters at index valueCount and above take kLfoParameterTable defaults, so all 41 preset
  // values are used and the rest come from the table.
  for (uint32_t i = 0; i < kLfoParameterCount; ++i) {
    values[i] = i < preset.valueCount ? preset.values[i] : kLfoParameterTable[i].default_value;
  }
  const LfoParameters p = LfoParametersFromValues(values);
  EXPECT_EQ(p.side[0].sync, static_cast<float>(kSyncTransport));
  EXPECT_EQ(p.side[0].beatDivisor, 6.0f);  // "1/64"
  EXPECT_TRUE(p.side[0].triplet);
  EXPECT_EQ(p.side[1].sync, static_cast<float>(kSyncStartStop));
  EXPECT_FALSE(p.side[0].resetByNote);
  EXPECT_FALSE(p.side[1].resetByNote);

  // 24 clocks per quarter between 0 and 1 on the left while the transport plays.
  LfoCore core;
  // At 120 BPM a quarter lasts 0.5 s, which is 24000 frames at 48000 Hz, so 24 clocks give one
  // pulse every 1000 frames.
  constexpr uint32_t kFrames = 24000;  // one quarter at 120 BPM and 48 kHz
  std::vector<float> in(kFrames, 0.0f);
  std::vector<float> left(kFrames);
  std::vector<float> right(kFrames);
  const float* inputs[kLfoSideCount] = {in.data(), in.data()};
  float* outputs[kLfoSideCount] = {left.data(), right.data()};
  core.PreRender(p, LfoTransport{true, true, 120.0, 0.0}, 48000.0);
  core.ProcessSlice(inputs, outputs, kFrames);
  int rises = 0;
  // Counting starts at frame 1, so a rise at frame 0 is never counted; every left sample must be
  // exactly 0 or 1.
  for (uint32_t i = 1; i < kFrames; ++i) {
    ASSERT_TRUE(left[i] == 0.0f || left[i] == 1.0f);
    if (left[i] > left[i - 1]) ++rises;
    ASSERT_EQ(right[i], 1.0f);  // running
  }
  EXPECT_EQ(rises, 23);  // the 24th clock starts the next quarter
  core.PreRender(p, LfoTransport{true, false, 120.0, 1.0}, 48000.0);
  // A second PreRender with the transport's second flag cleared runs only 16 frames, enough to see
  // the run signal fall.
  core.ProcessSlice(inputs, outputs, 16);
  EXPECT_EQ(right[15], 0.0f);  // stopped
}

TEST(FactoryPresets, SyncFskTapeSyncCarriesEveryValue) {
  const FactoryPreset& preset = FactoryPresetsFor("sync")[1];
  ASSERT_EQ(preset.valueCount, 25u);
  const std::vector<float> expected = {3, 1, 0, 50, 0, 0, 24, 0, 0, -1, 1, 0, 1,
                                       0, 0, 0, 1,  0, 0, 0,  0, 5, 2,  0, 1};
  EXPECT_EQ(preset.values, expected);
  EXPECT_EQ(preset.values[9], -1.0f);  // "Clock Low"
}

}  // namespace
