// The Pellow combiner as the host sees it: its parameters, texts and option names, its inputs
// through the render road (main pair and four side-chain inputs), the display copy and reset.
#include "modules/pellow/pellow_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/expander/word_decoder.h"
#include "support/module_host.h"

namespace {

using namespace QvrlMirelockPellowCombiner;

// The real module in the in-process host, with preferences and user folders of its own.
class PellowHost : public testsupport::ModuleHostTest {
 protected:
  // Loads the "pellowcombiner" module into the test host, which gives it its own preferences and
  // user folders.
  PellowHost() : ModuleHostTest("pellowcombiner", 48000, 256) {}
  // Input k (0..5) carries level[k] at every sample.
  static std::vector<std::vector<float>> Inputs(const std::vector<float>& levels, size_t frames) {
    // One constant-level channel per entry, in input order: the first two feed the main pair and
    // the next four feed the side-chain inputs.
    std::vector<std::vector<float>> in;
    for (float level : levels) in.emplace_back(frames, level);
    return in;
  }
};

TEST_F(PellowHost, ParametersTextsAndOptionNames) {
  const std::vector<host::HostParameter> parameters = host_->Parameters();
  // The host puts Master Bypass at index 0, so table entry i is host parameter i + 1; for example,
  // table index 0 (target hardware) is host index 1.
  ASSERT_EQ(parameters.size(), kPellowParameterCount + 1);
  EXPECT_EQ(parameters[0].info.name, "Master Bypass");
  for (uint32_t i = 0; i < kPellowParameterCount; ++i) {
    EXPECT_EQ(parameters[i + 1].info.name, kPellowParameterTable[i].name);
  }
  testsupport::ExpectValueTextFlags(Module(), kPellowParameterCount, {6, 7});
  using Names = std::vector<std::string>;
  EXPECT_EQ(parameters[1].info.valueStrings, (Names{"Kavlan", "Vintor"}));
  EXPECT_EQ(parameters[2].info.valueStrings, (Names{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(parameters[9].info.valueStrings, (Names{"Off", "1/2", "3/4", "5/6"}));
  for (uint32_t i = 10; i <= 13; ++i) {
    EXPECT_EQ(parameters[i].info.valueStrings, (Names{"Off", "1", "2", "3", "4", "5", "6"}));
  }
  EXPECT_EQ(parameters[19].info.valueStrings, (Names{"Cat A", "Cat B"}));
  // These parameters expose no option names.
  for (uint32_t i : {3u, 7u, 8u, 14u, 18u}) EXPECT_TRUE(parameters[i].info.valueStrings.empty());
  CFArray* list = nullptr;
  // Both argument combinations are rejected with kErrorInvalidParameter, and the output array is
  // left null.
  EXPECT_EQ(Module().GetParameterValueStrings(1, 0, &list), kErrorInvalidParameter);
  EXPECT_EQ(Module().GetParameterValueStrings(0, 2, &list), kErrorInvalidParameter);
  EXPECT_EQ(list, nullptr);

  EXPECT_EQ(Text("OSC Port Offset", 0), "Off");
  EXPECT_EQ(Text("Test Signal", 0), "Off");
  EXPECT_EQ(Text("Test Signal", 2), "2");
  EXPECT_EQ(Text("Input 1", 3), "3");
  EXPECT_EQ(Text("Input Thru", 1), "1/2");
  EXPECT_EQ(Module().GetModuleName(), std::string("Mirelock Pellow Combiner"));
  EXPECT_EQ(Module().GetGUIScriptName(), std::string("gui_pellowcombiner.lua"));
}

TEST_F(PellowHost, SideChainInputsReachTheChannelsAndTheDisplayShowsTheLastFrame) {
  // Encodes the word 0x000300 as a sample, so its middle byte, 0x03, should appear as byte 1 of
  // every frame.
  const float thru = expander::WordToSample(0x000300, expander::kFullScaleCatA);
  const std::vector<std::vector<float>> out =
      host_->Render(Inputs({thru, thru, 0.1f, -0.2f, 0.3f, -0.4f}, 800), 800, 256);
  const decoder::Frames frames = decoder::ReadFrames(out[0], out[1], decoder::kCatA, false);
  const std::vector<decoder::Update> read = decoder::ReadPellow(decoder::Slot(frames, 0));
  // 800 samples yield 400 updates, one for every two samples, cycling through the four side-chain
  // channels.
  ASSERT_EQ(read.size(), 400u);
  const float levels[] = {0.1f, -0.2f, 0.3f, -0.4f};
  for (const decoder::Update& u : read) EXPECT_EQ(u.code, decoder::Code(levels[u.channel], 0));
  for (const decoder::Bytes& b : frames.bytes) EXPECT_EQ(b[1], 0x03);  // the thru's byte

  ModuleDisplayBlock& display = *Module().GetDisplayBlock();
  for (uint32_t k = 0; k < 6; ++k) {
    // The display block holds the six bytes of the last frame at offsets 40 to 45.
    EXPECT_EQ(display.LoadU8(40 + k), frames.bytes.back()[k]) << k;
  }

  // An unconnected side-chain input reads silence: code 2048.
  host_->SetSideChainConnected(1, false);
  const std::vector<std::vector<float>> open =
      host_->Render(Inputs({0, 0, 0.1f, -0.2f, 0.3f, -0.4f}, 80), 80, 80);
  const std::vector<decoder::Update> second = decoder::ReadPellow(
      decoder::Slot(decoder::ReadFrames(open[0], open[1], decoder::kCatA, false), 0));
  for (const decoder::Update& u : second) {
    EXPECT_EQ(u.code, u.channel == 1 ? 2048 : decoder::Code(levels[u.channel], 0));
  }
}

TEST_F(PellowHost, ResetStartsTheFramesOver) {
  host_->SetParameter("Filter 2", 1);
  host_->SetParameter("SMUX Proof", 1);
  const auto in = Inputs({0, 0, 0.1f, -0.2f, 0.3f, -0.4f}, 333);
  // Filter 2 and SMUX Proof add state to the output. Reset must clear that state and restart the
  // frame counter, so an identical render in blocks of 111 gives byte-for-byte the same output.
  const std::vector<std::vector<float>> first = host_->Render(in, 333, 111);
  ASSERT_EQ(Module().Reset(), 0);
  const std::vector<std::vector<float>> again = host_->Render(in, 333, 111);
  EXPECT_EQ(first, again);
}

}  // namespace
