// mirelock-host with a user script that declares scales: they are options of "Scale L" after the
// built-in ones, a name declared again is one more scale, and a saved project keeps its scale.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/au_base.h"
#include "support/host_cli.h"
#include "support/module_host.h"
#include "support/module_render_cli.h"
#include "support/temp_folder.h"

namespace {

TEST(QuantizerRenderTest, UserScriptScaleIsAnOptionOfTheScaleParameters) {
  testsupport::TempFolder folder;
  const std::filesystem::path scripts =
      folder.Path() / "Quorvel" / "Mirelock Quantizer" / "Scripts";
  std::filesystem::create_directories(scripts);
  std::ofstream(scripts / "scales.lua") << "addScale('Whole Tone Test', {1, 3, 5, 7, 9, 11})\n";
  setenv("MIRELOCK_DATA_DIR", folder.Path().c_str(), 1);
  const testsupport::ProcessResult params = hostcli::Host({"params", "quantizer"});
  const testsupport::ProcessResult render =
      hostcli::Host({"render", "quantizer", "--seconds", "0.1", "--out", folder.File("out.wav")});
  unsetenv("MIRELOCK_DATA_DIR");
  ASSERT_EQ(params.exitCode, 0) << params.err;
  size_t scaleLines = 0;
  std::istringstream lines(params.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("Scale L") == std::string::npos && line.find("Scale R") == std::string::npos)
      continue;
    if (line.find("Enable Scale") != std::string::npos) continue;
    ++scaleLines;
    EXPECT_NE(line.find("\"Major\""), std::string::npos) << line;
    EXPECT_NE(line.find("\"Octaves\", \"Whole Tone Test\""), std::string::npos) << line;
  }
  EXPECT_EQ(scaleLines, 2u) << params.out;
  EXPECT_EQ(render.exitCode, 0) << render.err;
}

// A project that chose a built-in scale, rendered by mirelock-host where the user's scripts declare
// a second "Major" and a scale of no semitone ({13}): the list grows to fourteen, the project keeps
// the built-in Major, the user's Major is the thirteenth, and the scale of no note passes the
// signal through. A ramp over the Kavlan calibration shows which notes each keeps.
class QuantizerUserScales : public ::testing::Test {
 protected:
  QuantizerUserScales() {
    {
      // Made with the built-in scales only, as a project saved before the user's script.
      testsupport::ModuleInstance made("quantizer");
      uint8_t one = 1;
      EXPECT_EQ(made.Module().SetProperty(kPropertyCreateKavlanCalibration, 0, 0, &one, 1), 0);
      for (const auto& [name, value] : {std::pair{"Enable L", 1.0},
                                        {"Mode L", 1.0},
                                        {"Enable Scale L", 1.0},
                                        {"Scale L", 0.0}}) {
        made.Host().SetParameter(name, value);
      }
      EXPECT_EQ(made.Host().FindParameter("Scale L")->info.valueStrings.size(), 12u);
      state_ = made.SaveStateTo(folder_.File("major.state"));
    }
    const std::filesystem::path scripts =
        folder_.Path() / "data" / "Quorvel" / "Mirelock Quantizer" / "Scripts";
    std::filesystem::create_directories(scripts);
    std::ofstream(scripts / "mine.lua") << "addScale('Major', {1, 5, 8})\n"
                                           "addScale('Thirteen', {13})\n";
    // From below the first value to past the last.
    for (size_t i = 0; i < kFrames; ++i) ramp_.push_back(-0.1f + 1.2f * i / float{kFrames});
    hostcli::WriteChannels(folder_.File("ramp.wav"), 48000, {ramp_});
    hostcli::UseUserFolders(folder_.Path());
  }
  ~QuantizerUserScales() override { hostcli::LeaveUserFolders(); }

  // The left output of the ramp through the saved project, with `sets` after it.
  std::vector<float> Render(const std::vector<std::string>& sets) {
    const std::vector<std::vector<float>> out =
        hostcli::RenderModule("quantizer", 0.1, folder_.File("ramp.wav"), folder_.File("out.wav"),
                              sets, 512, {"--load-state", state_});
    return out.empty() ? std::vector<float>{} : out[0];
  }

  // The semitones (note mod 12) of the calibration's values an output holds.
  static std::set<int> PitchClasses(const std::vector<float>& out) {
    std::set<int> classes;
    for (float v : out) classes.insert((48 + static_cast<int>(std::lround(v * 255 / 4))) % 12);
    return classes;
  }

  static constexpr size_t kFrames = 4800;
  testsupport::TempFolder folder_;
  std::string state_;
  std::vector<float> ramp_;
};

TEST_F(QuantizerUserScales, ASecondMajorIsAddedAndTheProjectKeepsTheBuiltInOne) {
  const testsupport::ProcessResult params = hostcli::Host({"params", "quantizer"});
  ASSERT_EQ(params.exitCode, 0) << params.err;
  std::istringstream lines(params.out);
  size_t scaleLines = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("  Scale L:") == std::string::npos &&
        line.find("  Scale R:") == std::string::npos)
      continue;
    ++scaleLines;
    EXPECT_NE(line.find("0 .. 13,"), std::string::npos) << line;
    EXPECT_NE(line.find("options \"Major\", \"Harmonic Minor\","), std::string::npos) << line;
    EXPECT_NE(line.find("\"Octaves\", \"Major\", \"Thirteen\""), std::string::npos) << line;
  }
  EXPECT_EQ(scaleLines, 2u) << params.out;

  const std::vector<float> project = Render({});
  ASSERT_EQ(project.size(), kFrames);
  EXPECT_EQ(PitchClasses(project), (std::set<int>{0, 2, 4, 5, 7, 9, 11}));
  EXPECT_EQ(PitchClasses(Render({"Scale L=12"})), (std::set<int>{0, 4, 7}));
  // The option name picks the first of the two.
  EXPECT_EQ(Render({"Scale L=Major"}), project);
}

TEST_F(QuantizerUserScales, AScaleOfNoSemitoneKeepsNoNoteAndPassesTheSignal) {
  EXPECT_EQ(Render({"Scale L=Thirteen"}), ramp_);
  // Only the key's own note, for comparison: a scale that keeps something quantises.
  const std::vector<float> octaves = Render({"Scale L=Octaves"});
  EXPECT_EQ(PitchClasses(octaves), std::set<int>{0});
}

}  // namespace
