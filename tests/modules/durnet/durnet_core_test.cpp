// The Durnet combiner's core, read back through the test decoder: eight channels in the target
// slot, Adaptive Mode and its start-up frames, SMUX Proof, thru and the test patterns.
#include "modules/durnet/durnet_core.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "modules/durnet/durnet_parameters.h"
#include "modules/expander/combiner_render.h"
#include "modules/expander/word_decoder.h"

namespace {

using namespace QvrlMirelockDurnetCombiner;

using combinertest::Output;
using combinertest::Signal;
using Values = std::array<float, kDurnetParameterCount>;

Values Defaults() {
  return combinertest::Defaults(kDurnetParameterTable);
}

// Renders `frames` samples of the ten inputs, from sample `start` of the signal, in slices of the
// given lengths (repeated).
Output Render(DurnetCore& core, const Values& values, const Signal& signal, size_t frames,
              std::vector<uint32_t> slices = {64}, size_t start = 0) {
  // The same value array yields both the settings and the slice values that combinertest::Render
  // hands to the core.
  return combinertest::Render(core, DurnetSettingsFromValues(values),
                              DurnetSliceValuesFromValues(values), signal, frames, slices, start);
}

decoder::Frames Read(const Output& out, const Values& values) {
  // Decodes with the category and hardware taken from the values, so it follows whatever the test
  // set.
  return combinertest::Read(out, values[kParamInterfaceCategory], values[kParamTargetHardware]);
}

// Eight levels on the side-chain inputs (host inputs 2..9).
float Level(int channel) {
  // Channel 0 gives -0.9 and channel 7 gives 0.85, each 0.25 apart, so every channel carries a
  // distinct value.
  return -0.9f + 0.25f * static_cast<float>(channel);
}
float Levels(int input, size_t) {
  // Host inputs 0 and 1, the main pair, stay silent; channel k reads input k + 2.
  return input >= 2 ? Level(input - 2) : 0.0f;
}

// One update completes every third sample, the first at sample 2. So 240 samples give 80 updates,
// and the channels cycle 0..7 without gaps.
TEST(DurnetCore, WithoutAdaptiveModeEveryChannelInTurn) {
  auto values = Defaults();
  values[kParamAdaptiveMode] = 0;
  auto core = std::make_unique<DurnetCore>();
  const decoder::Frames frames = Read(Render(*core, values, Levels, 24 * 10), values);
  const std::vector<decoder::Update> read = decoder::ReadDurnet(decoder::Slot(frames, 0));
  ASSERT_EQ(read.size(), 80u);
  for (size_t k = 0; k < read.size(); ++k) {
    EXPECT_EQ(read[k].channel, static_cast<int>(k % 8));
    EXPECT_EQ(read[k].code, decoder::Code(Level(static_cast<int>(k % 8)), 0)) << k;
    EXPECT_EQ(read[k].sample, 3 * k + 2);
  }
}

// Channel 6 is the seventh of the rotation, so its frame fills samples 18 to 20. Target channel 4
// puts it in byte 4 of each frame, and the large offset drives its code to the top of the range.
TEST(DurnetCore, Code4095OnChannel6) {
  auto values = Defaults();
  values[kParamAdaptiveMode] = 0;
  values[kParamTargetHardware] = 1;
  values[kParamTargetChannel] = 4;
  values[kParamOffset1 + 6] = 5.34f;
  auto core = std::make_unique<DurnetCore>();
  const decoder::Frames frames = Read(Render(*core, values, Levels, 24), values);
  EXPECT_EQ(frames.bytes[18][4], 0x9F);
  EXPECT_EQ(frames.bytes[19][4], 0x1F);
  EXPECT_EQ(frames.bytes[20][4], 0x4B);
}

// Host input 7 feeds channel 5, so only that channel's code changes.
TEST(DurnetCore, AdaptiveModeSendsEveryChannelAfterAResetThenOnlyWhatMoves) {
  // Only channel 5 moves; the others are constant.
  const Signal signal = [](int input, size_t i) {
    if (input == 7) return std::sin(0.01f * static_cast<float>(i));
    return Levels(input, i);
  };
  auto core = std::make_unique<DurnetCore>();
  const auto values = Defaults();
  const decoder::Frames frames = Read(Render(*core, values, signal, 2400), values);
  const std::vector<decoder::Update> read = decoder::ReadDurnet(decoder::Slot(frames, 0));
  // Adaptive Mode chooses which channel a frame carries, not how often frames come: 2400 / 3 = 800
  // updates, as without it.
  ASSERT_EQ(read.size(), 800u);
  for (size_t k = 0; k < 8; ++k) {
    EXPECT_EQ(read[k].channel, static_cast<int>(k));
    if (k != 5) {
      EXPECT_EQ(read[k].code, decoder::Code(Level(static_cast<int>(k)), 0));
    }
  }
  size_t five = 0;
  for (size_t k = 8; k < read.size(); ++k) {
    const decoder::Update& u = read[k];
    if (u.channel == 5) {
      ++five;
      // The code is of the input two samples before the update's last sample, at the frame's first
      // sample.
      EXPECT_EQ(u.code, decoder::Code(std::sin(0.01f * static_cast<float>(u.sample - 2)), 0));
    } else {
      EXPECT_EQ(u.code, decoder::Code(Level(u.channel), 0));
    }
  }
  // The margin allows for the constant channels of the second start-up round of eight, which are
  // also sent.
  EXPECT_GT(five, (read.size() - 8) * 9 / 10);

  // A second reset starts over with every channel.
  core->Reset();
  const std::vector<decoder::Update> again =
      decoder::ReadDurnet(decoder::Slot(Read(Render(*core, values, signal, 48), values), 0));
  ASSERT_EQ(again.size(), 16u);
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(again[k].channel, static_cast<int>(k));
}

TEST(DurnetCore, TheFirstTwoRoundsOfFramesTreatEveryChannelAsChanged) {
  // Constant inputs: the first sixteen channel frames send every channel twice in turn, however
  // the samples are sliced; after them the stream repeats one channel.
  const auto values = Defaults();
  // One-sample slices, uneven 30/500 slices and one slice longer than the whole render: 192
  // samples give 64 updates in each case.
  for (const std::vector<uint32_t>& slices :
       std::vector<std::vector<uint32_t>>{{1}, {30, 500}, {4096}}) {
    auto core = std::make_unique<DurnetCore>();
    const decoder::Frames frames = Read(Render(*core, values, Levels, 24 * 8, slices), values);
    const std::vector<decoder::Update> read = decoder::ReadDurnet(decoder::Slot(frames, 0));
    ASSERT_EQ(read.size(), 64u);
    for (size_t k = 0; k < read.size(); ++k) {
      EXPECT_EQ(read[k].code, decoder::Code(Level(read[k].channel), 0));
      if (k < 16) {
        EXPECT_EQ(read[k].channel, static_cast<int>(k % 8)) << slices[0];
      } else {
        EXPECT_EQ(read[k].channel, read[16].channel) << slices[0] << " " << k;
      }
    }
  }
}

TEST(DurnetCore, OutputDoesNotDependOnTheSlicing) {
  const Signal moving = [](int input, size_t i) {
    // Inputs 0, 3, 6 and 9 hold at 0.3; the rest are sines whose frequency grows with the input
    // number.
    if (input % 3 == 0) return 0.3f;
    return std::sin(0.002f * static_cast<float>((input + 1) * static_cast<int>(i)));
  };
  for (const float adaptive : {0.0f, 1.0f}) {
    for (const float smux : {0.0f, 1.0f}) {
      auto values = Defaults();
      values[kParamAdaptiveMode] = adaptive;
      values[kParamSMUXProof] = smux;
      values[kParamFilter1 + 2] = 1;
      values[kParamInputThru] = 0;
      auto a = std::make_unique<DurnetCore>();
      // Each reference is one slice of 4096 followed by one of 904, compared bit for bit with
      // every other slicing, for all four combinations of Adaptive Mode and SMUX Proof.
      const Output one = Render(*a, values, moving, 5000, {4096});
      for (const std::vector<uint32_t>& slices :
           std::vector<std::vector<uint32_t>>{{1}, {7}, {64}, {511}, {1, 3, 64, 17, 2, 250}}) {
        auto b = std::make_unique<DurnetCore>();
        const Output many = Render(*b, values, moving, 5000, slices);
        ASSERT_EQ(one.left, many.left) << adaptive << smux << " " << slices[0];
        ASSERT_EQ(one.right, many.right);
      }
    }
  }
}

TEST(DurnetCore, SmuxProofFramesReadOnEitherLink) {
  for (const float adaptive : {0.0f, 1.0f}) {
    auto values = Defaults();
    values[kParamSMUXProof] = 1;
    values[kParamAdaptiveMode] = adaptive;
    const Signal signal = [](int input, size_t i) {
      if (input == 4 || input == 8) return std::sin(0.003f * static_cast<float>(i * input));
      return Levels(input, i);
    };
    auto core = std::make_unique<DurnetCore>();
    // Odd slice lengths make the frame edges fall at different places within slices.
    const decoder::Frames frames = Read(Render(*core, values, signal, 4800, {5, 64, 9}), values);
    const std::vector<uint8_t> slot = decoder::Slot(frames, 0);
    for (size_t phase = 0; phase < 2; ++phase) {
      int malformed = 0;
      const std::vector<decoder::Update> read =
          decoder::ReadDurnet(decoder::EverySecond(slot, phase), &malformed);
      EXPECT_EQ(malformed, 0);
      ASSERT_EQ(read.size(), 800u);
      for (const decoder::Update& u : read) {
        // Latched at the frame's first sample: 4 or 5 samples before the link's last byte.
        const size_t last = 2 * u.sample + phase;
        const int input = u.channel + 2;
        const bool match = u.code == decoder::Code(signal(input, last - 4), 0) ||
                           u.code == decoder::Code(signal(input, last - 5), 0);
        EXPECT_TRUE(match) << "adaptive " << adaptive << " phase " << phase << " sample " << last;
      }
    }
  }
}

TEST(DurnetCore, ThruFromTheLastPairIsORedIn) {
  auto values = Defaults();
  // Host inputs 8 and 9 carry another combiner's frame, and Input 7 and Input 8 are set to Off.
  values[kParamInputThru] = 5;  // "9/10": host inputs 8 and 9
  values[kParamTargetChannel] = 2;
  values[kParamInput1 + 6] = 0;
  values[kParamInput1 + 7] = 0;
  // A Kavlan frame with the byte 0xE7 in slot 0, turned into samples at Cat A full scale.
  const expander::FrameWords other = expander::SlotWords(expander::FrameLayout::kKavlan, 0, 0xE7);
  const Signal signal = [&](int input, size_t i) {
    if (input == 8) return expander::WordToSample(other.left, expander::kFullScaleCatA);
    if (input == 9) return expander::WordToSample(other.right, expander::kFullScaleCatA);
    return Levels(input, i);
  };
  auto core = std::make_unique<DurnetCore>();
  const decoder::Frames frames = Read(Render(*core, values, signal, 96), values);
  // The byte from the thru appears in every output frame while the core writes its own channels
  // into slot 2.
  for (const decoder::Bytes& b : frames.bytes) EXPECT_EQ(b[0], 0xE7);
  const std::vector<decoder::Update> read = decoder::ReadDurnet(decoder::Slot(frames, 2));
  ASSERT_EQ(read.size(), 32u);
  for (const decoder::Update& u : read) {
    // The channels whose input is Off read 2048; the others read their levels.
    EXPECT_EQ(u.code, u.channel >= 6 ? 2048 : decoder::Code(Level(u.channel), 0));
  }
  // DisplayBytes holds the last frame as sent, the byte from the thru included.
  const auto display = core->DisplayBytes();
  EXPECT_EQ(display[0], 0xE7);
  EXPECT_EQ(display[2], frames.bytes.back()[2]);
}

TEST(DurnetCore, TestPatternsReplaceTheFrames) {
  auto values = Defaults();
  values[kParamTestSignal] = 2;
  values[kParamTargetHardware] = 1;
  values[kParamTargetChannel] = 5;
  auto core = std::make_unique<DurnetCore>();
  // 24 * 64 = 1536 samples give 512 updates in slot 5.
  const decoder::Frames frames = Read(Render(*core, values, Levels, 24 * 64, {7, 100}), values);
  const std::vector<decoder::Update> read = decoder::ReadDurnet(decoder::Slot(frames, 5));
  ASSERT_EQ(read.size(), 8u * 64u);
  for (size_t k = 0; k < read.size(); ++k) {
    EXPECT_EQ(read[k].channel, static_cast<int>(k % 8));
    // Update k carries code 2k with its low four bits cleared: k = 9 gives 18 & ~15 = 16.
    EXPECT_EQ(read[k].code, static_cast<int>(2 * k) & ~15) << k;
  }
  // Under a test pattern the display bytes are all zero.
  EXPECT_EQ(core->DisplayBytes(), (std::array<uint8_t, 6>{}));
}

}  // namespace
