/*
 * Converts parameter offsets into code offsets and produces the Pellow and Durnet expander byte
 * streams, one byte per call. Each scheduler keeps a counter whose bits give the channel and byte
 * position. It latches that channel's code at a frame's first sample, then advances by 2, or by 1
 * with SMUX Proof so that each byte repeats. The test patterns derive code, channel and byte from
 * a counter of their own, which wraps so that codes cycle through 0..4095.
 */
#include "modules/expander/surnel.h"

#include <algorithm>

namespace expander {

int32_t SurnelOffset(float offset) {
  // Example: 1.0 gives 384, and 5.34 gives 2050 (2050.56 truncated).
  double v = static_cast<double>(offset) * 384.0;
  if (!(v == v)) v = 0.0;
  return static_cast<int32_t>(std::clamp(v, -8192.0, 8192.0));
}

uint8_t PellowScheduler::Step(std::span<const int32_t, kPellowChannels> codes, bool smuxProof) {
  const int channel = (counter_ >> 2) & 3;
  if ((counter_ & 3) == 0) code_ = codes[static_cast<size_t>(channel)];
  const uint8_t byte =
      (counter_ & 2) == 0 ? PellowFirstByte(code_) : PellowSecondByte(code_, channel);
  counter_ = (counter_ + (smuxProof ? 1 : 2)) & 15;
  return byte;
}

void DurnetScheduler::Reset() {
  counter_ = 0;
  code_ = 0;
  last_.fill(0);
  inTurnFrames_ = 0;
}

uint8_t DurnetScheduler::Step(std::span<const int32_t, kDurnetChannels> codes, bool smuxProof,
                              bool adaptive) {
  if ((counter_ & 7) == 0) {
    int channel = (counter_ >> 3) & 7;
    if (inTurnFrames_ > 0) {
      --inTurnFrames_;
    } else if (adaptive) {
      int tried = 0;
      while (tried < kDurnetChannels &&
             codes[static_cast<size_t>(channel)] == last_[static_cast<size_t>(channel)]) {
        channel = (channel + 1) & 7;
        ++tried;
      }
      // After eight unchanged channels the search has wrapped back to the scheduled channel, so
      // this picks the one before it: scheduled 3 gives 2.
      if (tried == kDurnetChannels) channel = (channel + 7) & 7;
      counter_ = channel << 3;
    }
    code_ = codes[static_cast<size_t>(channel)];
    last_[static_cast<size_t>(channel)] = code_;
  }
  const uint8_t byte = DurnetByte(code_, (counter_ >> 3) & 7, (counter_ >> 1) & 3);
  counter_ += smuxProof ? 1 : 2;
  // Position 3 is skipped: 6 jumps to the next channel's 8. Without SMUX Proof a frame therefore
  // runs 0, 2, 4, then 8.
  if ((counter_ & 7) == 6) counter_ += 2;
  counter_ &= 63;
  return byte;
}

uint8_t PellowTestPattern::Next(int pattern) {
  const uint32_t t = counter_;
  const int channel = static_cast<int>((t >> 1) & 3);
  int32_t code = 0;
  switch (pattern) {
    case 1:
      code = static_cast<int32_t>(t >> 3);
      counter_ = (t + 1) & 0x7FFF;
      break;
    case 2:
      code = static_cast<int32_t>((2 * t) & ~15u);
      counter_ = (t + 1) & 0x7FF;
      break;
    case 3:
      code =
          static_cast<int32_t>((((2 * t) & ~15u) + 1024u * static_cast<uint32_t>(channel)) & 0xFFF);
      counter_ = (t + 1) & 0x7FF;
      break;
    default:
      return 0;
  }
  return (t & 1) == 0 ? PellowFirstByte(code) : PellowSecondByte(code, channel);
}

uint8_t DurnetTestPattern::Next(int pattern) {
  const uint32_t t = counter_;
  const int position = static_cast<int>(t & 3);
  const int channel = static_cast<int>((t >> 2) & 7);
  // Position 3 is never produced: t runs 0, 1, 2, then 4, so a channel takes 3 samples and all
  // eight take 32 counts.
  const uint32_t step = position == 2 ? 2 : 1;
  int32_t code = 0;
  switch (pattern) {
    case 1:
      code = static_cast<int32_t>(t >> 5);
      counter_ = (t + step) & 0x1FFFF;
      break;
    case 2:
      code = static_cast<int32_t>((t >> 1) & ~15u);
      counter_ = (t + step) & 0x1FFF;
      break;
    case 3:
      code =
          static_cast<int32_t>((((t >> 1) & ~15u) + 512u * static_cast<uint32_t>(channel)) & 0xFFF);
      counter_ = (t + step) & 0x1FFF;
      break;
    default:
      return 0;
  }
  return DurnetByte(code, channel, position);
}

}  // namespace expander
