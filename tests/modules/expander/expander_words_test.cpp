// Words in samples and the Kavlan and Vintor frame layouts, checked against the test decoder.
#include "modules/expander/expander_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "modules/expander/word_decoder.h"

namespace {

using expander::FrameBytes;
using expander::FrameLayout;
using expander::FrameWords;
using expander::kFullScaleCatA;
using expander::kFullScaleCatB;
using expander::SampleToWord;
using expander::WordToSample;

TEST(ExpanderWords, EveryWordSurvivesTheTripThroughASampleInBothCategories) {
  // A tight loop over all 2^24 words; failures are counted and the first one kept.
  for (const float fullScale : {kFullScaleCatA, kFullScaleCatB}) {
    const double decoderScale = fullScale == kFullScaleCatA ? decoder::kCatA : decoder::kCatB;
    uint64_t failures = 0;
    uint32_t first = 0;
    // The loop runs 2^24 times per category, and each word must come back both from SampleToWord
    // and from the decoder's own reading of the sample.
    for (uint32_t w = 0; w <= 0xFFFFFF; ++w) {
      const float x = WordToSample(w, fullScale);
      const bool ok = SampleToWord(x, fullScale) == w && decoder::Word(x, decoderScale) == w;
      // The post-increment compares the old count, so only the first failing word is kept while
      // every failure is still counted.
      if (!ok && failures++ == 0) first = w;
    }
    EXPECT_EQ(failures, 0u) << "full scale " << fullScale << ", first failing word " << std::hex
                            << first;
  }
}

TEST(ExpanderWords, SamplesOfNamedWords) {
  struct Case {
    uint32_t word;
    float fullScale;
    double sample;
  };
  // Category A treats the word as 24-bit two's complement over 2^23, so 0x800000 is −1 and
  // 0x400000 is 0.5. Category B divides by 8388480 (0x7FFF80), so 0x7FFF80 gives exactly 1.0.
  const Case cases[] = {
      {0x000000, kFullScaleCatA, 0.0},
      {0x7FFFFF, kFullScaleCatA, 8388607.0 / 8388608.0},
      {0x800000, kFullScaleCatA, -1.0},
      {0xFFFFFF, kFullScaleCatA, -1.0 / 8388608.0},
      {0x400000, kFullScaleCatA, 0.5},
      {0x7FFFFF, kFullScaleCatB, 8388607.0 / 8388480.0},  // a little above 1
      {0x7FFF80, kFullScaleCatB, 1.0},
      {0x800000, kFullScaleCatB, -8388608.0 / 8388480.0},
      {0xFF0000, kFullScaleCatA, -65536.0 / 8388608.0},
      {0x1FF0000, kFullScaleCatA, -65536.0 / 8388608.0},  // bits above 23 do not count
  };
  for (const Case& c : cases) {
    // Exact float equality is required, so any rounding in the conversion would fail here.
    EXPECT_EQ(WordToSample(c.word, c.fullScale), static_cast<float>(c.sample))
        << std::hex << c.word << " at " << c.fullScale;
  }
}

TEST(ExpanderWords, AnySampleGivesA24BitWord) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float sample;
    uint32_t word;
  };
  // Out-of-range and infinite samples clamp to 0x7FFFFF or 0x800000, and NaN of either sign gives
  // 0. The last three rows act like truncation toward zero: 0.9 of a step below zero stays 0,
  // while a full step gives 0xFFFFFF.
  const Case cases[] = {
      {nan, 0x000000},
      {-nan, 0x000000},
      {inf, 0x7FFFFF},
      {-inf, 0x800000},
      {1.0f, 0x7FFFFF},
      {2.0f, 0x7FFFFF},
      {-1.0f, 0x800000},
      {-3.5f, 0x800000},
      {1e30f, 0x7FFFFF},
      {-1e30f, 0x800000},
      {-0.0f, 0x000000},
      {0.5f, 0x400000},
      {-1e-9f, 0x000000},  // a whisper below 0 is silence, not the most negative word
      {-0.9f / 8388608.0f, 0x000000},
      {-1.0f / 8388608.0f, 0xFFFFFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SampleToWord(c.sample, kFullScaleCatA), c.word) << c.sample;
    // For category B only the width is checked: no bit above 23 may be set.
    EXPECT_EQ(SampleToWord(c.sample, kFullScaleCatB) & ~0xFFFFFFu, 0u) << c.sample;
  }
}

