// mirelock-host renders a 220 Hz sine file through the Follower listening to its left input.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "host/wav_file.h"
#include "support/host_cli.h"
#include "support/temp_folder.h"

namespace {

TEST(FollowerRenderTest, ASineOnTheLeftGivesItsPitch) {
  testsupport::TempFolder folder;
  {
    host::WavWriter writer(folder.File("in.wav"), 2, 48000);
    std::vector<float> frames;
    for (int i = 0; i < 48000; ++i) {
      frames.push_back(0.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 220 * i / 48000)));
      frames.push_back(0.0f);
    }
    writer.Write(frames.data(), 48000);
  }
  const testsupport::ProcessResult r =
      hostcli::Host({"render", "follower", "--seconds", "1", "--in", folder.File("in.wav"), "--out",
                     folder.File("out.wav"), "--set", "Input Source=Left"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::vector<float>> out = host::WavReader(folder.File("out.wav")).ReadAll();
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), 48000u);
  // Note 57 at 1 V/octave from note 48 is 0.75, through the manual scale of 10.
  EXPECT_NEAR(out[0].back(), 0.075f, 3e-4);
  EXPECT_GT(out[1].back(), 0.9f);  // the envelope of 0.5 with 12 dB of gain
}

}  // namespace
