// Surnel codes and the Pellow and Durnet byte streams, read back by the test decoder with and
// without SMUX Proof (a SMUX link carries every second sample, from either phase).
#include "modules/expander/surnel.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "modules/expander/word_decoder.h"

namespace {

using expander::DurnetScheduler;
using expander::PellowScheduler;
using expander::SurnelCode;
using expander::SurnelOffset;

using PellowCodes = std::array<int32_t, 4>;
using DurnetCodes = std::array<int32_t, 8>;

TEST(Surnel, CodesOfVoltagesAndOffsets) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float x;
    float offset;
    int32_t code;
  };
  const Case cases[] = {
      {1.0f, 0, 4095},       {0.0f, 0, 2048},    {-1.0f, 0, 1},        {0.5f, 0, 3072},
      {2.0f, 0, 4095},       {-2.0f, 0, 0},      {nan, 0, 2048},       {inf, 0, 4095},
      {-inf, 0, 0},          {0.0f, 1.0f, 2432}, {0.0f, -1.0f, 1664},  {0.0f, 5.34f, 4095},
      {0.0f, -5.34f, 0},     {-2.0f, 5.34f, 5},  {-1.5f, 5.34f, 1028}, {nan, 1.0f, 2432},
      {1e30f, -5.34f, 4095}, {0.0f, nan, 2048},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SurnelCode(c.x, SurnelOffset(c.offset)), c.code) << c.x << " " << c.offset;
  }
  EXPECT_EQ(SurnelOffset(1.0f), 384);
  EXPECT_EQ(SurnelOffset(5.34f), 2050);
  EXPECT_EQ(SurnelOffset(-5.34f), -2050);
  EXPECT_EQ(SurnelOffset(0.001f), 0);
}

TEST(Surnel, BytesOfNamedCodes) {
  EXPECT_EQ(expander::PellowFirstByte(2048), 0x00);
  EXPECT_EQ(expander::PellowSecondByte(2048, 0), 0x90);
  EXPECT_EQ(expander::PellowFirstByte(4095), 0x7F);
  EXPECT_EQ(expander::PellowSecondByte(4095, 3), 0xFF);
  EXPECT_EQ(expander::PellowSecondByte(0, 2), 0xC0);
  struct Case {
    int32_t code;
    int channel;
    std::array<uint8_t, 3> bytes;
  };
  const Case cases[] = {
      {4095, 6, {0x9F, 0x1F, 0x4B}},  {0, 0, {0x80, 0x00, 0x20}},     {2048, 3, {0x80, 0x00, 0x2E}},
      {0x555, 4, {0x95, 0x0A, 0x41}}, {0xAAA, 7, {0x8A, 0x15, 0x4E}},
  };
  for (const Case& c : cases) {
    for (int q = 0; q < 3; ++q) {
      EXPECT_EQ(expander::DurnetByte(c.code, c.channel, q), c.bytes[static_cast<size_t>(q)])
          << c.code << " channel " << c.channel << " byte " << q;
    }
    const std::vector<uint8_t> stream(c.bytes.begin(), c.bytes.end());
    const std::vector<decoder::Update> read = decoder::ReadDurnet(stream);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].channel, c.channel);
    EXPECT_EQ(read[0].code, c.code);
  }
}

// Runs a scheduler over `samples` samples in slices of random length, with this sample's codes.
template <typename Codes>
std::vector<uint8_t> Run(const std::function<uint8_t(const Codes&)>& step,
                         const std::function<void()>& beginSlice,
                         const std::function<Codes(size_t)>& codesAt, size_t samples,
                         uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes;
  size_t left = 0;
  for (size_t i = 0; i < samples; ++i) {
    if (left == 0) {
      beginSlice();
      left = 1 + random() % 50;
    }
    --left;
    bytes.push_back(step(codesAt(i)));
  }
  return bytes;
}

std::vector<uint8_t> RunPellow(PellowScheduler& scheduler, bool smux,
                               const std::function<PellowCodes(size_t)>& codesAt, size_t samples,
                               uint32_t seed = 1) {
  return Run<PellowCodes>([&](const PellowCodes& c) { return scheduler.Step(c, smux); },
                          [&] { scheduler.BeginSlice(smux); }, codesAt, samples, seed);
}