// Gate bits as the hardware reads them, back from the samples of the packed words.
TEST(ExpanderWords, GateBitsLandInTheWordsTheHardwareReads) {
  struct Case {
    FrameLayout layout;
    int gate;
    uint32_t left;
    uint32_t right;
  };
  // Kavlan gates 0..15 sit in the top two bytes of the left word and 16..31 in the top two bytes
  // of the right word. Gates 32..35 take the high nibble of the right word's low byte, and 36..39
  // the same nibble of the left word. Vintor gates 0..23 fill the left word and 24..47 the right,
  // with byte 0 at the top.
  const Case cases[] = {
      {FrameLayout::kKavlan, 0, 0x010000, 0},  {FrameLayout::kKavlan, 7, 0x800000, 0},
      {FrameLayout::kKavlan, 8, 0x000100, 0},  {FrameLayout::kKavlan, 16, 0, 0x010000},
      {FrameLayout::kKavlan, 31, 0, 0x008000}, {FrameLayout::kKavlan, 32, 0, 0x000010},
      {FrameLayout::kKavlan, 35, 0, 0x000080}, {FrameLayout::kKavlan, 36, 0x000010, 0},
      {FrameLayout::kKavlan, 39, 0x000080, 0}, {FrameLayout::kVintor, 0, 0x010000, 0},
      {FrameLayout::kVintor, 16, 0x000001, 0}, {FrameLayout::kVintor, 23, 0x000080, 0},
      {FrameLayout::kVintor, 24, 0, 0x010000}, {FrameLayout::kVintor, 47, 0, 0x000080},
  };
  for (const Case& c : cases) {
    FrameBytes bytes{};
    expander::SetGateBit(bytes, c.gate);
    const FrameWords words = expander::PackFrame(c.layout, bytes);
    EXPECT_EQ(words.left, c.left) << "gate " << c.gate;
    EXPECT_EQ(words.right, c.right) << "gate " << c.gate;

    const bool vintor = c.layout == FrameLayout::kVintor;
    for (const float fullScale : {kFullScaleCatA, kFullScaleCatB}) {
      // Each category's samples are read with the matching decoder scale, so the gate positions
      // are checked after the full trip through a sample.
      const double scale = fullScale == kFullScaleCatA ? decoder::kCatA : decoder::kCatB;
      const decoder::Bytes read =
          vintor ? decoder::VintorBytes(decoder::Word(WordToSample(words.left, fullScale), scale),
                                        decoder::Word(WordToSample(words.right, fullScale), scale))
                 : decoder::KavlanBytes(decoder::Word(WordToSample(words.left, fullScale), scale),
                                        decoder::Word(WordToSample(words.right, fullScale), scale));
      // Every gate of the layout is read, so a gate that also sets a neighbouring bit would fail.
      for (int g = 0; g < expander::GateCount(c.layout); ++g) {
        EXPECT_EQ(decoder::Gate(read, g), g == c.gate) << "gate " << c.gate << " read " << g;
      }
    }
  }
}

TEST(ExpanderWords, FrameBytesRoundTripThroughTheDecoder) {
  // Bytes that exercise every bit of every slot in both layouts.
  const FrameBytes patterns[] = {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                                 {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC},
                                 {0x80, 0x01, 0x80, 0x01, 0x81, 0x7E},
                                 {0, 0, 0, 0, 0xF0, 0},
                                 {0, 0, 0, 0, 0x0F, 0}};
  for (const FrameBytes& b : patterns) {
    const FrameWords k = expander::PackKavlan(b);
    // Packed Kavlan words keep their lowest nibble clear, since byte 4 uses only the high nibble
    // of each low byte.
    EXPECT_EQ(k.left & 0x0F, 0u);
    EXPECT_EQ(k.right & 0x0F, 0u);
    const decoder::Bytes kr = decoder::KavlanBytes(k.left, k.right);
    // Only five bytes are compared for Kavlan: the sixth input byte (0xBC in the second row) has
    // no place in that layout.
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(kr[i], b[i]) << i;
    const FrameWords v = expander::PackVintor(b);
    const decoder::Bytes vr = decoder::VintorBytes(v.left, v.right);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(vr[i], b[i]) << i;

    // The display copy shows the same bytes; a Kavlan frame has no sixth.
    const auto kd = expander::DisplayBytes(FrameLayout::kKavlan, k);
    const auto vd = expander::DisplayBytes(FrameLayout::kVintor, v);
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(kd[i], b[i]) << i;
    EXPECT_EQ(kd[5], 0);
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(vd[i], b[i]) << i;
  }
}

TEST(ExpanderWords, OneByteInOneSlotOfEitherLayout) {
  // Slot −1, and slots past the layout's byte count (5 for Kavlan, 6 for both), must give all-zero
  // words.
  for (int slot = -1; slot <= 6; ++slot) {
    for (const FrameLayout layout : {FrameLayout::kKavlan, FrameLayout::kVintor}) {
      const FrameWords w = expander::SlotWords(layout, slot, 0xA5);
      const decoder::Bytes read = layout == FrameLayout::kKavlan
                                      ? decoder::KavlanBytes(w.left, w.right)
                                      : decoder::VintorBytes(w.left, w.right);
      const bool inFrame = slot >= 0 && slot < expander::FrameByteCount(layout);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(read[static_cast<size_t>(i)], inFrame && i == slot ? 0xA5 : 0)
            << "slot " << slot << " byte " << i;
      }
    }
  }
  // The Kavlan's fifth byte is split between the low bytes of both words.
  EXPECT_EQ(expander::SlotWords(FrameLayout::kKavlan, 4, 0xA5), (FrameWords{0xA0, 0x50}));
}

TEST(ExpanderWords, ThruWordsAreORedAndMasked) {
  // The sample 7.0 lies beyond full scale and must clamp to 0x7FFFFF. NaN must read as 0, and
  // −1e−12 is too small to become 0xFFFFFF.
  const float left[] = {WordToSample(0x000F00, kFullScaleCatA), 7.0f,
                        std::numeric_limits<float>::quiet_NaN()};
  const float right[] = {WordToSample(0x800001, kFullScaleCatA), -7.0f, -1e-12f};
  const expander::ThruInput thru{left, right};
  ASSERT_TRUE(thru.Active());
  // A default ThruInput has no buffers and counts as inactive.
  EXPECT_FALSE(expander::ThruInput{}.Active());
  EXPECT_EQ(thru.Words(0, kFullScaleCatA), (FrameWords{0x000F00, 0x800001}));
  EXPECT_EQ(thru.Words(1, kFullScaleCatA), (FrameWords{0x7FFFFF, 0x800000}));
  EXPECT_EQ(thru.Words(2, kFullScaleCatA), (FrameWords{0, 0}));
}

}  // namespace
