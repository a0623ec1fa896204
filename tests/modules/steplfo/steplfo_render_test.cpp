// The real plug-in's Step LFO rendered through mirelock-host, as a user runs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/wav_file.h"
#include "support/host_cli.h"
#include "support/temp_folder.h"

namespace {

using hostcli::Host;

// Runs "render steplfo" through the host command line with the given extra options; on a non-zero
// exit it returns an empty list after the failed expectation, otherwise it returns every channel
// of the written WAV file.
std::vector<std::vector<float>> RenderStepLfo(const std::string& out, double seconds,
                                              std::vector<std::string> options) {
  std::vector<std::string> args = {"render", "steplfo", "--seconds", std::to_string(seconds),
                                   "--out",  out};
  args.insert(args.end(), options.begin(), options.end());
  const testsupport::ProcessResult r = Host(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  if (r.exitCode != 0) return {};
  return host::WavReader(out).ReadAll();
}

TEST(StepLfoRenderTest, ListsItsParameters) {
  const testsupport::ProcessResult r = Host({"params", "steplfo"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // The listing counts the host's 322 entries, and the last module parameter appears under host
  // index 321.
  EXPECT_NE(r.out.find("322 parameters"), std::string::npos);  // 321 and "Master Bypass"
  EXPECT_NE(r.out.find("321  DAC Range Mode R"), std::string::npos);
}

// At 48000 Hz a 2-second bar holds 96000 samples, and with the default 1/16 divisor each step
// lasts 96000 / 16 = 6000 samples; steps 1 to 3 hold their values and unset step 4 holds 0.
TEST(StepLfoRenderTest, TempoStepsLastExactlyWhatTheTempoGivesAtEveryBlockSize) {
  testsupport::TempFolder folder;
  const std::vector<std::string> steps = {
      "--set", "Sync L=Tempo",     "--set", "Signal Input L=Off", "--set", "Step 1 L=0.5",
      "--set", "Step 2 L=-0.25",   "--set", "Step 3 L=0.75",      "--set", "Step 16 L=1",
      "--set", "Sync R=Transport", "--set", "Signal Input R=Off", "--set", "Step 2 R=0.125"};
  std::vector<std::vector<float>> first;
  for (const char* block : {"512", "1", "100", "4096"}) {
    std::vector<std::string> options = steps;
    options.insert(options.end(), {"--block", block});
    // One bar at 120 BPM is 2 s; a few steps more.
    const std::vector<std::vector<float>> out =
        RenderStepLfo(folder.File("steps.wav"), std::string(block) == "1" ? 0.6 : 2.5, options);
    ASSERT_EQ(out.size(), 2u);
    const std::vector<float>& l = out[0];
    const float expected[] = {0.5f, -0.25f, 0.75f, 0.0f};
    for (size_t k = 0; k < 4; ++k) {
      for (size_t i = k * 6000; i < (k + 1) * 6000; ++i) {
        ASSERT_EQ(l[i], expected[k]) << "block " << block << " sample " << i;
      }
    }
    // R, synced to the transport, plays Step 2 R through samples 6000 to 11999, the second step at
    // the same length.
    for (size_t i = 6000; i < 12000; ++i) ASSERT_EQ(out[1][i], 0.125f) << i;
    if (l.size() > 96000) {
      // Step 16 begins exactly at sample 90000 and ends at 95999; sample 96000 wraps back to step
      // 1.
      EXPECT_EQ(l[15 * 6000 - 1], 0.0f);
      EXPECT_EQ(l[15 * 6000], 1.0f);
      EXPECT_EQ(l[16 * 6000 - 1], 1.0f);
      EXPECT_EQ(l[16 * 6000], 0.5f);
    }
    if (first.empty()) {
      first = out;
    } else if (out[0].size() == first[0].size()) {
      EXPECT_EQ(out, first) << "block " << block;
    } else {
      // The shorter render is compared sample by sample against the start of the first render's L
      // channel.
      EXPECT_TRUE(std::equal(out[0].begin(), out[0].end(), first[0].begin())) << block;
    }
  }
}

// In "Free" at 5 steps a second each step lasts 9600 samples, so sample 14400 falls inside step 2
// (samples 9600 to 19199); the note restarts step 1 there, and step 1 then lasts a full 9600
// samples, to 14400 + 9599.
TEST(StepLfoRenderTest, ANoteRestartsAtStepOneOnItsSample) {
  testsupport::TempFolder folder;
  // Notes at 0.3 s (sample 14400) in "Free" at 5 steps a second: step 2 was playing.
  const std::vector<std::vector<float>> out =
      RenderStepLfo(folder.File("note.wav"), 0.5,
                    {"--set", "Sync L=Free", "--set", "Reset By Note L=On", "--set",
                     "Signal Input L=Off", "--set", "Step 1 L=0.5", "--set", "Step 2 L=-0.5",
                     "--note", "0.3:60:100:0.1", "--block", "512"});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0][14399], -0.5f);
  EXPECT_EQ(out[0][14400], 0.5f);
  EXPECT_EQ(out[0][14400 + 9599], 0.5f);
}

// Notes inside blocks, in Transport sync with every reset mode (R randomised): the host's block
// size never shows.
TEST(StepLfoRenderTest, NoteResetsInTransportSyncGiveTheSameSamplesAtEveryBlockSize) {
  testsupport::TempFolder folder;
  // For each reset mode the first block size gives the reference render, and every other size must
  // match it sample for sample; sizes 1, 7 and 511 place each note at a different offset inside
  // its block.
  for (const char* mode : {"On", "Instant", "Closest", "Delayed"}) {
    std::vector<std::vector<float>> first;
    for (const char* block : {"1", "7", "64", "511", "4096"}) {
      const std::vector<std::vector<float>> out = RenderStepLfo(
          folder.File("resets.wav"), 1.2, {"--set",   "Sync L=Transport",
                                           "--set",   std::string("Reset By Note L=") + mode,
                                           "--set",   "Sync R=Transport",
                                           "--set",   "Reset By Note R=Closest",
                                           "--set",   "Beat Divisor L=1/32",
                                           "--set",   "Random Enable R=1",
                                           "--set",   "Randomness R=0.5",
                                           "--note",  "0.0257:60:100:0.01",
                                           "--note",  "0.1875:61:100:0.3",
                                           "--note",  "0.3241:62:90:0.1",
                                           "--note",  "0.6666:60:100:0.2",
                                           "--note",  "0.9013:64:100:0.05",
                                           "--block", block});
      ASSERT_EQ(out.size(), 2u);
      if (first.empty()) {
        first = out;
        continue;
      }
      for (size_t c = 0; c < 2; ++c) {
        size_t differing = 0;
        // Differing samples are counted, not asserted one by one, so a mismatch reports a single
        // count per channel.
        for (size_t i = 0; i < out[c].size(); ++i) differing += out[c][i] != first[c][i];
        EXPECT_EQ(differing, 0u) << mode << " channel " << c << " block " << block;
      }
    }
  }
}

}  // namespace
