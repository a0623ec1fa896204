/*
 * Tests ModuleDisplayBlock, a block of typed fields addressed by byte offset: writes must leave
 * neighbouring fields intact, and two threads writing different bytes of one word must not undo
 * each other's writes.
 */
#include "framework/display_block.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(DisplayBlockTest, NeighbouringFieldsKeepTheirValues) {
  ModuleDisplayBlock block;
  block.StoreF32(48, 0.25f);
  block.StoreF32(52, -1.5f);
  block.StoreF64(64, 3.125);
  // Writes 0, 1, 0, 1 and so on, then byte 3 is overwritten with 0xAB.
  for (uint32_t i = 0; i < 8; ++i) block.StoreU8(kDisplayIndicatorOffset + i, i % 2);
  block.StoreU8(kDisplayIndicatorOffset + 3, 0xAB);
  EXPECT_EQ(block.LoadF32(48), 0.25f);
  EXPECT_EQ(block.LoadF32(52), -1.5f);
  EXPECT_EQ(block.LoadF64(64), 3.125);
  EXPECT_EQ(block.LoadU8(kDisplayIndicatorOffset + 2), 0);
  EXPECT_EQ(block.LoadU8(kDisplayIndicatorOffset + 3), 0xAB);
  EXPECT_EQ(block.LoadU8(kDisplayIndicatorOffset + 7), 1);
  block.Clear();
  EXPECT_EQ(block.LoadF64(64), 0.0);
}

// The audio thread writes one field while an editor writes the indicator next to it.
TEST(DisplayBlockTest, ConcurrentWritersOfOneWordLoseNothing) {
  ModuleDisplayBlock block;
  std::thread audio([&] {
    for (int i = 0; i < 100000; ++i) block.StoreU8(kDisplayIndicatorOffset, static_cast<uint8_t>(i));
  });
  for (int i = 0; i < 100000; ++i) block.StoreU8(kDisplayIndicatorOffset + 1, 7);
  audio.join();
  // The last value written, 99999, truncates to 159 as a byte.
  EXPECT_EQ(block.LoadU8(kDisplayIndicatorOffset), static_cast<uint8_t>(99999));
  EXPECT_EQ(block.LoadU8(kDisplayIndicatorOffset + 1), 7);
}

}  // namespace
