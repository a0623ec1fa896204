#include "modules/cvtoosc/cvtoosc_core.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>
#include <vector>

namespace QvrlMirelockCVToOSC {
namespace {

class Recorder final : public LevelSink {
 public:
  explicit Recorder(bool takes = true) : takes_(takes) {}
  bool SendLevel(int32_t channel, float level) override {
    if (takes_) sent.emplace_back(channel, level);
    return takes_;
  }
  std::vector<std::pair<int32_t, float>> sent;

 private:
  bool takes_;
};

class CVToOSCCoreTest : public ::testing::Test {
 protected:
  CVToOSCCoreTest() {
    core_.Init(48000.0);
    core_.Reset();
    parameters_.channel[0].enabled = true;
  }
  // Channel 0 gets `samples`, channel 1 silence; what was sent.
  // `takes`: whether the sink takes the levels (false: its queue is full).
  std::vector<std::pair<int32_t, float>> Run(const std::vector<float>& samples, bool takes = true) {
    core_.PreRender(parameters_);
    std::vector<float> other(samples.size(), 0.0f), out0(samples.size()), out1(samples.size());
    const float* in[] = {samples.data(), other.data()};
    float* out[] = {out0.data(), out1.data()};
    Recorder r(takes);
    core_.ProcessSlice(in, out, static_cast<uint32_t>(samples.size()), r);
    EXPECT_EQ(out0, samples);
    return r.sent;
  }
  using Sent = std::vector<std::pair<int32_t, float>>;

  CVToOSCCore core_;
  CVToOSCParameters parameters_;
};

TEST_F(CVToOSCCoreTest, ALevelGoesOutWhenItLeavesTheBand) {
  parameters_.channel[0].maxRate = 48000.0f;  // interval 1: every slice may send
  EXPECT_EQ(Run({0.5f, 0.5f}), (Sent{{0, 0.5f}}));
  EXPECT_EQ(Run({0.5f}), Sent{});  // within the band: silent
  EXPECT_EQ(Run({0.5005f}), Sent{});
  // The slice's last sample goes out, not the one that crossed.
  EXPECT_EQ(Run({0.502f, 0.4f}), (Sent{{0, 0.4f}}));
  EXPECT_FLOAT_EQ(core_.LastSent(0), 0.4f);
}

// A level the sender's queue could not take was not sent: it is offered again while the input
// stays inside the band around it, and the rate's pause starts only once it is taken.
TEST_F(CVToOSCCoreTest, ALevelTheSinkCouldNotTakeIsOfferedAgain) {
  parameters_.channel[0].maxRate = 10.0f;
  EXPECT_EQ(Run({0.5f}, false), Sent{});
  EXPECT_FLOAT_EQ(core_.LastSent(0), 0.0f);
  EXPECT_EQ(Run({0.5f}), (Sent{{0, 0.5f}}));
  EXPECT_EQ(Run({0.9f}), Sent{});  // held by the rate from the send
}

TEST_F(CVToOSCCoreTest, TheRateHoldsTheChannelSilent) {
  parameters_.channel[0].maxRate = 10.0f;  // 4800 samples
  EXPECT_EQ(Run({0.1f}), (Sent{{0, 0.1f}}));
  float level = 0.1f;
  for (int slice = 0; slice < 4799 / 64; ++slice) {
    level += 0.01f;
    ASSERT_EQ(Run(std::vector<float>(64, level)), Sent{}) << slice;
  }
  EXPECT_EQ(Run(std::vector<float>(4799 % 64, 0.9f)), Sent{});  // 4799 samples after the send
  EXPECT_EQ(Run({0.8f, 0.7f}), (Sent{{0, 0.7f}}));
}

TEST_F(CVToOSCCoreTest, NonFiniteLevelsReadAsZero) {
  parameters_.channel[0].maxRate = 48000.0f;
  EXPECT_EQ(Run({0.5f}), (Sent{{0, 0.5f}}));
  core_.PreRender(parameters_);
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {std::numeric_limits<float>::quiet_NaN(), inf};
  std::vector<float> silent(2, 0.0f), out0(2), out1(2);
  const float* inputs[] = {in.data(), silent.data()};
  float* outputs[] = {out0.data(), out1.data()};
  Recorder r;
  core_.ProcessSlice(inputs, outputs, 2, r);
  EXPECT_EQ(out0, (std::vector<float>{0.0f, 0.0f}));
  EXPECT_EQ(r.sent, (Sent{{0, 0.0f}}));
}

TEST_F(CVToOSCCoreTest, EmptySlicesAndDisabledChannelsSendNothing) {
  EXPECT_EQ(Run({1.0f}), (Sent{{0, 1.0f}}));
  EXPECT_EQ(Run({}), Sent{});
  parameters_.channel[0].enabled = false;
  EXPECT_EQ(Run({-1.0f}), Sent{});
}

}  // namespace
}  // namespace QvrlMirelockCVToOSC