std::vector<uint8_t> RunDurnet(DurnetScheduler& scheduler, bool smux, bool adaptive,
                               const std::function<DurnetCodes(size_t)>& codesAt, size_t samples,
                               uint32_t seed = 1) {
  return Run<DurnetCodes>([&](const DurnetCodes& c) { return scheduler.Step(c, smux, adaptive); },
                          [&] { scheduler.BeginSlice(smux); }, codesAt, samples, seed);
}

TEST(Surnel, PellowSendsTheFourChannelsInTurn) {
  const PellowCodes codes = {2048, 0, 4095, 0x5A5};
  PellowScheduler scheduler;
  const std::vector<uint8_t> bytes = RunPellow(
      scheduler, false, [&](size_t) { return codes; }, 32);
  const uint8_t frame[] = {0x00, 0x90, 0x00, 0xA0, 0x7F, 0xDF, 0x25, 0xEB};
  for (size_t i = 0; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], frame[i % 8]) << i;

  // With SMUX Proof every byte twice, and either link reads every channel.
  PellowScheduler proof;
  const std::vector<uint8_t> doubled = RunPellow(
      proof, true, [&](size_t) { return codes; }, 64);
  for (size_t i = 0; i < doubled.size(); ++i) ASSERT_EQ(doubled[i], frame[(i / 2) % 8]) << i;
  for (size_t phase = 0; phase < 2; ++phase) {
    const std::vector<decoder::Update> read =
        decoder::ReadPellow(decoder::EverySecond(doubled, phase));
    ASSERT_EQ(read.size(), 16u);
    for (size_t k = 0; k < read.size(); ++k) {
      EXPECT_EQ(read[k].channel, static_cast<int>(k % 4));
      EXPECT_EQ(read[k].code, codes[k % 4]);
    }
  }
}

// Codes that change on every sample and differ per channel, so that a byte taken from another
// sample's code or another channel shows.
template <size_t N>
std::array<int32_t, N> MovingCodes(size_t i) {
  std::array<int32_t, N> codes;
  for (size_t c = 0; c < N; ++c) codes[c] = static_cast<int32_t>((i * 151 + c * 977) % 4096);
  return codes;
}

TEST(Surnel, EveryPellowUpdateCarriesOneSamplesCode) {
  for (const bool smux : {false, true}) {
    PellowScheduler scheduler;
    const std::vector<uint8_t> bytes = RunPellow(scheduler, smux, MovingCodes<4>, 4000, 3);
    for (size_t phase = 0; phase < (smux ? 2u : 1u); ++phase) {
      const std::vector<uint8_t> link = smux ? decoder::EverySecond(bytes, phase) : bytes;
      const std::vector<decoder::Update> read = decoder::ReadPellow(link);
      ASSERT_GT(read.size(), 400u);
      for (const decoder::Update& u : read) {
        // The code was latched at the channel frame's first sample: the link's first byte, or
        // the sample before it when the link carries the second copies.
        const size_t last = smux ? 2 * u.sample + phase : u.sample;
        const auto ch = static_cast<size_t>(u.channel);
        const bool fromFirst = MovingCodes<4>(last - (smux ? 2 : 1))[ch] == u.code;
        const bool fromBefore = smux && MovingCodes<4>(last - 3)[ch] == u.code;
        ASSERT_TRUE(fromFirst || fromBefore) << "smux " << smux << " sample " << last;
      }
    }
  }
}

TEST(Surnel, DurnetSendsEightChannelsInTwentyFourSamples) {
  DurnetCodes codes;
  for (int c = 0; c < 8; ++c) codes[static_cast<size_t>(c)] = 100 + 500 * c;
  DurnetScheduler scheduler;
  const std::vector<uint8_t> bytes = RunDurnet(
      scheduler, false, false, [&](size_t) { return codes; }, 24 * 4);
  const std::vector<decoder::Update> read = decoder::ReadDurnet(bytes);
  ASSERT_EQ(read.size(), 32u);
  for (size_t k = 0; k < read.size(); ++k) {
    EXPECT_EQ(read[k].channel, static_cast<int>(k % 8));
    EXPECT_EQ(read[k].code, codes[k % 8]);
    EXPECT_EQ(read[k].sample, 3 * k + 2);
  }
}

