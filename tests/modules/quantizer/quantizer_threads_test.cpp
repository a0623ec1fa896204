// A host's reset and the editor's calibration from other threads while blocks render: every
// block quantises with the whole calibration and scale, never an emptied or half-written one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "modules/quantizer/quantizer_module.h"
#include "modules/shared/calibration_table.h"
#include "support/module_host.h"

namespace {

using QvrlMirelockQuantizer::QvrlMirelock;

TEST(QuantizerThreads, ResetAndCalibrationBesideRendering) {
  testsupport::ModuleInstance instance("quantizer", 48000, 256);
  auto& quantizer = static_cast<QvrlMirelock&>(instance.Module());
  const uint8_t one = 1;
  ASSERT_EQ(quantizer.SetProperty(kPropertyCreatePellowCalibration, 0, 0, &one, 1), 0);
  host::HostInstance& host = instance.Host();
  host.SetParameter("Enable L", 1);
  host.SetParameter("Mode L", 1);  // Calibrated
  host.SetParameter("Enable Scale L", 1);
  host.SetParameter("Scale L", 0);  // Major, in C
  const modules::QuantizerCalibration calibration = quantizer.Calibration();
  ASSERT_GT(calibration.count, 100u);
  std::set<float> major;
  for (uint32_t j = 0; j < calibration.count; ++j) {
    if ((0xAB5u >> (calibration.note[j] % 12)) & 1u) major.insert(calibration.value[j]);
  }

  // A ramp over the whole range, most of whose samples lie between steps.
  std::vector<float> ramp(256);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = -1.0f + 2.0f * (i + 0.37f) / ramp.size();
  // The first block takes the calibration; from then on no block may lose it.
  const std::vector<std::vector<float>> first = host.Render({ramp, ramp}, 256, 256);
  for (float v : first[0]) ASSERT_EQ(major.count(v), 1u) << v;

  // Blocks render until every reset and calibration has been made, and for some blocks at least.
  constexpr int kResets = 300;
  std::atomic<bool> resetsDone{false};
  std::atomic<int> blocks{0};
  std::atomic<int> strays{0};
  std::thread audio([&] {
    while (!resetsDone || blocks < 100) {
      const auto out = host.Render({ramp, ramp}, 256, 256);
      for (float v : out[0]) {
        if (major.count(v) == 0) strays.fetch_add(1, std::memory_order_relaxed);
      }
      ++blocks;
    }
  });
  for (int i = 0; i < kResets; ++i) {
    host.ResetProcessing();
    quantizer.SetPropertyAndNotify(kPropertyQuantizerCalibration, &calibration, sizeof calibration);
    std::this_thread::yield();
  }
  resetsDone = true;
  audio.join();
  EXPECT_EQ(strays.load(), 0);
  EXPECT_EQ(quantizer.Scales().size(), 12u);
}

}  // namespace
