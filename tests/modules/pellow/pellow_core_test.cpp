// The Pellow combiner's core, read back through the test decoder: codes in the target slot,
// offsets, SMUX Proof, filters, thru, test patterns and the display copy.
#include "modules/pellow/pellow_core.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "modules/expander/combiner_render.h"
#include "modules/expander/word_decoder.h"
#include "modules/pellow/pellow_parameters.h"

namespace {

using namespace QvrlMirelockPellowCombiner;

using combinertest::Output;
using combinertest::Signal;

std::array<float, kPellowParameterCount> Defaults() {
  return combinertest::Defaults(kPellowParameterTable);
}

// Renders `frames` samples of the six inputs in slices of the given lengths (repeated).
Output Render(PellowCore& core, const std::array<float, kPellowParameterCount>& values,
              const Signal& signal, size_t frames, std::vector<uint32_t> slices = {64}) {
  return combinertest::Render(core, PellowSettingsFromValues(values),
                              PellowSliceValuesFromValues(values), signal, frames, slices);
}

decoder::Frames Read(const Output& out, const std::array<float, kPellowParameterCount>& values) {
  return combinertest::Read(out, values[kParamInterfaceCategory], values[kParamTargetHardware]);
}

// How far a settled filtered code may lie from the input's. The fifth-order filter runs in
// single precision in direct form: its rounded coefficients leave a DC gain a few tenths of a
// percent from 1, and rounding makes the output wander by several codes more.
constexpr int kFilterCodes = 24;

// Constant voltages on the side-chain inputs (host inputs 2..5).
const float kLevels[4] = {0.0f, 0.5f, -0.75f, 1.0f};
float Levels(int input, size_t) {
  return input >= 2 ? kLevels[input - 2] : 0.0f;
}

TEST(PellowCore, DefaultsSendTheFourSideChainInputsInByteOne) {
  auto core = std::make_unique<PellowCore>();
  const auto values = Defaults();
  const decoder::Frames frames = Read(Render(*core, values, Levels, 800), values);
  // Input 0.0 on channel 0: bytes 0x00 and 0x90.
  EXPECT_EQ(frames.bytes[0][0], 0x00);
  EXPECT_EQ(frames.bytes[1][0], 0x90);
  const std::vector<decoder::Update> read = decoder::ReadPellow(decoder::Slot(frames, 0));
  ASSERT_EQ(read.size(), 400u);
  for (size_t k = 0; k < read.size(); ++k) {
    EXPECT_EQ(read[k].channel, static_cast<int>(k % 4));
    EXPECT_EQ(read[k].code, decoder::Code(kLevels[k % 4], 0)) << k;
  }
  // Nothing but the slot (the main pair, the thru, is silent).
  EXPECT_EQ(decoder::StrayBytes(frames, 0), 0);
}

TEST(PellowCore, OffsetsTargetsAndCategories) {
  struct Case {
    float hardware;
    float slot;
    float category;
    std::array<float, 4> offsets;
  };
  const Case cases[] = {
      {0, 0, 0, {1.0f, 0, 0, 0}}, {0, 4, 1, {0, -1.0f, 0, 5.34f}}, {1, 5, 0, {0, 0, -5.34f, 0}},
      {1, 2, 1, {0.5f, 0, 0, 0}}, {1, 0, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    auto core = std::make_unique<PellowCore>();
    auto values = Defaults();
    values[kParamTargetHardware] = c.hardware;
    values[kParamTargetChannel] = c.slot;
    values[kParamInterfaceCategory] = c.category;
    for (uint32_t k = 0; k < 4; ++k) values[kParamOffset1 + k] = c.offsets[k];
    const decoder::Frames frames = Read(Render(*core, values, Levels, 80), values);
    const int slot = static_cast<int>(c.slot);
    const std::vector<decoder::Update> read = decoder::ReadPellow(decoder::Slot(frames, slot));
    ASSERT_EQ(read.size(), 40u) << c.slot;
    for (const decoder::Update& u : read) {
      const auto k = static_cast<size_t>(u.channel);
      EXPECT_EQ(u.code, decoder::Code(kLevels[k], static_cast<int>(std::trunc(
                                                      static_cast<double>(c.offsets[k]) * 384.0))))
          << "slot " << slot << " channel " << k;
    }
    EXPECT_EQ(decoder::StrayBytes(frames, slot), 0) << "slot " << slot;
  }
  // "Offset 1" = 1.0 adds 384 to channel 1's code.
  EXPECT_EQ(decoder::Code(0.0f, 384), 2048 + 384);
}

TEST(PellowCore, AKavlanHasNoSixthByte) {
  auto core = std::make_unique<PellowCore>();
  auto values = Defaults();
  values[kParamTargetChannel] = 5;
  const float thru = expander::WordToSample(0x123450, expander::kFullScaleCatA);
  const Output out = Render(
      *core, values, [&](int input, size_t i) { return input < 2 ? thru : Levels(input, i); }, 64);
  for (size_t i = 0; i < out.left.size(); ++i) {
    ASSERT_EQ(decoder::Word(out.left[i], decoder::kCatA), 0x123450u) << i;
    ASSERT_EQ(decoder::Word(out.right[i], decoder::kCatA), 0x123450u) << i;
  }
}

TEST(PellowCore, SmuxProofSendsEveryByteTwice) {
  auto core = std::make_unique<PellowCore>();
  auto values = Defaults();
  values[kParamSMUXProof] = 1;
  // Odd slice lengths: the counter may stand on an odd step between slices.
  const decoder::Frames frames = Read(Render(*core, values, Levels, 160, {3, 7, 1, 13}), values);
  const std::vector<uint8_t> slot = decoder::Slot(frames, 0);
  for (size_t i = 0; i < slot.size(); i += 2) ASSERT_EQ(slot[i], slot[i + 1]) << i;
  for (size_t phase = 0; phase < 2; ++phase) {
    const std::vector<decoder::Update> read =
        decoder::ReadPellow(decoder::EverySecond(slot, phase));
    ASSERT_EQ(read.size(), 40u);
    for (const decoder::Update& u : read) {
      EXPECT_EQ(u.code, decoder::Code(kLevels[static_cast<size_t>(u.channel)], 0));
    }
  }
}

TEST(PellowCore, OutputDoesNotDependOnTheSlicing) {
  for (const float smux : {0.0f, 1.0f}) {
    for (const float filter : {0.0f, 1.0f}) {
      auto values = Defaults();
      values[kParamSMUXProof] = smux;
      values[kParamFilter1] = filter;
      values[kParamFilter1 + 2] = filter;
      const Signal moving = [](int input, size_t i) {
        return std::sin(0.001f * static_cast<float>((input + 1) * static_cast<int>(i)));
      };
      auto a = std::make_unique<PellowCore>();
      auto b = std::make_unique<PellowCore>();
      const Output one = Render(*a, values, moving, 3000, {3000});
      const Output many = Render(*b, values, moving, 3000, {1, 2, 17, 64, 5});
      ASSERT_EQ(one.left, many.left);
      ASSERT_EQ(one.right, many.right);
    }
  }
}

TEST(PellowCore, FiltersSmoothAStepAndStartCleanWhenSwitchedOn) {
  // A step from -1 to +1 at sample 800 on every channel; filter 1 on, the others off.
  auto values = Defaults();
  values[kParamFilter1] = 1;
  const Signal step = [](int input, size_t i) {
    return input >= 2 ? (i < 800 ? -1.0f : 1.0f) : 0.0f;
  };
  auto core = std::make_unique<PellowCore>();
  const decoder::Frames frames = Read(Render(*core, values, step, 1600), values);
  const std::vector<decoder::Update> read = decoder::ReadPellow(decoder::Slot(frames, 0));
  int smoothed = 0;
  for (const decoder::Update& u : read) {
    const bool after = u.sample > 800;
    if (u.channel != 0) {
      // Unfiltered: the new code from the first frame latched at or after the step.
      EXPECT_EQ(u.code, u.sample >= 801 ? 4095 : 1) << u.sample;
      continue;
    }
    if ((u.sample > 150 && u.sample < 790) || u.sample > 1400) {
      EXPECT_NEAR(u.code, after ? 4095 : 1, kFilterCodes) << u.sample;
    }
    if (after && u.sample < 830 && u.code < 4000) ++smoothed;
  }
  EXPECT_GE(smoothed, 2);  // it takes the filter a few frames to follow

  // Switched off and on again, the filter starts from a cleared history: the same as a fresh
  // core whose filter was on from the start.
  values[kParamFilter1] = 0;
  Render(
      *core, values, [](int, size_t) { return 0.7f; }, 100);
  values[kParamFilter1] = 1;
  const Output again = Render(*core, values, Levels, 96);
  // After 1700 samples the counter stands at 8; four samples bring a fresh core there.
  auto fresh = std::make_unique<PellowCore>();
  Render(*fresh, Defaults(), Levels, 4);
  const Output reference = Render(*fresh, values, Levels, 96);
  EXPECT_EQ(again.left, reference.left);
}

TEST(PellowCore, NonFiniteInputsGiveLimitedCodesAndNeverStickInAFilter) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  auto values = Defaults();
  values[kParamFilter1] = 1;
  values[kParamFilter1 + 1] = 1;
  const Signal bad = [&](int input, size_t i) {
    if (input < 2) return i < 200 ? nan : 0.0f;  // the thru pair
    if (i >= 200) return 0.25f;
    switch (input) {
      case 2:
        return nan;
      case 3:
        return inf;
      case 4:
        return -inf;
      default:
        return 1e30f;
    }
  };
  auto core = std::make_unique<PellowCore>();
  const Output out = Render(*core, values, bad, 2000);
  for (size_t i = 0; i < out.left.size(); ++i) {
    ASSERT_TRUE(std::isfinite(out.left[i]) && std::isfinite(out.right[i])) << i;
  }
  const decoder::Frames frames = Read(out, values);
  const std::vector<decoder::Update> read = decoder::ReadPellow(decoder::Slot(frames, 0));
  for (const decoder::Update& u : read) {
    // NaN reads as 0 (through its filter too); the unfiltered infinities are at the limits.
    const int early[] = {2048, -1, 0, 4095};
    if (u.sample < 200 && early[u.channel] >= 0) {
      EXPECT_EQ(u.code, early[u.channel]) << u.channel;
    }
    if (u.sample > 1000) {
      // The filtered channels within what the single-precision filter holds at DC.
      EXPECT_NEAR(u.code, decoder::Code(0.25f, 0), u.channel < 2 ? kFilterCodes : 0) << u.channel;
    }
  }
  // The NaN thru reads as silence.
  EXPECT_EQ(decoder::StrayBytes(frames, 0), 0);
}

TEST(PellowCore, ThruIsORedAndShownInTheDisplayCopy) {
  for (const float hardware : {0.0f, 1.0f}) {
    auto values = Defaults();
    values[kParamTargetHardware] = hardware;
    values[kParamTargetChannel] = 1;
    values[kParamInputThru] = 3;  // "5/6": host inputs 4 and 5
    values[kParamInput1 + 2] = 1;
    values[kParamInput1 + 3] = 2;
    const expander::FrameLayout layout = expander::LayoutForTarget(static_cast<int32_t>(hardware));
    const expander::FrameWords other = expander::SlotWords(layout, 3, 0x5A);
    const Signal signal = [&](int input, size_t) {
      if (input == 4) return expander::WordToSample(other.left, expander::kFullScaleCatA);
      if (input == 5) return expander::WordToSample(other.right, expander::kFullScaleCatA);
      return 0.25f;
    };
    auto core = std::make_unique<PellowCore>();
    const decoder::Frames frames = Read(Render(*core, values, signal, 33), values);
    for (const decoder::Bytes& b : frames.bytes) EXPECT_EQ(b[3], 0x5A);
    const auto display = core->DisplayBytes();
    for (size_t k = 0; k < 6; ++k) EXPECT_EQ(display[k], frames.bytes.back()[k]) << k;
  }
}

TEST(PellowCore, TestPatternsReplaceTheFramesAndKeepTheirCounter) {
  auto values = Defaults();
  values[kParamTestSignal] = 1;
  values[kParamTargetChannel] = 3;
  values[kParamSMUXProof] = 1;  // not applied to the pattern
  auto core = std::make_unique<PellowCore>();
  const Signal thru = [](int input, size_t) { return input < 2 ? 0.5f : 0.0f; };
  const decoder::Frames frames = Read(Render(*core, values, thru, 8 * 40, {5, 11, 64}), values);
  const std::vector<decoder::Update> read = decoder::ReadPellow(decoder::Slot(frames, 3));
  ASSERT_EQ(read.size(), 160u);
  for (size_t k = 0; k < read.size(); ++k) {
    EXPECT_EQ(read[k].channel, static_cast<int>(k % 4));
    EXPECT_EQ(read[k].code, static_cast<int>(k / 4));
  }
  for (const decoder::Bytes& b : frames.bytes) EXPECT_EQ(b[0], 0);  // no thru
  // No display copy during a pattern.
  EXPECT_EQ(core->DisplayBytes(), (std::array<uint8_t, 6>{}));
}

}  // namespace