TEST(Surnel, DurnetAdaptiveWithConstantCodesRepeatsOneChannel) {
  DurnetCodes codes;
  for (int c = 0; c < 8; ++c) codes[static_cast<size_t>(c)] = 4095 - 300 * c;
  for (const bool smux : {false, true}) {
    DurnetScheduler scheduler;
    scheduler.ForgetLastCodes();
    const std::vector<uint8_t> bytes = RunDurnet(
        scheduler, smux, true, [&](size_t) { return codes; }, 480, 5);
    const size_t perByte = smux ? 2 : 1;
    // The first frame of every channel, then one channel's three bytes over and over.
    const size_t settled = 8 * 3 * perByte;
    for (size_t i = settled; i < bytes.size(); ++i) {
      ASSERT_EQ(bytes[i], bytes[settled + (i - settled) % (3 * perByte)]) << i;
    }
    for (size_t phase = 0; phase < perByte; ++phase) {
      const std::vector<decoder::Update> read =
          decoder::ReadDurnet(smux ? decoder::EverySecond(bytes, phase) : bytes);
      std::map<int, int> seen;
      for (const decoder::Update& u : read) {
        ASSERT_EQ(u.code, codes[static_cast<size_t>(u.channel)]);
        seen[u.channel]++;
      }
      EXPECT_EQ(seen.size(), 8u);
    }
  }
}

TEST(Surnel, DurnetAdaptiveSpendsItsFramesOnTheMovingChannel) {
  DurnetCodes codes;
  for (int c = 0; c < 8; ++c) codes[static_cast<size_t>(c)] = 1000 + c;
  DurnetScheduler scheduler;
  scheduler.ForgetLastCodes();
  const auto codesAt = [&](size_t i) {
    DurnetCodes now = codes;
    now[5] = static_cast<int32_t>(i % 4096);
    return now;
  };
  const std::vector<uint8_t> bytes = RunDurnet(scheduler, false, true, codesAt, 3000);
  const std::vector<decoder::Update> read = decoder::ReadDurnet(bytes);
  ASSERT_EQ(read.size(), 1000u);
  size_t five = 0;
  for (size_t k = 8; k < read.size(); ++k) five += read[k].channel == 5 ? 1 : 0;
  EXPECT_EQ(five, read.size() - 8);
}

// Adaptive Mode and SMUX Proof together, with codes that move on every sample: each link must
// read whole frames whose code belongs to the channel they name, taken at one sample. Searching
// again on the second copy of a frame's first byte would hand a link the first byte of one
// channel and the rest of another.
TEST(Surnel, DurnetFramesStayWholeOnEitherSmuxLink) {
  for (const bool adaptive : {false, true}) {
    for (const bool smux : {false, true}) {
      DurnetScheduler scheduler;
      scheduler.ForgetLastCodes();
      // Half the channels move on every sample; the others hold still, or nearly.
      const auto codesAt = [](size_t i) {
        DurnetCodes c = MovingCodes<8>(i);
        c[1] = 77;
        c[2] = 3000;
        c[4] = static_cast<int32_t>(1000 + (i / 40) % 7);
        c[6] = 2048;
        return c;
      };
      const std::vector<uint8_t> bytes = RunDurnet(scheduler, smux, adaptive, codesAt, 12000, 9);
      for (size_t phase = 0; phase < (smux ? 2u : 1u); ++phase) {
        SCOPED_TRACE(testing::Message()
                     << "adaptive " << adaptive << " smux " << smux << " phase " << phase);
        int malformed = 0;
        const std::vector<decoder::Update> read =
            decoder::ReadDurnet(smux ? decoder::EverySecond(bytes, phase) : bytes, &malformed);
        EXPECT_EQ(malformed, 0);
        ASSERT_GT(read.size(), 1000u);
        for (const decoder::Update& u : read) {
          const size_t last = smux ? 2 * u.sample + phase : u.sample;
          const auto ch = static_cast<size_t>(u.channel);
          const bool fromFirst = codesAt(last - (smux ? 4 : 2))[ch] == u.code;
          const bool fromBefore = smux && codesAt(last - 5)[ch] == u.code;
          ASSERT_TRUE(fromFirst || fromBefore) << "sample " << last << " channel " << u.channel;
        }
      }
    }
  }
}

