// The Durnet combiner as the host sees it: its parameters, texts and option names, its inputs
// through the render road, the display copy, and output that does not depend on the host's block
// size, start-up included.
#include "modules/durnet/durnet_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "modules/expander/word_decoder.h"
#include "support/module_host.h"

namespace {

using namespace QvrlMirelockDurnetCombiner;

// The real module in the in-process host, with preferences and user folders of its own.
class DurnetHost : public testsupport::ModuleHostTest {
 protected:
  DurnetHost() : ModuleHostTest("durnetcombiner", 48000, 1024) {}
};

// The host's inputs: the main pair, then the side-chain inputs.
float Level(int input) {
  // Input 0 gives -0.8 and input 7 gives 0.6, in steps of 0.2.
  return -0.8f + 0.2f * static_cast<float>(input);
}

// Even inputs hold their level; odd inputs are sines whose frequency grows with the input index.
std::vector<std::vector<float>> Moving(size_t frames, size_t inputs) {
  std::vector<std::vector<float>> in(inputs, std::vector<float>(frames));
  for (size_t c = 0; c < inputs; ++c) {
    for (size_t i = 0; i < frames; ++i) {
      in[c][i] = c % 2 == 0 ? Level(static_cast<int>(c))
                            : std::sin(0.003f * static_cast<float>((c + 1) * i));
    }
  }
  return in;
}

TEST_F(DurnetHost, ParametersTextsAndOptionNames) {
  const std::vector<host::HostParameter> parameters = host_->Parameters();
  // The host's list has one entry ahead of the module table, so host position i + 1 is table entry
  // i. The option-name checks below index by host position.
  ASSERT_EQ(parameters.size(), kDurnetParameterCount + 1);
  for (uint32_t i = 0; i < kDurnetParameterCount; ++i) {
    EXPECT_EQ(parameters[i + 1].info.name, kDurnetParameterTable[i].name);
  }
  testsupport::ExpectValueTextFlags(Module(), kDurnetParameterCount, {10, 11});
  using Names = std::vector<std::string>;
  EXPECT_EQ(parameters[1].info.valueStrings, (Names{"Kavlan", "Vintor"}));
  EXPECT_EQ(parameters[2].info.valueStrings, (Names{"1", "2", "3", "4", "5", "6"}));
  EXPECT_EQ(parameters[13].info.valueStrings, (Names{"Off", "1/2", "3/4", "5/6", "7/8", "9/10"}));
  for (uint32_t i = 14; i <= 21; ++i) {
    EXPECT_EQ(parameters[i].info.valueStrings,
              (Names{"Off", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}));
  }
  EXPECT_EQ(parameters[31].info.valueStrings, (Names{"Cat A", "Cat B"}));
  // These host positions have no option names.
  for (uint32_t i : {3u, 11u, 12u, 22u, 30u, 32u}) {
    EXPECT_TRUE(parameters[i].info.valueStrings.empty()) << i;
  }
  EXPECT_EQ(parameters[32].info.defaultValue, 1.0);  // Adaptive Mode on
  EXPECT_EQ(Text("OSC Port Offset", 0), "Off");
  EXPECT_EQ(Text("Test Signal", 0), "Off");
  EXPECT_EQ(Text("Input Thru", 5), "9/10");
  EXPECT_EQ(Text("Input 8", 10), "10");
  EXPECT_EQ(Module().GetModuleName(), std::string("Mirelock Durnet Combiner"));
  EXPECT_EQ(Module().GetGUIScriptName(), std::string("gui_durnetcombiner.lua"));
}

TEST_F(DurnetHost, EightInputsDecodeToTheirCodes) {
  // The host gives six side-chain fields, so inputs 9 and 10 are never connected here: the last
  // two channels take the main pair instead, and the thru is off.
  ASSERT_EQ(host_->Layout().Inputs(), 8);
  // Options are one-based, so "1" and "2" are host inputs 0 and 1. Channels 6 and 7 take the main
  // pair.
  host_->SetParameter("Input 7", 1);
  host_->SetParameter("Input 8", 2);
  host_->SetParameter("Input Thru", 0);
  host_->SetParameter("Target Hardware", 1);
  host_->SetParameter("Target Channel", 3);
  host_->SetParameter("Interface Category", 1);
  std::vector<std::vector<float>> in;
  for (int c = 0; c < 8; ++c) in.emplace_back(960, Level(c));
  // 960 samples in blocks of 100 give 320 updates. Hardware 1 and category 1 decode as Vintor and
  // Cat B, and target channel 3 is slot 3.
  const std::vector<std::vector<float>> out = host_->Render(in, 960, 100);
  const decoder::Frames frames = decoder::ReadFrames(out[0], out[1], decoder::kCatB, true);
  const std::vector<decoder::Update> read = decoder::ReadDurnet(decoder::Slot(frames, 3));
  ASSERT_EQ(read.size(), 320u);
  std::vector<int> seen(8);
  for (const decoder::Update& u : read) {
    // Channels 0..5 read host inputs 2..7; channels 6 and 7 read inputs 0 and 1.
    const int input = u.channel < 6 ? u.channel + 2 : u.channel - 6;
    EXPECT_EQ(u.code, decoder::Code(Level(input), 0)) << u.channel;
    ++seen[static_cast<size_t>(u.channel)];
  }
  // Every channel, though constant, is sent at least once.
  for (int n : seen) EXPECT_GT(n, 0);
  ModuleDisplayBlock& display = *Module().GetDisplayBlock();
  // Display bytes 40..45 hold the six bytes of the last frame sent.
  for (uint32_t k = 0; k < 6; ++k) EXPECT_EQ(display.LoadU8(40 + k), frames.bytes.back()[k]);
}

TEST_F(DurnetHost, OutputDoesNotDependOnTheBlockSize) {
  // For SMUX Proof off and on, with Filter 2 on, the whole output must be bit for bit the same for
  // every block pattern, the first pattern giving the reference.
  for (const double smux : {0.0, 1.0}) {
    const size_t frames = 6000;
    const std::vector<std::vector<float>> in = Moving(frames, 8);
    std::vector<std::vector<float>> reference;
    for (const std::vector<int32_t>& blocks :
         {std::vector<int32_t>{1024}, {1}, {7}, {64}, {511}, {1, 7, 64, 333}, {5, 1000, 2}}) {
      // A new host for each pattern, so the start-up frames are compared too.
      auto h = NewHost();
      h->SetParameter("SMUX Proof", smux);
      h->SetParameter("Filter 2", 1);
      std::vector<std::vector<float>> outBuffers(2, std::vector<float>(1024));
      std::vector<std::vector<float>> inBuffers(8, std::vector<float>(1024));
      std::vector<std::vector<float>> result(2);
      float* inputs[8];
      float* outputs[2] = {outBuffers[0].data(), outBuffers[1].data()};
      for (size_t c = 0; c < 8; ++c) inputs[c] = inBuffers[c].data();
      size_t at = 0;
      // The block lengths cycle through the pattern, and the last block is cut to what remains. No
      // block exceeds the 1024-sample buffers the inputs are copied into.
      for (size_t n = 0; at < frames; ++n) {
        const auto length = static_cast<int32_t>(
            std::min<size_t>(static_cast<size_t>(blocks[n % blocks.size()]), frames - at));
        for (size_t c = 0; c < 8; ++c) {
          std::copy_n(in[c].begin() + static_cast<std::ptrdiff_t>(at), length, inputs[c]);
        }
        h->RenderBlock(inputs, outputs, length, {});
        for (size_t c = 0; c < 2; ++c) {
          result[c].insert(result[c].end(), outputs[c], outputs[c] + length);
        }
        at += static_cast<size_t>(length);
      }
      if (reference.empty()) {
        reference = result;
      } else {
        EXPECT_EQ(result, reference) << "smux " << smux << " blocks " << blocks[0];
      }
    }
  }
}

}  // namespace
