// 160 bytes per instance that the audio thread writes and the editor's displays read without a
// lock. Each field is stored and loaded whole (atomically), so a reader sees an old or a new
// value, never a torn one.
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr uint32_t kDisplayBlockSize = 160;
inline constexpr uint32_t kDisplayIndicatorOffset = 152;  // eight indicator bytes

class ModuleDisplayBlock {
 public:
  ModuleDisplayBlock() { Clear(); }

  void Clear() {
    for (auto& word : words_) word.store(0, std::memory_order_relaxed);
  }

  void StoreF32(uint32_t offset, float v) { StoreU32(offset, std::bit_cast<uint32_t>(v)); }
  float LoadF32(uint32_t offset) const { return std::bit_cast<float>(LoadU32(offset)); }
  void StoreF64(uint32_t offset, double v) {
    Word(offset).store(std::bit_cast<uint64_t>(v), kOrder);
  }
  double LoadF64(uint32_t offset) const { return std::bit_cast<double>(Word(offset).load(kOrder)); }
  void StoreU64(uint32_t offset, uint64_t v) { Word(offset).store(v, kOrder); }
  uint64_t LoadU64(uint32_t offset) const { return Word(offset).load(kOrder); }

  // Four-byte and one-byte fields share a word with their neighbours; only their bits change.
  void StoreU32(uint32_t offset, uint32_t v) { StoreBits(offset, (offset & 4) * 8, 0xFFFFFFFF, v); }
  uint32_t LoadU32(uint32_t offset) const {
    return static_cast<uint32_t>(Word(offset).load(kOrder) >> ((offset & 4) * 8));
  }
  void StoreU8(uint32_t offset, uint8_t v) { StoreBits(offset, (offset & 7) * 8, 0xFF, v); }
  uint8_t LoadU8(uint32_t offset) const {
    return static_cast<uint8_t>(Word(offset).load(kOrder) >> ((offset & 7) * 8));
  }

 private:
  static constexpr std::memory_order kOrder = std::memory_order_relaxed;

  void StoreBits(uint32_t offset, unsigned shift, uint64_t mask, uint64_t value) {
    std::atomic<uint64_t>& word = Word(offset);
    uint64_t old = word.load(kOrder);
    while (!word.compare_exchange_weak(old, (old & ~(mask << shift)) | ((value & mask) << shift),
                                       kOrder)) {
    }
  }
  std::atomic<uint64_t>& Word(uint32_t offset) { return words_[(offset / 8) % kWords]; }
  const std::atomic<uint64_t>& Word(uint32_t offset) const { return words_[(offset / 8) % kWords]; }

  static constexpr uint32_t kWords = kDisplayBlockSize / 8;
  std::atomic<uint64_t> words_[kWords];
};
