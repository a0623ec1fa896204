// The controllers' per-sample frame: CV bytes, gate inputs, thru and the test patterns, read back
// from the samples by the test decoder.
#include "modules/expander/controller_frame.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "modules/expander/word_decoder.h"

namespace {

using expander::ControllerSlice;
using expander::FrameLayout;

// Encodes the slice into two channel buffers and reads them back at once. The decoder gets
// category A only when the slice's full scale is kFullScaleCatA; any other value is read as
// category B. Vintor framing is chosen from the slice's layout.
decoder::Frames Render(const ControllerSlice& slice, uint32_t frames) {
  std::vector<float> left(frames);
  std::vector<float> right(frames);
  expander::EncodeControllerFrames(slice, left.data(), right.data(), frames);
  const double scale =
      slice.fullScale == expander::kFullScaleCatA ? decoder::kCatA : decoder::kCatB;
  return decoder::ReadFrames(left, right, scale, slice.layout == FrameLayout::kVintor);
}

// The expected bytes match trunc(base + 255·x + 0.5) for the unipolar input on base 10 and
// trunc(base + 127·x + 128.5) for the bipolar one on base 30, clamped to 0..255, with NaN read as
// 0. For example, 0.5 gives 10 + 127.5 + 0.5 = 138, and a bipolar −1 gives 30 − 127 + 128.5 =
// 31.5, which truncates to 31.
TEST(ControllerFrame, CvInputsReplaceTheirBytes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> unipolar = {0.0f, 1.0f, 0.5f, -0.5f, 2.0f, nan, 1e30f};
  const std::vector<float> bipolar = {0.0f, 1.0f, -1.0f, 0.5f, -2.0f, nan, -1e30f};
  ControllerSlice slice;
  slice.baseBytes = {10, 20, 30, 40, 50, 0};
  // Input 1 is left unset, so byte 1 must keep its base value of 20 in every sample.
  slice.cvInputCount = 3;  // input 2 ("Off") sits below the highest enabled one
  slice.cvInputs[0] = expander::UnipolarCvInput(unipolar.data());
  slice.cvInputs[2] = expander::BipolarCvInput(bipolar.data());
  // The same expected bytes hold for both full scales, because the category only changes how words
  // become samples, not which bytes are encoded.
  for (const float scale : {expander::kFullScaleCatA, expander::kFullScaleCatB}) {
    slice.fullScale = scale;
    const decoder::Frames frames = Render(slice, 7);
    const uint8_t byte0[] = {10, 255, 138, 0, 255, 10, 255};
    const uint8_t byte2[] = {158, 255, 31, 222, 0, 158, 0};
    for (size_t i = 0; i < 7; ++i) {
      EXPECT_EQ(frames.bytes[i][0], byte0[i]) << i;
      EXPECT_EQ(frames.bytes[i][1], 20) << i;
      EXPECT_EQ(frames.bytes[i][2], byte2[i]) << i;
      EXPECT_EQ(frames.bytes[i][3], 40) << i;
      EXPECT_EQ(frames.bytes[i][4], 50) << i;
    }
  }
  // The fourth argument is 0 in all three calls, so only the gain and offset shape these results.
  EXPECT_EQ(expander::CvInputByte(-1.0f, 127.0f, 128.5f, 0), 1);  // trunc(1.5)
  // 127 + 128.5 = 255.5 still yields 255, so the top of the bipolar range does not spill past a
  // byte.
  EXPECT_EQ(expander::CvInputByte(1.0f, 127.0f, 128.5f, 0), 255);
  // −0.001·255 + 0.5 ≈ 0.245 truncates to 0 rather than wrapping to a large byte.
  EXPECT_EQ(expander::CvInputByte(-0.001f, 255.0f, 0.5f, 0), 0);
}

// Input a = {0, 0.1, −1, 1} gives gate 39 high only at samples 1 and 3, so exactly zero counts as
// low. Input b shows NaN counting as low too. Input 5 is set but off, so its signal must never
// appear.
TEST(ControllerFrame, GateInputsSetTheirBitsWhileAboveZero) {
  const std::vector<float> a = {0.0f, 0.1f, -1.0f, 1.0f};
  const std::vector<float> b = {1.0f, 1.0f, 0.0f, std::numeric_limits<float>::quiet_NaN()};
  for (const FrameLayout layout : {FrameLayout::kKavlan, FrameLayout::kVintor}) {
    ControllerSlice slice;
    slice.layout = layout;
    slice.gateInputs[0] = a.data();
    slice.gateSettings[0] = 40;  // "Gates 5/8": gate bit 39
    slice.gateInputs[3] = b.data();
    slice.gateSettings[3] = 1;  // "Gates 1/1": gate bit 0
    slice.gateInputs[5] = a.data();
    slice.gateSettings[5] = 0;  // off
    const decoder::Frames frames = Render(slice, 4);
    const bool high39[] = {false, true, false, true};
    const bool high0[] = {true, true, false, false};
    for (size_t i = 0; i < 4; ++i) {
      // Every gate bit of the layout is checked, not just the two driven ones, so a stray bit from
      // the off input would fail here.
      for (int g = 0; g < expander::GateCount(layout); ++g) {
        const bool expected = (g == 39 && high39[i]) || (g == 0 && high0[i]);
        EXPECT_EQ(decoder::Gate(frames.bytes[i], g), expected) << "sample " << i << " gate " << g;
      }
    }
  }
}

TEST(ControllerFrame, ThruWordsAreORedIntoEveryFrame) {
  // Another module's frame (a byte in slot 3) as thru into a frame with bytes 0 and 1.
  for (const FrameLayout layout : {FrameLayout::kKavlan, FrameLayout::kVintor}) {
    for (const float scale : {expander::kFullScaleCatA, expander::kFullScaleCatB}) {
      // The words another module would send with 0xC3 in slot 3. They are turned into samples at
      // the same full scale, as they would arrive on the thru inputs.
      const expander::FrameWords other = expander::SlotWords(layout, 3, 0xC3);
      const std::vector<float> thruL(5, expander::WordToSample(other.left, scale));
      const std::vector<float> thruR(5, expander::WordToSample(other.right, scale));
      ControllerSlice slice;
      slice.layout = layout;
      slice.fullScale = scale;
      slice.baseBytes = {0x81, 0x18, 0, 0, 0, 0};
      slice.thru = {thruL.data(), thruR.data()};
      const decoder::Frames frames = Render(slice, 5);
      for (const decoder::Bytes& b : frames.bytes) {
        // The base bytes 0x81 and 0x18 stay in slots 0 and 1, and the thru byte appears in slot 3
        // of every frame.
        EXPECT_EQ(b, (decoder::Bytes{0x81, 0x18, 0, 0xC3, 0, 0}));
      }
      std::vector<float> left(1);
      std::vector<float> right(1);
      // The words returned for the last encoded frame carry the thru bits too, as the display copy
      // of slot 3 shows.
      const expander::FrameWords last =
          expander::EncodeControllerFrames(slice, left.data(), right.data(), 1);
      EXPECT_EQ(expander::DisplayBytes(layout, last)[3], 0xC3);
    }
  }
}

TEST(ControllerFrame, TestPatternsFillEveryByte) {
  struct Case {
    int pattern;
    std::vector<uint8_t> values;  // from the first sample on
  };
  // Pattern 1 stays 0 until the eighth sample gives 255. Pattern 2 steps by 48 through six values
  // and returns to 0 after 240 instead of wrapping modulo 256. Pattern 3 counts up from 1.
  const Case cases[] = {
      {1, {0, 0, 0, 0, 0, 0, 0, 255, 0}},
      {2, {48, 96, 144, 192, 240, 0, 48}},
      {3, {1, 2, 3, 4}},
  };
  for (const FrameLayout layout : {FrameLayout::kKavlan, FrameLayout::kVintor}) {
    for (const Case& c : cases) {
      expander::ControllerTestPattern pattern;
      std::vector<float> left(c.values.size());
      std::vector<float> right(c.values.size());
      pattern.Write(c.pattern, layout, expander::kFullScaleCatB, left.data(), right.data(),
                    static_cast<uint32_t>(c.values.size()));
      const decoder::Frames frames =
          decoder::ReadFrames(left, right, decoder::kCatB, layout == FrameLayout::kVintor);
      for (size_t i = 0; i < c.values.size(); ++i) {
        // Only the bytes the layout carries are compared; the Kavlan layout has one fewer.
        for (int k = 0; k < expander::FrameByteCount(layout); ++k) {
          EXPECT_EQ(frames.bytes[i][static_cast<size_t>(k)], c.values[i])
              << "pattern " << c.pattern << " sample " << i << " byte " << k;
        }
      }
    }
  }
  // Pattern 4: a walking bit, 16384 samples per bit; pattern 5: a 20-bit ramp on the right.
  expander::ControllerTestPattern walk;
  std::vector<expander::FrameWords> frames;
  for (int i = 0; i < 0x20000; ++i) frames.push_back(walk.Next(4, FrameLayout::kVintor));
  // The bit is repeated in all three bytes of the word, so 0x010101 is bit 0 everywhere.
  EXPECT_EQ(frames[0].left, 0x010101u);
  EXPECT_EQ(frames[16382].left, 0x010101u);
  // The first step changes at index 16383, so bit 0 covers indices 0..16382 only.
  EXPECT_EQ(frames[16383].left, 0x020202u);
  // At the end of the 0x20000 samples the right word goes from its top bit in each byte (0x80)
  // back to bit 0.
  EXPECT_EQ(frames[0x1FFFE].right, 0x808080u);
  EXPECT_EQ(frames[0x1FFFF].right, 0x010101u);
  expander::ControllerTestPattern ramp;
  // Counter 1 comes out as 0x10: the ramp sits four bits up in the right word, above the low
  // nibble that the Kavlan layout leaves clear.
  EXPECT_EQ(ramp.Next(5, FrameLayout::kKavlan), (expander::FrameWords{0, 0x10}));
  EXPECT_EQ(ramp.Next(5, FrameLayout::kKavlan), (expander::FrameWords{0, 0x20}));
  // In the Vintor layout pattern 5 yields empty words and does not advance the counter, so
  // Counter() is 2 after three calls.
  EXPECT_EQ(ramp.Next(5, FrameLayout::kVintor), (expander::FrameWords{}));
  EXPECT_EQ(ramp.Counter(), 2u);
  for (int i = 2; i < 0xFFFFF; ++i) ramp.Next(5, FrameLayout::kKavlan);
  // The loop leaves the counter at 0xFFFFF; the next call moves it to 0x100000, which wraps to 0
  // in 20 bits and gives empty words.
  EXPECT_EQ(ramp.Next(5, FrameLayout::kKavlan), (expander::FrameWords{0, 0}));
}

}  // namespace
