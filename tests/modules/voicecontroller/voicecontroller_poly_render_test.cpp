// mirelock-host renders a Master and four Voices in one run, the Master's first output routed into
// every Voice's input, and writes all their outputs into one WAV file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/wav_file.h"
#include "support/host_cli.h"
#include "support/temp_folder.h"

namespace {

// Each instance writes six channels to the WAV, so instance k's channels start at k * 6; within a
// Voice, channel 1 is the gate and channel 2 the velocity.
constexpr size_t kChannels = 6;
// Must match the "0.1:" start time given to every --note below; at 48000 Hz, 0.1 s is 4800
// samples.
constexpr size_t kNoteOn = 4800;  // 0.1 s

struct ChordNote {
  int note;
  int velocity;
  double length;
};
// Voice v is expected to take note v, and the lengths differ, so the sample where each Voice's
// gate closes shows which note it received.
constexpr ChordNote kChord[] = {{60, 20, 0.1}, {64, 50, 0.12}, {67, 80, 0.14}, {71, 110, 0.16}};

std::vector<std::vector<float>> RenderBand(const testsupport::TempFolder& folder, int block) {
  const std::string out = folder.File("band" + std::to_string(block) + ".wav");
  // Instance 1 is the Master with polyphony 4; the next four instances are added by the loop
  // below.
  std::vector<std::string> args = {"render",    "voicecontroller",
                                   "--seconds", "0.4",
                                   "--out",     out,
                                   "--block",   std::to_string(block),
                                   "--set",     "1:Poly Mode=Master",
                                   "--set",     "1:Polyphony/Voice=4"};
  // Instances 2..5 become Voices numbered 1..4. Each takes the Master's output 1 on its input 1
  // and switches output 3 from Env1 to velocity, which is what channel 2 is read as in the test.
  for (int v = 1; v <= 4; ++v) {
    const std::string n = std::to_string(v + 1);
    for (const std::string& a :
         {std::string("--instance"), std::string("voicecontroller"), std::string("--route"),
          "1:1>" + n + ":1", std::string("--set"), n + ":Poly Mode=Voice", std::string("--set"),
          n + ":Polyphony/Voice=" + std::to_string(v), std::string("--set"), n + ":Output 3 Env1=0",
          std::string("--set"), n + ":Output 3 Velocity=1"}) {
      args.push_back(a);
    }
  }
  for (const ChordNote& c : kChord) {
    args.push_back("--note");
    // The format is start:note:velocity:length; std::to_string writes the double with six
    // decimals, such as "0.120000".
    args.push_back("0.1:" + std::to_string(c.note) + ":" + std::to_string(c.velocity) + ":" +
                   std::to_string(c.length));
  }
  const testsupport::ProcessResult r = hostcli::Host(args);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Returning empty makes the caller's size assertion fail instead of opening a file that was
  // never written.
  if (r.exitCode != 0) return {};
  host::WavReader wav(out);
  EXPECT_EQ(wav.Channels(), static_cast<int32_t>(5 * kChannels));
  return wav.ReadAll();
}

TEST(VoicePolyRenderTest, ChordReachesOneVoiceEachAtEveryBlockSize) {
  testsupport::TempFolder folder;
  std::vector<std::vector<std::vector<float>>> renders;
  for (const int block : {1, 64, 512}) {
    SCOPED_TRACE(block);
    const std::vector<std::vector<float>> wav = RenderBand(folder, block);
    ASSERT_EQ(wav.size(), 5 * kChannels);
    for (size_t v = 0; v < 4; ++v) {
      const std::vector<float>& gate = wav[(v + 1) * kChannels + 1];
      const std::vector<float>& velocity = wav[(v + 1) * kChannels + 2];
      // The length is rounded to the nearest sample; for note 64, 0.12 * 48000 = 5760, so the gate
      // must close at 4800 + 5760 = 10560.
      const size_t off = kNoteOn + static_cast<size_t>(kChord[v].length * 48000.0 + 0.5);
      EXPECT_EQ(gate[kNoteOn - 1], 0.0f) << v;
      EXPECT_EQ(gate[kNoteOn], 1.0f) << v;
      EXPECT_EQ(gate[off - 1], 1.0f) << v;
      EXPECT_EQ(gate[off], 0.0f) << v;
      EXPECT_EQ(gate.back(), 0.0f) << v;
      // Velocity maps onto -1..1; velocity 20 gives 2 * 20 / 127 - 1, about -0.685. The comparison
      // is exact, so the module must compute the same float.
      const float expected = 2.0f * (static_cast<float>(kChord[v].velocity) / 127.0f) - 1.0f;
      EXPECT_EQ(velocity[kNoteOn], expected) << v;
    }
    renders.push_back(wav);
  }
  ASSERT_EQ(renders.size(), 3u);
  // Pitch, gate and velocity of every Voice are the same sample for sample. (Envelope shapes
  // follow the slices, which the block size cuts.)
  for (size_t i = 1; i < renders.size(); ++i) {
    for (size_t v = 1; v <= 4; ++v) {
      // Only channels 0..2 of each Voice are compared, which are pitch, gate and velocity.
      for (size_t c = v * kChannels; c < v * kChannels + 3; ++c) {
        EXPECT_EQ(renders[i][c], renders[0][c]) << c;
      }
    }
  }
}

TEST(VoicePolyRenderTest, BadRoutesAreRefused) {
  testsupport::TempFolder folder;
  // Each route is malformed, points into an earlier instance, or names an output or instance
  // beyond the six outputs and two instances.
  for (const std::string route : {"2:1>1:1", "1:7>2:1", "1:1>3:1", "1:1>2", "x"}) {
    const testsupport::ProcessResult r =
        hostcli::Host({"render", "voicecontroller", "--seconds", "0.1", "--out",
                       folder.File("x.wav"), "--instance", "voicecontroller", "--route", route});
    EXPECT_NE(r.exitCode, 0) << route;
    // The error message must name the --route option, not just fail.
    EXPECT_NE(r.err.find("--route"), std::string::npos) << r.err;
  }
}

// `run` takes the same per-instance settings and routes.
TEST(VoicePolyRenderTest, RunTakesInstanceSettingsAndRoutes) {
  const testsupport::ProcessResult ok =
      hostcli::Host({"run", "voicecontroller", "voicecontroller", "--seconds", "0.1", "--set",
                     "1:Poly Mode=Master", "--set", "2:Poly Mode=Voice", "--route", "1:1>2:1"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  const testsupport::ProcessResult badRoute = hostcli::Host(
      {"run", "voicecontroller", "voicecontroller", "--seconds", "0.1", "--route", "2:1>1:1"});
  EXPECT_NE(badRoute.exitCode, 0);
  EXPECT_NE(badRoute.err.find("--route"), std::string::npos) << badRoute.err;
  const testsupport::ProcessResult badInstance =
      hostcli::Host({"run", "voicecontroller", "--seconds", "0.1", "--set", "3:Poly Mode=Voice"});
  EXPECT_NE(badInstance.exitCode, 0);
  EXPECT_NE(badInstance.err.find("no instance 3"), std::string::npos) << badInstance.err;
}

}  // namespace
