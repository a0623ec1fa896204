// The Follower as the host sees it: pitch of a sine in every pitch and scale mode, through a
// calibration, the envelope's attack, release and gate, silence, and blocks as large as the host
// announces.
#include "modules/follower/follower_module.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "support/module_host.h"

namespace {

using namespace QvrlMirelockFollower;

constexpr double kRate = 48000;

std::vector<float> Sine(double hz, size_t frames, float amplitude = 0.5f) {
  std::vector<float> x(frames);
  for (size_t i = 0; i < frames; ++i) {
    x[i] = amplitude * static_cast<float>(std::sin(2 * std::numbers::pi * hz * i / kRate));
  }
  return x;
}

class FollowerHost : public testsupport::ModuleHostTest {
 protected:
  FollowerHost() : ModuleHostTest("follower", kRate) {}

  QvrlMirelock& Follower() { return dynamic_cast<QvrlMirelock&>(Module()); }

  std::vector<std::vector<float>> RenderLeft(const std::vector<float>& left) {
    return host_->Render({left, std::vector<float>(left.size(), 0.0f)},
                         static_cast<int64_t>(left.size()), 64);
  }
};

TEST_F(FollowerHost, SinePitchInEveryMode) {
  struct Case {
    const char* mode;
    float pitchMode, scaleMode, zeroCoarse, setting;  // setting: V/oct or Hz/V
    float pitch, output;
  };
  const float hzPerVoltPitch = (220.0f - 440.0f * std::exp2((48.0f - 69.0f) / 12.0f)) / 1000.0f;
  const Case cases[] = {
      {"V/Octave, manual", 0, 0, 48, 1, 0.75f, 0.075f},
      {"V/Octave 2 V", 0, 0, 48, 2, 1.5f, 0.15f},
      {"V/Octave, Kavlan", 0, 1, 48, 1, 0.75f, 0.75f * 0.1882353f},
      {"V/Octave, Kavlan below zero", 0, 1, 60, 1, -0.25f, 0.0f},
      {"V/Octave, Pellow", 0, 2, 60, 1, -0.25f, -0.25f * 0.18754579f},
      {"Hz/V", 1, 0, 48, 1000, hzPerVoltPitch, hzPerVoltPitch / 10},
  };
  host_->SetParameter("Input Source", 1);  // Left
  for (const Case& c : cases) {
    host_->SetParameter("Pitch Mode", c.pitchMode);
    host_->SetParameter("V Scale Mode", c.scaleMode);
    host_->SetParameter("Zero V Coarse", c.zeroCoarse);
    host_->SetParameter(c.pitchMode == 0 ? "Volts Per Octave" : "Hz Per Volt", c.setting);
    const auto out = RenderLeft(Sine(220, 24000));
    EXPECT_NEAR(Follower().Core().Frequency(), 220.0f, 0.5f) << c.mode;
    EXPECT_NEAR(Follower().Core().Pitch(), c.pitch, 3e-3) << c.mode;
    EXPECT_NEAR(out[0].back(), c.output, 3e-4) << c.mode;
    EXPECT_FALSE(Follower().Core().NoPitch());
  }
  EXPECT_NEAR(Module().GetDisplayBlock()->LoadF32(kDisplayFrequency), 220.0f, 1.0f);
  EXPECT_EQ(Module().GetDisplayBlock()->LoadU8(kDisplayNoPitch), 0);

  // Silence: once the filter has rung out no crossing is found; the pitch keeps its last value
  // and the flag is up.
  RenderLeft(std::vector<float>(48000, 0.0f));
  const float last = Follower().Core().Pitch();
  RenderLeft(std::vector<float>(9600, 0.0f));
  EXPECT_TRUE(Follower().Core().NoPitch());
  EXPECT_EQ(Follower().Core().Pitch(), last);
  EXPECT_EQ(Module().GetDisplayBlock()->LoadU8(kDisplayNoPitch), 1);
}

TEST_F(FollowerHost, CalibratedPitchComesFromTheTable) {
  Follower().Calibration().Write([](modules::CalibrationTable& table) {
    for (uint32_t k = 0; k < modules::kCalibrationPoints; ++k) table.points[k].value = k * 0.01f;
    table.points[57].value = 0.3f;
    return true;
  });
  host_->SetParameter("Input Source", 1);
  host_->SetParameter("Pitch Mode", 2);
  auto out = RenderLeft(Sine(220, 24000));
  EXPECT_NEAR(out[0].back(), 0.3f, 2e-3);  // no hardware scale in this mode
  EXPECT_NEAR(Module().GetDisplayBlock()->LoadF32(kDisplayCalibratedNote), 57.0f, 0.05f);
  // The zero note moves the point read: 48 + 12 reads an octave lower.
  host_->SetParameter("Zero V Coarse", 60);
  out = RenderLeft(Sine(220, 24000));
  EXPECT_NEAR(out[0].back(), 0.45f, 2e-3);
  // Zero note 0 reads point 57 + 48.
  host_->SetParameter("Zero V Coarse", 0);
  out = RenderLeft(Sine(220, 24000));
  EXPECT_NEAR(out[0].back(), 1.05f, 2e-3);
}

TEST_F(FollowerHost, EnvelopeFollowsWithAttackReleaseAndGate) {
  host_->SetParameter("Input Source", 1);
  host_->SetParameter("Output Pitch R", 0);
  struct Case {
    float attackMs, releaseMs;
  };
  for (const Case& c : {Case{20, 200}, Case{200, 20}}) {
    host_->SetParameter("Env Attack", c.attackMs);
    host_->SetParameter("Env Release", c.releaseMs);
    RenderLeft(std::vector<float>(48000, 0.0f));  // settled at 0
    // 0.125 with 12 dB of gain: a level of about 0.5.
    const auto attack = RenderLeft(Sine(220, 48000, 0.125f));
    const float level = attack[1].back();
    EXPECT_NEAR(level, 0.125f * std::pow(10.0f, 0.6f), 0.01f);
    // From the analysis that first sees the step (up to a period later), one attack time reaches
    // about 63 % and one release time falls to about 37 %.
    auto from = [](const std::vector<float>& x, auto moved) {
      size_t i = 0;
      while (i < x.size() && !moved(x[i])) ++i;
      return i;
    };
    const size_t onset = from(attack[1], [](float v) { return v > 0.0f; });
    const size_t at = onset + static_cast<size_t>(c.attackMs * 48);
    ASSERT_LT(at, attack[1].size());
    EXPECT_NEAR(attack[1][at] / level, 1 - std::exp(-1.0f), 0.03f) << c.attackMs;
    const auto release = RenderLeft(std::vector<float>(48000, 0.0f));
    const size_t fall = from(release[1], [&](float v) { return v < level * 0.999f; });
    // The target follows the analyses, which come once per measured period of the ringing
    // filter, so the fall lags a little behind a pure exponential.
    const auto releaseAt = [&](float times) {
      const size_t i = fall + static_cast<size_t>(times * c.releaseMs * 48);
      return i < release[1].size() ? release[1][i] / level : 0.0f;
    };
    EXPECT_GT(releaseAt(0.25f), 0.5f) << c.releaseMs;
    EXPECT_LT(releaseAt(1), 0.6f) << c.releaseMs;
    EXPECT_LT(releaseAt(3), 0.2f) << c.releaseMs;
    EXPECT_LT(release[1].back(), 0.02f * level);
  }
  // A gate above the level drives the envelope to 0.
  host_->SetParameter("Env Gate", 0.6);
  const auto gated = RenderLeft(Sine(220, 48000, 0.125f));
  EXPECT_LT(gated[1].back(), 1e-3f);
  EXPECT_NEAR(Module().GetDisplayBlock()->LoadF32(kDisplayLevel), 0.5f, 0.02f);
}

// Blocks as large as the host announces go through whole, with the output of small blocks.
TEST_F(FollowerHost, LargeHostBlocksGiveTheSameOutput) {
  const std::vector<float> left = Sine(330, 3 * 8192);
  const std::vector<float> right = Sine(110, 3 * 8192);
  std::vector<std::vector<float>> outputs;
  for (int32_t block : {64, 8192}) {
    std::unique_ptr<host::HostInstance> instance = NewHost();
    if (block != 64) {
      instance = std::make_unique<host::HostInstance>(host_->Effect(), kRate, block);
    }
    instance->SetParameter("Smoothing L", -3);
    const auto out = instance->Render({left, right}, static_cast<int64_t>(left.size()), block);
    auto& follower = dynamic_cast<QvrlMirelock&>(instance->Instance());
    EXPECT_GE(follower.Core().MaxFrames(), static_cast<uint32_t>(block));
    outputs.push_back(out[0]);
  }
  ASSERT_EQ(outputs[0].size(), outputs[1].size());
  for (size_t i = 0; i < outputs[0].size(); ++i) ASSERT_EQ(outputs[0][i], outputs[1][i]) << i;
}

TEST_F(FollowerHost, ServesItsCalibrationTable) {
  uint32_t size = 0;
  ASSERT_EQ(Module().GetProperty(kPropertyCalibrationSize, 0, 0, &size, 4), 0);
  EXPECT_EQ(size, 129u);
  const modules::CalibrationPoint* points = nullptr;
  ASSERT_EQ(Module().GetProperty(kPropertyCalibrationTable, 0, 0, &points, sizeof points), 0);
  EXPECT_EQ(points, Follower().Calibration().InPlace().points.data());
  modules::CalibrationTableHandover* handover = nullptr;
  ASSERT_EQ(Module().GetProperty(kPropertyCalibrationHandover, 0, 0, &handover, sizeof handover),
            0);
  EXPECT_EQ(handover, &Follower().Calibration());
  for (uint32_t k = 0; k < 129; ++k) {
    EXPECT_EQ(points[k].value, 0.0f);
    EXPECT_EQ(Follower().Calibration().Copy().valid[k], 0);
  }
  // Not served by the Follower: the defaults are the Soundplane's and the Quantizer's.
  uint8_t one = 1;
  Module().SetProperty(kPropertyCreateKavlanCalibration, 0, 0, &one, 1);
  RenderLeft(std::vector<float>(64, 0.0f));
  EXPECT_EQ(Follower().Calibration().Copy().valid[60], 0);

  Follower().Calibration().Write([](modules::CalibrationTable& table) {
    table.points[60].value = 0.6f;
    table.valid[60] = 1;
    return true;
  });
  const char name[] = "osc 1";
  ASSERT_EQ(Module().SetProperty(kPropertyCalibrationName, 0, 0, name, sizeof name), 0);
  const std::vector<std::byte> saved = host_->SaveState();
  std::unique_ptr<host::HostInstance> other = NewHost();
  EXPECT_TRUE(other->LoadState(saved).empty());
  auto& restored = dynamic_cast<QvrlMirelock&>(other->Instance());
  EXPECT_EQ(restored.Calibration().Copy().points[60].value, 0.6f);
  EXPECT_EQ(restored.Calibration().Copy().valid[60], 1);
  EXPECT_EQ(restored.Calibration().Copy().name.Get(), "osc 1");
}

}  // namespace
