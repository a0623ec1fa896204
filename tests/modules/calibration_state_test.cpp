// A shared project whose calibration records were tampered with: each module that calibrates
// restores a state in which every calibration value is huge, infinite or not a number, and then
// plays the notes that read them. The record is refused with one line and the outputs stay where
// the module's own ranges put them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "calibrating_modules.h"
#include "support/module_host.h"

namespace {

constexpr int64_t kFrames = 4096;
constexpr int32_t kBlock = 256;
// No output of these modules reaches past a weighted sum of two full-scale terms.
constexpr float kOutputBound = 2.1f;

// The state with every value of its calibration record set to `value`.
std::vector<std::byte> WithValues(std::vector<std::byte> state, const char* tag, float value) {
  const auto* t = reinterpret_cast<const std::byte*>(tag);
  const auto it = std::search(state.begin(), state.end(), t, t + 4);
  EXPECT_NE(it, state.end()) << tag;
  if (it == state.end()) return state;
  uint32_t count = 0;
  std::memcpy(&count, &*(it + 12), 4);  // after tag, length and version
  for (uint32_t i = 0; i < count; ++i) std::memcpy(&*(it + 16 + 4 * i), &value, 4);
  return state;
}

TEST(CalibrationState, OutOfRangeValuesAreRefusedAndOutputsStayInRange) {
  const float kBadValues[] = {1e30f,
                              -1e30f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN(),
                              1.5f};
  for (const calibrationtest::CalibratingModule& c : calibrationtest::CalibratingModules(kFrames)) {
    // A record that holds every point: the Quantizer's with a full list.
    testsupport::ModuleInstance source(c.module, 48000, kBlock);
    if (c.quantizer) {
      const uint8_t one = 1;
      source.Module().SetProperty(kPropertyCreatePellowCalibration, 0, 0, &one, 1);
    }
    const std::vector<std::byte> saved = source.Host().SaveState();
    for (const float bad : kBadValues) {
      SCOPED_TRACE(std::string(c.module) + " " + std::to_string(bad));
      testsupport::ModuleInstance target(c.module, 48000, kBlock);
      testing::internal::CaptureStderr();
      ASSERT_TRUE(
          target.Host().LoadState(WithValues(saved, c.quantizer ? "slac" : "tlac", bad)).empty());
      const std::string err = testing::internal::GetCapturedStderr();
      c.setUp(target.Host());  // after the restore, which brings the saved settings
      EXPECT_THAT(err, testing::HasSubstr("refused (a value out of range)"));
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
      const auto out = target.Host().Render(c.inputs, kFrames, kBlock, c.midi);
      int64_t outside = 0;
      float example = 0;
      for (const std::vector<float>& channel : out) {
        for (const float v : channel) {
          if (std::fabs(v) <= kOutputBound) continue;  // NaN counts as outside
          ++outside;
          example = v;
        }
      }
      EXPECT_EQ(outside, 0) << "for example " << example;
    }
  }
}

}  // namespace