TEST(Surnel, WithoutSmuxProofTheCounterStaysEven) {
  PellowScheduler pellow;
  pellow.Step(PellowCodes{}, true);
  EXPECT_EQ(pellow.Counter(), 1);
  pellow.BeginSlice(true);
  EXPECT_EQ(pellow.Counter(), 1);
  pellow.BeginSlice(false);
  EXPECT_EQ(pellow.Counter(), 0);

  DurnetScheduler durnet;
  for (int i = 0; i < 5; ++i) durnet.Step(DurnetCodes{}, true, false);
  EXPECT_EQ(durnet.Counter(), 5);
  durnet.Step(DurnetCodes{}, true, false);
  EXPECT_EQ(durnet.Counter(), 8);  // position 3 never occurs
  durnet.Step(DurnetCodes{}, true, false);
  durnet.BeginSlice(false);
  EXPECT_EQ(durnet.Counter(), 8);
  for (int i = 0; i < 24; ++i) durnet.Step(DurnetCodes{}, false, false);
  EXPECT_EQ(durnet.Counter(), 8);  // 24 samples are a whole frame: back at channel 1
}

TEST(Surnel, TestPatternsDecodeToTheirRamps) {
  // Pellow pattern 1: every code in turn, each on all four channels (8 bytes per code).
  expander::PellowTestPattern pellow;
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 0x8000; ++i) bytes.push_back(pellow.Next(1));
  EXPECT_EQ(pellow.Counter(), 0u);  // wrapped
  std::vector<decoder::Update> read = decoder::ReadPellow(bytes);
  ASSERT_EQ(read.size(), 0x4000u);
  for (size_t k = 0; k < read.size(); ++k) {
    ASSERT_EQ(read[k].channel, static_cast<int>(k % 4));
    ASSERT_EQ(read[k].code, static_cast<int>(k / 4)) << k;
  }
  // Pattern 3: steps of 16 plus 1024 per channel, to 12 bits.
  pellow.Reset();
  bytes.clear();
  for (int i = 0; i < 0x800; ++i) bytes.push_back(pellow.Next(3));
  read = decoder::ReadPellow(bytes);
  ASSERT_EQ(read.size(), 0x400u);
  for (const decoder::Update& u : read) {
    const auto t = static_cast<int>(u.sample);
    ASSERT_EQ(u.code, (((2 * t) & ~15) + 1024 * u.channel) & 0xFFF) << t;
  }
  EXPECT_EQ(pellow.Next(0), 0);
  EXPECT_EQ(pellow.Counter(), 0u);

  // Durnet pattern 1: 24 bytes per code over the eight channels.
  expander::DurnetTestPattern durnet;
  bytes.clear();
  for (int i = 0; i < 24 * 4096; ++i) bytes.push_back(durnet.Next(1));
  EXPECT_EQ(durnet.Counter(), 0u);
  read = decoder::ReadDurnet(bytes);
  ASSERT_EQ(read.size(), 8u * 4096u);
  for (size_t k = 0; k < read.size(); ++k) {
    ASSERT_EQ(read[k].channel, static_cast<int>(k % 8));
    ASSERT_EQ(read[k].code, static_cast<int>(k / 8)) << k;
  }
  // Pattern 3: 512 per channel on top of pattern 2's steps of 16.
  durnet.Reset();
  bytes.clear();
  for (int i = 0; i < 24 * 256; ++i) bytes.push_back(durnet.Next(3));
  read = decoder::ReadDurnet(bytes);
  ASSERT_EQ(read.size(), 8u * 256u);
  for (size_t k = 0; k < read.size(); ++k) {
    const int base = static_cast<int>(2 * k) & ~15;
    ASSERT_EQ(read[k].code, (base + 512 * read[k].channel) & 0xFFF) << k;
  }
}

}  // namespace
