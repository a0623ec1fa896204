// The Pellow combiner rendered by mirelock-host from a WAV file of inputs, its output file read
// back by the test decoder: codes in the chosen slot with the filters off and on, SMUX Proof, and
// output that does not depend on the host's block size.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "host/wav_file.h"
#include "modules/expander/word_decoder.h"
#include "support/module_render_cli.h"
#include "support/temp_folder.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kFrames = 24000;  // half a second

// How far a settled filtered code may lie from the input's. The fifth-order filter runs in
// single precision in direct form: its rounded coefficients leave a DC gain a few tenths of a
// percent from 1, and rounding makes the output wander by several codes more.
constexpr int kFilterCodes = 24;

// --set takes an option's name before a number: "Target Channel=3" is byte slot 2.

// Input k of the four channels (host inputs 3..6): a level that steps every 3000 samples.
float ChannelInput(int k, size_t i) {
  const int step = static_cast<int>(i / 3000);
  return std::sin(1.7f * static_cast<float>(step + 1) + static_cast<float>(k)) * 0.95f;
}

// The six host inputs: the main pair silent, then the four channels.
std::vector<std::vector<float>> Inputs() {
  std::vector<std::vector<float>> in(6, std::vector<float>(kFrames));
  for (size_t i = 0; i < kFrames; ++i) {
    for (int k = 0; k < 4; ++k) in[static_cast<size_t>(2 + k)][i] = ChannelInput(k, i);
  }
  return in;
}

struct Rendered {
  std::vector<float> left;
  std::vector<float> right;
};

Rendered RenderPellow(testsupport::TempFolder& folder, const std::vector<std::string>& sets,
                      int block = 512) {
  const std::string in = folder.File("in.wav");
  hostcli::WriteChannels(in, kRate, Inputs());
  const std::vector<std::vector<float>> channels =
      hostcli::RenderModule("pellowcombiner", static_cast<double>(kFrames) / kRate, in,
                            folder.File("out.wav"), sets, block);
  if (channels.empty()) return {};
  return {channels.at(0), channels.at(1)};
}

TEST(PellowRender, FourInputsDecodeToTheirCodesInTheChosenSlot) {
  struct Case {
    const char* hardware;
    int slot;  // 0-based
    const char* category;
  };
  const Case cases[] = {{"Kavlan", 0, "Cat A"},
                        {"Kavlan", 4, "Cat B"},
                        {"Vintor", 5, "Cat A"},
                        {"Vintor", 2, "Cat B"}};
  for (const Case& c : cases) {
    testsupport::TempFolder folder;
    const Rendered out = RenderPellow(folder, {std::string("Target Hardware=") + c.hardware,
                                               "Target Channel=" + std::to_string(c.slot + 1),
                                               std::string("Interface Category=") + c.category});
    ASSERT_EQ(out.left.size(), kFrames);
    const bool vintor = std::string(c.hardware) == "Vintor";
    const decoder::Frames frames = decoder::ReadFrames(
        out.left, out.right, std::string(c.category) == "Cat A" ? decoder::kCatA : decoder::kCatB,
        vintor);
    const std::vector<decoder::Update> read = decoder::ReadPellow(decoder::Slot(frames, c.slot));
    ASSERT_EQ(read.size(), kFrames / 2) << c.hardware << " " << c.slot;
    for (const decoder::Update& u : read) {
      // Latched at the first byte, the sample before the second.
      ASSERT_EQ(u.code, decoder::Code(ChannelInput(u.channel, u.sample - 1), 0))
          << c.hardware << " slot " << c.slot << " sample " << u.sample;
    }
    EXPECT_EQ(decoder::StrayBytes(frames, c.slot), 0) << "slot " << c.slot;
  }
}

TEST(PellowRender, FilteredChannelsSettleOnTheirCodes) {
  testsupport::TempFolder folder;
  const Rendered out =
      RenderPellow(folder, {"Filter 1=1", "Filter 2=1", "Filter 3=1", "Filter 4=1"});
  const decoder::Frames frames = decoder::ReadFrames(out.left, out.right, decoder::kCatA, false);
  const std::vector<decoder::Update> read = decoder::ReadPellow(decoder::Slot(frames, 0));
  ASSERT_EQ(read.size(), kFrames / 2);
  int following = 0;
  for (const decoder::Update& u : read) {
    const size_t sinceStep = u.sample % 3000;
    const int target = decoder::Code(ChannelInput(u.channel, u.sample), 0);
    if (sinceStep >= 400 && u.sample >= 3000) {
      ASSERT_NEAR(u.code, target, kFilterCodes) << "sample " << u.sample;
    } else if (sinceStep >= 2 && sinceStep < 16 && u.sample >= 3000 &&
               std::abs(u.code - target) > 100) {
      ++following;  // latched after the step, still on its way from the previous level
    }
  }
  EXPECT_GT(following, 8);
}

TEST(PellowRender, SmuxProofReadsOnEitherLink) {
  testsupport::TempFolder folder;
  const Rendered out = RenderPellow(folder, {"SMUX Proof=1", "Target Channel=2"}, 100);
  const decoder::Frames frames = decoder::ReadFrames(out.left, out.right, decoder::kCatA, false);
  const std::vector<uint8_t> slot = decoder::Slot(frames, 1);
  for (size_t phase = 0; phase < 2; ++phase) {
    const std::vector<decoder::Update> read =
        decoder::ReadPellow(decoder::EverySecond(slot, phase));
    ASSERT_EQ(read.size(), kFrames / 4);
    for (const decoder::Update& u : read) {
      const size_t last = 2 * u.sample + phase;
      const int a = decoder::Code(ChannelInput(u.channel, last - 2), 0);
      const int b = decoder::Code(ChannelInput(u.channel, last - 3), 0);
      ASSERT_TRUE(u.code == a || u.code == b) << "phase " << phase << " sample " << last;
    }
  }
}

TEST(PellowRender, OutputDoesNotDependOnTheBlockSize) {
  for (const char* smux : {"SMUX Proof=0", "SMUX Proof=1"}) {
    std::string reference;
    for (const int block : {4096, 1, 37, 512}) {
      testsupport::TempFolder folder;
      RenderPellow(folder, {smux, "Filter 2=1", "Offset 3=1.5"}, block);
      const std::string bytes = hostcli::ReadFile(folder.File("out.wav"));
      ASSERT_FALSE(bytes.empty());
      if (reference.empty()) {
        reference = bytes;
      } else {
        EXPECT_EQ(bytes, reference) << smux << " block " << block;
      }
    }
  }
}

}  // namespace
