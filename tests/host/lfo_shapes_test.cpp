// Swing and input modes of the LFO, rendered through mirelock-host and checked against the
// module's own definition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/wav_file.h"
#include "support/host_cli.h"
#include "support/temp_folder.h"

namespace {

std::vector<std::vector<float>> RenderLfo(const testsupport::TempFolder& folder, double seconds,
                                          std::vector<std::string> options) {
  std::vector<std::string> args = {
      "render", "lfo", "--seconds", std::to_string(seconds), "--out", folder.File("lfo.wav")};
  args.insert(args.end(), options.begin(), options.end());
  const testsupport::ProcessResult r = hostcli::Host(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return host::WavReader(folder.File("lfo.wav")).ReadAll();
}

TEST(LfoShapesTest, SwingGivesTheFirstSixteenthOfEachPairItsShare) {
  testsupport::TempFolder folder;
  // A saw one sixteenth long, locked to the song position; at 120 BPM a pair of sixteenths is
  // 12000 samples.
  const std::vector<std::string> saw = {"--set", "Sync L=Transport",    "--set", "Beats L=1",
                                        "--set", "Beat Divisor L=1/16", "--set", "Saw L=1"};
  struct Case {
    const char* swing;
    size_t first;  // samples of the first sixteenth of a pair
  };
  for (const Case& c :
       {Case{"50", 6000}, Case{"49.95", 6000}, Case{"66", 7920}, Case{"34", 4080}}) {
    std::vector<std::string> options = saw;
    options.insert(options.end(), {"--set", std::string("Swing L=") + c.swing, "--block", "256"});
    const auto channels = RenderLfo(folder, 1.0, options);
    ASSERT_EQ(channels.size(), 2u);
    std::vector<size_t> wraps;
    for (size_t i = 1; i < channels[0].size(); ++i) {
      if (channels[0][i - 1] - channels[0][i] > 1.0f) wraps.push_back(i);
    }
    ASSERT_GE(wraps.size(), 6u) << c.swing;
    // Wraps fall at the ends of the sixteenths: long, short, long, short...
    for (size_t k = 0; k + 1 < wraps.size(); ++k) {
      const size_t expected = (k % 2 == 0) ? 12000 - c.first : c.first;
      EXPECT_NEAR(static_cast<double>(wraps[k + 1] - wraps[k]), static_cast<double>(expected), 2.0)
          << "swing " << c.swing << " interval " << k;
    }
    EXPECT_NEAR(static_cast<double>(wraps[0]), static_cast<double>(c.first), 2.0) << c.swing;
  }
}

TEST(LfoShapesTest, InputModesCombineTheInputWithTheWave) {
  testsupport::TempFolder folder;
  hostcli::WriteWav(folder.File("in.wav"), 2, 48000, 4800, 0.5f);
  struct Case {
    const char* mode;
    float expected;  // offset 0.25, no wave, input 0.5
  };
  for (const Case& c : {Case{"Add", 0.75f}, Case{"Multiply", 0.125f}, Case{"Combine", 0.625f}}) {
    const auto channels = RenderLfo(
        folder, 0.1,
        {"--in", folder.File("in.wav"), "--set", std::string("Input Mode L=") + c.mode, "--set",
         "Offset L=0.25", "--set", "Input Mode R=Combine", "--set", "Square R=1"});
    ASSERT_EQ(channels.size(), 2u);
    for (float v : channels[0]) ASSERT_FLOAT_EQ(v, c.expected) << c.mode;
    // Combine with a square: (±1 + 0 + 1) × 0.5 gives 1 and 0.
    for (float v : channels[1]) ASSERT_TRUE(v == 1.0f || v == 0.0f) << v;
  }
}

TEST(LfoShapesTest, PulseWidthZeroLeavesTheSquareLowButAtThePhaseStart) {
  testsupport::TempFolder folder;
  const auto channels =
      RenderLfo(folder, 1.0,
                {"--set", "Square L=1", "--set", "Pulse Width L=0", "--set", "Speed L=2", "--set",
                 "Square R=1", "--set", "Pulse Width R=25", "--set", "Speed R=2"});
  size_t high = 0;
  for (float v : channels[0]) high += v > 0 ? 1 : 0;
  EXPECT_LE(high, 2u);  // only the samples at q = 0
  size_t highR = 0;
  for (float v : channels[1]) highR += v > 0 ? 1 : 0;
  EXPECT_NEAR(static_cast<double>(highR), 0.25 * 48000, 4.0);
}

}  // namespace
