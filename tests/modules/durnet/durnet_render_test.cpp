// The Durnet combiner rendered by mirelock-host from a WAV file of inputs, its output file read
// back by the test decoder: eight codes in the chosen slot with the filters off and on, Adaptive
// Mode, independence from the host's block size, and thru between the two combiners.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "host/wav_file.h"
#include "modules/expander/word_decoder.h"
#include "support/module_render_cli.h"
#include "support/temp_folder.h"

namespace {

constexpr int kRate = 48000;
constexpr size_t kFrames = 24000;

// How far a settled filtered code may lie from the input's. The fifth-order filter runs in
// single precision in direct form: its rounded coefficients leave a DC gain a few tenths of a
// percent from 1, and rounding makes the output wander by several codes more.
constexpr int kFilterCodes = 24;

// --set takes an option's name before a number: "Target Channel=3" is byte slot 2.

// Host input c (0..7) of the file: a level that steps every 4000 samples, except inputs 2 and 6,
// which hold still.
float Input(int c, size_t i) {
  if (c == 2 || c == 6) return -0.6f + 0.17f * static_cast<float>(c);
  const int step = static_cast<int>(i / 4000);
  return std::sin(0.9f * static_cast<float>(step + 1) + static_cast<float>(c)) * 0.97f;
}

// The host input of channel k with "Input 7" = 1 and "Input 8" = 2: the host offers six
// side-chain inputs, so the last two channels take the main pair.
int InputOf(int channel) {
  return channel < 6 ? channel + 2 : channel - 6;
}

const std::vector<std::string> kEightInputs = {"Input 7=1", "Input 8=2", "Input Thru=Off"};

std::vector<std::vector<float>> Inputs() {
  std::vector<std::vector<float>> in(8, std::vector<float>(kFrames));
  for (int c = 0; c < 8; ++c) {
    for (size_t i = 0; i < kFrames; ++i) in[static_cast<size_t>(c)][i] = Input(c, i);
  }
  return in;
}

std::vector<std::vector<float>> Render(testsupport::TempFolder& folder, const std::string& module,
                                       const std::vector<std::vector<float>>& in,
                                       const std::vector<std::string>& sets, int block = 512) {
  const std::string inPath = folder.File(module + "_in.wav");
  hostcli::WriteChannels(inPath, kRate, in);
  return hostcli::RenderModule(module, static_cast<double>(kFrames) / kRate, inPath,
                               folder.File(module + "_out.wav"), sets, block);
}

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(DurnetRender, EightInputsDecodeToTheirCodesInTheChosenSlot) {
  struct Case {
    const char* adaptive;
    const char* hardware;
    int slot;
    const char* category;
  };
  const Case cases[] = {{"0", "Kavlan", 1, "Cat A"},
                        {"1", "Kavlan", 4, "Cat B"},
                        {"1", "Vintor", 5, "Cat A"},
                        {"0", "Vintor", 0, "Cat B"}};
  for (const Case& c : cases) {
    testsupport::TempFolder folder;
    const auto out = Render(folder, "durnetcombiner", Inputs(),
                            With(kEightInputs, {std::string("Adaptive Mode=") + c.adaptive,
                                                std::string("Target Hardware=") + c.hardware,
                                                "Target Channel=" + std::to_string(c.slot + 1),
                                                std::string("Interface Category=") + c.category}));
    ASSERT_EQ(out.size(), 2u);
    const decoder::Frames frames = decoder::ReadFrames(
        out[0], out[1], std::string(c.category) == "Cat A" ? decoder::kCatA : decoder::kCatB,
        std::string(c.hardware) == "Vintor");
    int malformed = 0;
    const std::vector<decoder::Update> read =
        decoder::ReadDurnet(decoder::Slot(frames, c.slot), &malformed);
    EXPECT_EQ(malformed, 0);
    ASSERT_EQ(read.size(), kFrames / 3);
    std::map<int, int> perChannel;
    for (const decoder::Update& u : read) {
      ASSERT_EQ(u.code, decoder::Code(Input(InputOf(u.channel), u.sample - 2), 0))
          << "adaptive " << c.adaptive << " sample " << u.sample << " channel " << u.channel;
      perChannel[u.channel]++;
    }
    ASSERT_EQ(perChannel.size(), 8u);
    if (std::string(c.adaptive) == "1") {
      // The channels that hold still are sent after the start and hardly again.
      EXPECT_LE(perChannel[0], 3);  // host input 2
      EXPECT_LE(perChannel[4], 3);  // host input 6
    } else {
      for (const auto& [channel, n] : perChannel) EXPECT_EQ(n, 1000) << channel;
    }
    EXPECT_EQ(decoder::StrayBytes(frames, c.slot), 0) << "slot " << c.slot;
  }
}

TEST(DurnetRender, FilteredChannelsSettleOnTheirCodes) {
  testsupport::TempFolder folder;
  std::vector<std::string> sets = With(kEightInputs, {"Adaptive Mode=0"});
  for (int k = 1; k <= 8; ++k) sets.push_back("Filter " + std::to_string(k) + "=1");
  const auto out = Render(folder, "durnetcombiner", Inputs(), sets);
  ASSERT_EQ(out.size(), 2u);
  const std::vector<decoder::Update> read = decoder::ReadDurnet(
      decoder::Slot(decoder::ReadFrames(out[0], out[1], decoder::kCatA, false), 0));
  ASSERT_EQ(read.size(), kFrames / 3);
  for (const decoder::Update& u : read) {
    if (u.sample % 4000 >= 400 && u.sample >= 4000) {
      ASSERT_NEAR(u.code, decoder::Code(Input(InputOf(u.channel), u.sample), 0), kFilterCodes)
          << "sample " << u.sample;
    }
  }
}

TEST(DurnetRender, OutputDoesNotDependOnTheBlockSize) {
  // Without Adaptive Mode the bytes are the same from the first sample on.
  std::string reference;
  for (const int block : {4096, 1, 37, 512}) {
    testsupport::TempFolder folder;
    Render(folder, "durnetcombiner", Inputs(),
           With(kEightInputs, {"Adaptive Mode=0", "SMUX Proof=1", "Filter 3=1"}), block);
    const std::string bytes = hostcli::ReadFile(folder.File("durnetcombiner_out.wav"));
    ASSERT_FALSE(bytes.empty());
    if (reference.empty()) {
      reference = bytes;
    } else {
      EXPECT_EQ(bytes, reference) << "block " << block;
    }
  }
  // With it, the first two blocks resend every channel, wherever they end; what the expander
  // holds is the same.
  std::map<int, int> last;
  for (const int block : {4096, 37, 1}) {
    testsupport::TempFolder folder;
    const auto out = Render(folder, "durnetcombiner", Inputs(), kEightInputs, block);
    ASSERT_EQ(out.size(), 2u);
    std::map<int, int> held;
    for (const decoder::Update& u : decoder::ReadDurnet(
             decoder::Slot(decoder::ReadFrames(out[0], out[1], decoder::kCatA, false), 0))) {
      ASSERT_EQ(u.code, decoder::Code(Input(InputOf(u.channel), u.sample - 2), 0));
      held[u.channel] = u.code;
    }
    if (last.empty()) {
      last = held;
    } else {
      EXPECT_EQ(held, last) << "block " << block;
    }
  }
}

// One combiner's output passed into the other's "Input Thru": both sets of codes come out of
// the second one, each in its own slot.
TEST(DurnetRender, InputThruMergesTheOtherCombinersFrames) {
  testsupport::TempFolder folder;
  // The Pellow first, in byte 1 of a Vintor frame, from host inputs 3..6 of the file.
  std::vector<std::vector<float>> pellowIn = Inputs();
  pellowIn.resize(6);
  const auto pellow = Render(folder, "pellowcombiner", pellowIn,
                             {"Target Hardware=Vintor", "Target Channel=1", "Input Thru=Off"});
  ASSERT_EQ(pellow.size(), 2u);
  // The Durnet in byte 5, with the Pellow's words on its main pair ("Input Thru" "1/2").
  std::vector<std::vector<float>> durnetIn = Inputs();
  durnetIn[0] = pellow[0];
  durnetIn[1] = pellow[1];
  const auto merged = Render(folder, "durnetcombiner", durnetIn,
                             {"Target Hardware=Vintor", "Target Channel=5", "Input Thru=1/2",
                              "Adaptive Mode=0", "Input 7=Off", "Input 8=Off"});
  ASSERT_EQ(merged.size(), 2u);
  const decoder::Frames frames = decoder::ReadFrames(merged[0], merged[1], decoder::kCatA, true);
  const std::vector<decoder::Update> p = decoder::ReadPellow(decoder::Slot(frames, 0));
  ASSERT_EQ(p.size(), kFrames / 2);
  for (const decoder::Update& u : p) {
    ASSERT_EQ(u.code, decoder::Code(Input(u.channel + 2, u.sample - 1), 0)) << u.sample;
  }
  const std::vector<decoder::Update> d = decoder::ReadDurnet(decoder::Slot(frames, 4));
  ASSERT_EQ(d.size(), kFrames / 3);
  for (const decoder::Update& u : d) {
    const int expected =
        u.channel < 6 ? decoder::Code(Input(u.channel + 2, u.sample - 2), 0) : 2048;
    ASSERT_EQ(u.code, expected) << u.sample;
  }
  for (const decoder::Bytes& b : frames.bytes) {
    ASSERT_EQ(b[1], 0);
    ASSERT_EQ(b[2], 0);
    ASSERT_EQ(b[3], 0);
    ASSERT_EQ(b[5], 0);
  }

  // And the other way round: the Durnet's words through the Pellow's thru, on a Kavlan frame.
  std::vector<std::vector<float>> firstIn = Inputs();
  const auto durnet = Render(folder, "durnetcombiner", firstIn,
                             {"Target Channel=5", "Input Thru=Off", "Adaptive Mode=0"});
  ASSERT_EQ(durnet.size(), 2u);
  std::vector<std::vector<float>> secondIn = Inputs();
  secondIn.resize(6);
  secondIn[0] = durnet[0];
  secondIn[1] = durnet[1];
  const auto back = Render(folder, "pellowcombiner", secondIn, {"Target Channel=3"});
  ASSERT_EQ(back.size(), 2u);
  const decoder::Frames kavlan = decoder::ReadFrames(back[0], back[1], decoder::kCatA, false);
  EXPECT_EQ(decoder::ReadPellow(decoder::Slot(kavlan, 2)).size(), kFrames / 2);
  EXPECT_EQ(decoder::ReadDurnet(decoder::Slot(kavlan, 4)).size(), kFrames / 3);
}

}  // namespace
