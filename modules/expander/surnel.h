// The Surnel CV expanders (Pellow: four channels, Durnet: eight) take 12-bit codes multiplexed
// one byte per sample through a byte slot of a Kavlan or Vintor frame. Every byte says by its
// top bits which part of a channel's code it carries, so the hardware can find its place in the
// stream:
//
//   Pellow, two bytes per channel:   0LLLLLLL (code bits 6..0), 1CCHHHHH (channel, bits 11..7)
//   Durnet, three bytes per channel: 100LLLLL (bits 4..0), 000MMMMM (bits 9..5),
//                                    0ab0CCHH (0x20 for channels 0..3, 0x40 for 4..7; channel & 3,
//                                    bits 11..10)
//
// The schedulers below decide which byte each sample carries. "SMUX Proof" sends every byte on
// two consecutive samples, so that a transport which splits the samples of one channel between
// two links (sample multiplexing) still delivers every byte on either link. The Durnet's
// "Adaptive Mode" spends its frames on the channels whose codes changed.
//
// A code is latched once per channel frame, at the frame's first sample, and every byte of that
// frame comes from it; the Durnet's channel search runs at the same point only. (Were it to run
// on both samples of a doubled first byte, a SMUX receiver would see the bytes of two different
// frames, or of two codes, as one.)
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace expander {

inline constexpr int kPellowChannels = 4;
inline constexpr int kDurnetChannels = 8;
inline constexpr int32_t kSurnelCodeMax = 4095;
// A last-sent code that no real code matches: the channel counts as changed.
inline constexpr int32_t kSurnelNoCode = 4096;

// trunc(offset × 384): the code offset of an "Offset" parameter (-5.34 .. 5.34, NaN as 0).
int32_t SurnelOffset(float offset);

// clamp(trunc(x × 2047 + 2048.5) + offset, 0, 4095): +1.0 gives 4095, 0 gives 2048, -1.0 gives 1.
// The sum is limited before it becomes an integer (NaN as 0, so code 2048 + offset). Inline and
// without branches, so that the combiners turn all their channels into codes at once.
inline int32_t SurnelCode(float x, int32_t offset) {
  double v = static_cast<double>(x) * 2047.0 + 2048.5;
  if (!(v == v)) v = 2048.5;
  // Wide enough that every offset still meets the 0..4095 limit below as it would unlimited.
  v = std::clamp(v, -16384.0, 16384.0);
  return std::clamp(static_cast<int32_t>(v) + offset, 0, kSurnelCodeMax);
}

inline uint8_t PellowFirstByte(int32_t code) {
  return static_cast<uint8_t>(code & 0x7F);
}
inline uint8_t PellowSecondByte(int32_t code, int channel) {
  return static_cast<uint8_t>(0x80 | (channel & 3) << 5 | ((code >> 7) & 0x1F));
}
// Byte `position` (0, 1 or 2) of a Durnet channel frame; 0 for any other position.
inline uint8_t DurnetByte(int32_t code, int channel, int position) {
  switch (position) {
    case 0:
      return static_cast<uint8_t>(0x80 | (code & 0x1F));
    case 1:
      return static_cast<uint8_t>((code >> 5) & 0x1F);
    case 2:
      return static_cast<uint8_t>((channel < 4 ? 0x20 : 0x40) | (channel & 3) << 2 |
                                  ((code >> 10) & 3));
    default:
      return 0;
  }
}

// The Pellow byte stream: a 4-bit counter k; channel (k >> 2) & 3, its code latched at k & 3 = 0;
// the first byte while k & 2 = 0, else the second; k advances by 2, or by 1 with SMUX Proof.
// A full frame of four channels takes 8 samples (16 with SMUX Proof).
class PellowScheduler {
 public:
  void Reset() {
    counter_ = 0;
    code_ = 0;
  }
  // At the start of a slice: without SMUX Proof the counter stays even.
  void BeginSlice(bool smuxProof) {
    if (!smuxProof) counter_ &= ~1;
  }
  // The byte of this sample, from this sample's codes.
  uint8_t Step(std::span<const int32_t, kPellowChannels> codes, bool smuxProof);
  // Whether the next Step reads its codes (at a channel frame's first sample); otherwise they
  // may be left out.
  bool LatchesNext() const { return (counter_ & 3) == 0; }

  int32_t Counter() const { return counter_; }
  int32_t Code() const { return code_; }

 private:
  int32_t counter_ = 0;  // 0..15
  int32_t code_ = 0;     // the latched code
};

// The Durnet byte stream: a 6-bit counter k; channel (k >> 3) & 7, byte position (k >> 1) & 3,
// position 3 skipped. At a channel frame's first sample (k & 7 = 0) the code is latched; with
// Adaptive Mode the channels from the scheduled one on are searched for the first whose code
// differs from the last one sent, and the counter jumps to it. When none changed, the frame goes
// to the channel before the scheduled one, repeating its unchanged code. A full frame takes 24
// samples (48 with SMUX Proof).
class DurnetScheduler {
 public:
  void Reset();
  // Every channel counts as changed at its next frame.
  void ForgetLastCodes() { last_.fill(kSurnelNoCode); }
  // The next `frames` channel frames take the channels in turn, as without Adaptive Mode, and
  // remember what they sent: counted in frames, not in calls, so that the stream does not depend
  // on how the samples are sliced.
  void SendInTurnFor(int32_t frames) { inTurnFrames_ = frames; }
  void BeginSlice(bool smuxProof) {
    if (!smuxProof) counter_ &= ~1;
  }
  uint8_t Step(std::span<const int32_t, kDurnetChannels> codes, bool smuxProof, bool adaptive);
  // Whether the next Step reads its codes (at a channel frame's first sample); otherwise they
  // may be left out.
  bool LatchesNext() const { return (counter_ & 7) == 0; }

  int32_t Counter() const { return counter_; }
  int32_t Code() const { return code_; }
  int32_t Channel() const { return (counter_ >> 3) & 7; }
  const std::array<int32_t, kDurnetChannels>& LastCodes() const { return last_; }

 private:
  int32_t counter_ = 0;  // 0..63
  int32_t code_ = 0;     // the code of the current channel frame
  std::array<int32_t, kDurnetChannels> last_{};
  int32_t inTurnFrames_ = 0;
};

// "Test Signal" 1..3 of the combiners: one byte per sample from a counter t that runs on across
// slices; SMUX Proof and thru do not apply. Pattern 1 climbs through every code; 2 steps by 16
// codes on every channel alike; 3 adds a channel-dependent offset to 2. Any other pattern gives
// 0 and leaves the counter alone.
class PellowTestPattern {
 public:
  void Reset() { counter_ = 0; }
  uint8_t Next(int pattern);
  uint32_t Counter() const { return counter_; }

 private:
  uint32_t counter_ = 0;
};

class DurnetTestPattern {
 public:
  void Reset() { counter_ = 0; }
  uint8_t Next(int pattern);
  uint32_t Counter() const { return counter_; }

 private:
  uint32_t counter_ = 0;
};

}  // namespace expander
