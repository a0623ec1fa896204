/*
 * Checks SMUXCore on its own, without a host. Streams tags each sample with its input and index,
 * so every output sample shows where it came from. Each test cuts a block into slices and checks
 * that left alternates between inputs 1 and 2 and right between 3 and 4, with a flip swapping a
 * pair. The parity that Parity() reports carries on across slices and PreRender calls, and Reset
 * sets it back to 0.
 */
#include "modules/smux/smux_core.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace QvrlMirelockSMUX;

// Four inputs whose samples say where they came from: input k, sample i holds 10 k + i / 100.
struct Streams {
  // Inputs are numbered from 1, so in[0] holds Tag(1, i).
  explicit Streams(size_t n) : in(4, std::vector<float>(n)), left(n), right(n) {
    for (size_t k = 0; k < 4; ++k) {
      for (size_t i = 0; i < n; ++i) in[k][i] = Tag(k + 1, i);
    }
  }
  // For example, Tag(2, 5) is 20 + 0.05. Tags stay distinct while i < 1000, since Tag(1, 1000)
  // equals Tag(2, 0).
  static float Tag(size_t input, size_t i) {
    return 10.0f * static_cast<float>(input) + static_cast<float>(i) / 100.0f;
  }
  // Processes samples [from, from + frames) as one slice.
  void Slice(SMUXCore& core, size_t from, uint32_t frames) {
    // Every pointer is offset by `from`, so the core sees each slice start at its own sample 0 and
    // must carry the alternation from the previous slice itself.
    const float* inputs[4] = {in[0].data() + from, in[1].data() + from, in[2].data() + from,
                              in[3].data() + from};
    float* outputs[2] = {left.data() + from, right.data() + from};
    core.ProcessSlice(inputs, outputs, frames);
  }

  std::vector<std::vector<float>> in;
  std::vector<float> left;
  std::vector<float> right;
};

struct SliceCase {
  const char* what;
  std::vector<uint32_t> slices;
  bool flipL;
  bool flipR;
};

TEST(SMUXCore, AlternatesStrictlyAcrossSlicesOfAnyLength) {
  const SliceCase cases[] = {
      {"one slice", {12}, false, false},
      {"3 then 5", {3, 5, 4}, false, false},
      {"odd lengths", {1, 1, 3, 5, 1, 1}, false, false},
      {"flip L", {3, 5, 4}, true, false},
      {"flip R", {2, 7, 3}, false, true},
      {"both flipped", {5, 1, 6}, true, true},
  };
  for (const SliceCase& c : cases) {
    Streams s(12);
    SMUXCore core;
    core.PreRender({c.flipL, c.flipR});
    size_t at = 0;
    for (uint32_t n : c.slices) {
      s.Slice(core, at, n);
      at += n;
    }
    ASSERT_EQ(at, 12u);
    for (size_t i = 0; i < 12; ++i) {
      const bool even = i % 2 == 0;
      // An even sample takes input 1 unless L is flipped. With flipL set, i = 0 gives `true !=
      // true`, which is false, so input 2 is expected.
      const size_t l = (even != c.flipL) ? 1 : 2;
      const size_t r = (even != c.flipR) ? 3 : 4;
      EXPECT_EQ(s.left[i], Streams::Tag(l, i)) << c.what << " " << i;
      EXPECT_EQ(s.right[i], Streams::Tag(r, i)) << c.what << " " << i;
    }
    // Every case's slices add up to 12 samples, an even count, so the parity comes back to 0.
    EXPECT_EQ(core.Parity(), 0u) << c.what;
  }
}

TEST(SMUXCore, AFlipBetweenBlocksSwapsThePairWithoutBreakingTheCount) {
  Streams s(6);
  SMUXCore core;
  core.PreRender({});
  s.Slice(core, 0, 3);  // 1 2 1 / 3 4 3
  // Three samples leave the parity odd.
  EXPECT_EQ(core.Parity(), 1u);
  core.PreRender({true, false});
  s.Slice(core, 3, 3);  // index 3 is odd: the other of the flipped pair, input 1
  const std::vector<float> left = {Streams::Tag(1, 0), Streams::Tag(2, 1), Streams::Tag(1, 2),
                                   Streams::Tag(1, 3), Streams::Tag(2, 4), Streams::Tag(1, 5)};
  EXPECT_EQ(s.left, left);
  EXPECT_EQ(s.right[3], Streams::Tag(4, 3));
  core.Reset();
  EXPECT_EQ(core.Parity(), 0u);
}

TEST(SMUXCore, OutputsMayShareBuffersWithTheInputs) {
  // The host renders in place: output L over input 1, output R over input 2.
  std::vector<float> one = {1, 1, 1, 1};
  std::vector<float> two = {2, 2, 2, 2};
  std::vector<float> three = {3, 3, 3, 3};
  std::vector<float> four = {4, 4, 4, 4};
  SMUXCore core;
  core.PreRender({});
  const float* inputs[4] = {one.data(), two.data(), three.data(), four.data()};
  float* outputs[2] = {one.data(), two.data()};
  // These results hold only if input 2 at each sample is read before output R overwrites it.
  core.ProcessSlice(inputs, outputs, 4);
  EXPECT_EQ(one, (std::vector<float>{1, 2, 1, 2}));
  EXPECT_EQ(two, (std::vector<float>{3, 4, 3, 4}));
}

}  // namespace
