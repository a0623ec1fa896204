// The AC Encoder and the CV Input through mirelock-host: an encoded voltage rendered to a file and
// fed back into the CV Input's decoder comes back as it went in, and the Ordel decoder locks to an
// amplitude-modulated carrier made here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "host/wav_file.h"
#include "support/module_render_cli.h"
#include "support/temp_folder.h"

namespace {

using hostcli::Host;

constexpr int32_t kRate = 48000;

testsupport::ProcessResult Render(const std::string& module, const std::string& in,
                                  const std::string& out, double seconds,
                                  std::vector<std::string> options) {
  std::vector<std::string> args = {"render", module, "--seconds", std::to_string(seconds),
                                   "--in",   in,     "--out",     out};
  args.insert(args.end(), options.begin(), options.end());
  return Host(args);
}

void WriteStereo(const std::string& path, const std::vector<float>& left,
                 const std::vector<float>& right) {
  hostcli::WriteChannels(path, kRate, {left, right});
}

TEST(CVInputRenderTest, TheDecoderGivesBackTheAcEncodersVoltage) {
  testsupport::TempFolder folder;
  // L sweeps -1..1 (bipolar onto 0..1), R sweeps 0..1 (unipolar onto 0.2..0.6), both a bit past.
  constexpr size_t kFrames = 4800;
  std::vector<float> left(kFrames);
  std::vector<float> right(kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    const float t = static_cast<float>(i) / kFrames;
    left[i] = -1.2f + 2.4f * t;
    right[i] = -0.1f + 1.2f * t;
  }
  WriteStereo(folder.File("cv.wav"), left, right);
  const testsupport::ProcessResult encoded =
      Render("acencoder", folder.File("cv.wav"), folder.File("carrier.wav"), 0.1,
             {"--block", "100", "--set", "Enable L=1", "--set", "Enable R=1", "--set",
              "Input Polarity R=Unipolar", "--set", "Min Output Level R=0.2", "--set",
              "Max Output Level R=0.6"});
  ASSERT_EQ(encoded.exitCode, 0) << encoded.err;
  const std::vector<std::vector<float>> carrier =
      host::WavReader(folder.File("carrier.wav")).ReadAll();
  ASSERT_EQ(carrier[0].size(), kFrames);
  // An AC-coupled signal: the sign changes every sample.
  for (size_t i = 1; i < kFrames; ++i) ASSERT_LE(carrier[0][i] * carrier[0][i - 1], 0.0f) << i;

  for (const char* bipolar : {"1", "0"}) {
    const testsupport::ProcessResult decoded =
        Render("cvinput", folder.File("carrier.wav"), folder.File("decoded.wav"), 0.1,
               {"--block", "37", "--set", std::string("Bipolar L=") + bipolar, "--set",
                std::string("Bipolar R=") + bipolar});
    ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
    const std::vector<std::vector<float>> out =
        host::WavReader(folder.File("decoded.wav")).ReadAll();
    for (size_t i = 0; i < kFrames; ++i) {
      const float expectedL = std::clamp(0.5f * left[i] + 0.5f, 0.0f, 1.0f);
      const float expectedR = std::clamp(0.2f + 0.4f * right[i], 0.2f, 0.6f);
      ASSERT_NEAR(out[0][i], expectedL, 1e-6) << "bipolar " << bipolar << " at " << i;
      ASSERT_NEAR(out[1][i], expectedR, 1e-6) << "bipolar " << bipolar << " at " << i;
    }
  }
}

TEST(CVInputRenderTest, TheOrdelDecoderLocksToAnAmCarrierAndFollowsItsAmplitude) {
  testsupport::TempFolder folder;
  // 17.1 kHz, 100 Hz off the centre; L steps from amplitude 0.8 to 0.3 at 0.5 s, R holds 0.5.
  constexpr size_t kFrames = kRate;
  constexpr double kCarrier = 17100.0;
  std::vector<float> left(kFrames);
  std::vector<float> right(kFrames);
  for (size_t i = 0; i < kFrames; ++i) {
    const double tone =
        std::sin(2.0 * std::numbers::pi * kCarrier * static_cast<double>(i) / kRate + 1.0);
    left[i] = static_cast<float>((i < kFrames / 2 ? 0.8 : 0.3) * tone);
    right[i] = static_cast<float>(0.5 * tone);
  }
  WriteStereo(folder.File("ordel.wav"), left, right);
  const testsupport::ProcessResult r =
      Render("cvinput", folder.File("ordel.wav"), folder.File("decoded.wav"), 1.0,
             {"--set", "Mode L=Ordel Decoder", "--set", "Mode R=Ordel Decoder", "--set",
              "Scale R=2", "--set", "Ordel Offset R=0.25"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::vector<float>> out = host::WavReader(folder.File("decoded.wav")).ReadAll();
  ASSERT_EQ(out[0].size(), kFrames);
  // out = (offset - A / 2) x Scale / offset once locked, less about 3 % of A times A that the
  // loop's phase jitter costs the demodulated level.
  for (size_t i = 12000; i < kFrames / 2; i += 101) {
    ASSERT_NEAR(out[0][i], 0.2f, 0.03f * 0.8f) << i;
  }
  for (size_t i = kFrames / 2 + 12000; i < kFrames; i += 101) {
    ASSERT_NEAR(out[0][i], 0.7f, 0.03f * 0.3f) << i;
  }
  for (size_t i = 12000; i < kFrames; i += 101) {
    ASSERT_NEAR(out[1][i], 0.0f, 8.0f * 0.25f * 0.03f * 0.5f) << i;
  }
}

TEST(CVInputRenderTest, TheGeneratorMakesATestCarrier) {
  testsupport::TempFolder folder;
  hostcli::WriteWav(folder.File("silence.wav"), 2, kRate, 100, 0.0f);
  const testsupport::ProcessResult r =
      Render("cvinput", folder.File("silence.wav"), folder.File("carrier.wav"), 0.002,
             {"--set", "Mode R=Generator", "--set", "Level R=0.5"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::vector<std::vector<float>> out = host::WavReader(folder.File("carrier.wav")).ReadAll();
  for (size_t i = 0; i < out[1].size(); ++i) {
    ASSERT_EQ(out[1][i], i % 2 == 0 ? 0.125f : -0.125f) << i;
    ASSERT_EQ(out[0][i], 0.0f) << i;
  }
}

}  // namespace
