// mirelock-host with a user script that declares a scale: the scale is an option of "Scale L"
// after the built-in ones, and the module renders through the host.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/host_cli.h"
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

}  // namespace
