// The expander hardware reads a pair of audio channels as data: every sample carries one 24-bit
// word. This file holds what every module that talks to the hardware shares: how a word rides in
// a float sample (two full scales, "Cat A" and "Cat B", for interfaces whose converters differ),
// how the bytes of a Kavlan or Vintor frame are laid out in the left and right words, how gate
// numbers map to bits, and the six bytes the editor's info display reads.
//
// Nothing here knows the framework; the controllers, the combiners, the Voice Controller and the
// Sync module all call it from their sample loops.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace expander {

inline constexpr uint32_t kWordMask = 0xFFFFFF;
inline constexpr uint32_t kWordSignBit = 0x800000;

// Full scale by "Interface Category": "Cat A" 2^23, "Cat B" 128 less.
inline constexpr float kFullScaleCatA = 8388608.0f;
inline constexpr float kFullScaleCatB = 8388480.0f;

// The full scale of an "Interface Category" value: 0 is "Cat A", anything else "Cat B".
inline float FullScaleForCategory(int32_t category) {
  return category == 0 ? kFullScaleCatA : kFullScaleCatB;
}

// The sample that carries a word: the word read as signed 24 bits, divided by the full scale in
// single precision. Bits above bit 23 are ignored.
inline float WordToSample(uint32_t word, float fullScale) {
  word &= kWordMask;
  if ((word & kWordSignBit) == 0) return static_cast<float>(word) / fullScale;
  return static_cast<float>((0u - word) & kWordMask) / -fullScale;
}

// The word a sample carries (for thru): sample × full scale in single precision, truncated
// towards zero. The product is limited to the signed 24-bit range first, so any sample, NaN (as
// 0) and infinities included, gives a valid word; a value between -1 and 0 gives word 0.
// Inverts WordToSample exactly for every word in both categories.
inline uint32_t SampleToWord(float sample, float fullScale) {
  float v = sample * fullScale;
  if (!(v == v)) v = 0.0f;
  if (v < -8388608.0f) v = -8388608.0f;
  if (v > 8388607.0f) v = 8388607.0f;
  return static_cast<uint32_t>(static_cast<int32_t>(v)) & kWordMask;
}

enum class FrameLayout : uint8_t {
  kKavlan = 0,  // five bytes, gate bits 0..39
  kVintor = 1,  // six bytes, gate bits 0..47
};

inline constexpr int kKavlanFrameBytes = 5;
inline constexpr int kVintorFrameBytes = 6;
inline constexpr int kMaxFrameBytes = 6;

inline constexpr int FrameByteCount(FrameLayout layout) {
  return layout == FrameLayout::kKavlan ? kKavlanFrameBytes : kVintorFrameBytes;
}
inline constexpr int GateCount(FrameLayout layout) {
  return 8 * FrameByteCount(layout);
}
// The "Target Hardware" value: 0 Kavlan, anything else Vintor.
inline FrameLayout LayoutForTarget(int32_t target) {
  return target == 0 ? FrameLayout::kKavlan : FrameLayout::kVintor;
}

// One sample of a frame: the left and right words, 24 bits each.
struct FrameWords {
  uint32_t left = 0;
  uint32_t right = 0;

  FrameWords& operator|=(const FrameWords& other) {
    left |= other.left;
    right |= other.right;
    return *this;
  }
  bool operator==(const FrameWords&) const = default;
};

// The bytes of a frame; a Kavlan frame leaves the sixth byte unused. Byte k also drives the
// hardware's eight-bit output k, so bytes and gate bits are two views of the same frame: gate g
// is bit g & 7 of byte g >> 3.
using FrameBytes = std::array<uint8_t, kMaxFrameBytes>;

inline void SetGateBit(FrameBytes& bytes, int gate) {
  bytes[static_cast<size_t>(gate >> 3)] |= static_cast<uint8_t>(1u << (gate & 7));
}

// Kavlan: L = b0 b1 (b4 & 0xF0), R = b2 b3 (b4 << 4); the low nibble of both words stays 0.
inline FrameWords PackKavlan(const FrameBytes& b) {
  return {uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | (b[4] & 0xF0u),
          uint32_t{b[2]} << 16 | uint32_t{b[3]} << 8 | (b[4] & 0x0Fu) << 4};
}

// Vintor: L = b0 b1 b2, R = b3 b4 b5.
inline FrameWords PackVintor(const FrameBytes& b) {
  return {uint32_t{b[0]} << 16 | uint32_t{b[1]} << 8 | b[2],
          uint32_t{b[3]} << 16 | uint32_t{b[4]} << 8 | b[5]};
}

inline FrameWords PackFrame(FrameLayout layout, const FrameBytes& bytes) {
  return layout == FrameLayout::kKavlan ? PackKavlan(bytes) : PackVintor(bytes);
}

// The words of a frame whose only non-zero byte is `byte` in byte slot `slot` (0..5). A Kavlan
// frame has no sixth byte: slot 5 gives two zero words, as does any slot outside the frame.
FrameWords SlotWords(FrameLayout layout, int slot, uint8_t byte);

// The six hardware-frame bytes of the display block for the last frame sent, thru bits
// included. Kavlan: L >> 16, L >> 8, R >> 16, R >> 8, the recombined fifth byte, 0.
std::array<uint8_t, kMaxFrameBytes> DisplayBytes(FrameLayout layout, FrameWords words);

// A pair of input channels whose words are ORed into every frame ("Input Thru"). Without both
// channels the thru is off.
struct ThruInput {
  const float* left = nullptr;
  const float* right = nullptr;

  bool Active() const { return left != nullptr && right != nullptr; }
  FrameWords Words(uint32_t i, float fullScale) const {
    return {SampleToWord(left[i], fullScale), SampleToWord(right[i], fullScale)};
  }
};

// Writes one frame as two samples.
inline void WriteFrame(FrameWords words, float fullScale, float* left, float* right, uint32_t i) {
  left[i] = WordToSample(words.left, fullScale);
  right[i] = WordToSample(words.right, fullScale);
}

}  // namespace expander
