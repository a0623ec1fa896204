// A lag (negative Smoothing) through mirelock-host forgets one huge but finite input sample as it
// forgets a NaN: a few smoothing times later the output is what it is without the sample.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/module_render_cli.h"
#include "support/temp_folder.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr double kSeconds = 3.0;
constexpr size_t kFrames = static_cast<size_t>(kRate * kSeconds);
constexpr size_t kSpike = kRate / 10;
// Smoothing -500 ms: 2.4 s after the spike is almost five smoothing times.
constexpr size_t kRecovered = kRate * 5 / 2;

struct Case {
  const char* module;
  std::vector<std::string> sets;
};

TEST(LagRecoveryRenderTest, AHugeFiniteSampleFadesLikeANaN) {
  const Case cases[] = {
      {"cvinput", {"Smoothing L=-500", "Smoothing R=-500", "Bipolar R=1"}},
      {"quantizer", {"Enable L=1", "Smoothing L=-500", "Enable R=1", "Smoothing R=-500"}},
  };
  testsupport::TempFolder folder;
  // An alternating carrier on L (what the CV Input decodes), a constant on R.
  std::vector<float> left(kFrames);
  std::vector<float> right(kFrames, 0.3f);
  for (size_t i = 0; i < kFrames; ++i) left[i] = (i % 2 == 0) ? 0.4f : -0.4f;
  hostcli::WriteChannels(folder.File("clean.wav"), kRate, {left, right});
  left[kSpike] = 1e30f;
  right[kSpike] = -1e30f;
  hostcli::WriteChannels(folder.File("spike.wav"), kRate, {left, right});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    const std::vector<std::vector<float>> clean = hostcli::RenderModule(
        c.module, kSeconds, folder.File("clean.wav"), folder.File("out.wav"), c.sets, 64);
    const std::vector<std::vector<float>> spiked = hostcli::RenderModule(
        c.module, kSeconds, folder.File("spike.wav"), folder.File("out.wav"), c.sets, 64);
    ASSERT_EQ(clean.size(), 2u);
    ASSERT_EQ(spiked.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      ASSERT_EQ(spiked[k].size(), kFrames);
      for (size_t i = kRecovered; i < kFrames; ++i) {
        ASSERT_NEAR(spiked[k][i], clean[k][i], 1e-4) << "output " << k << " at " << i;
      }
    }
  }
}

}  // namespace
