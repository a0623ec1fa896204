/*
 * Builds a frame carrying one byte in one slot, and unpacks a sent frame's words into the six
 * display bytes.
 */
#include "modules/expander/expander_words.h"

namespace expander {

FrameWords SlotWords(FrameLayout layout, int slot, uint8_t byte) {
  if (slot < 0 || slot >= FrameByteCount(layout)) return {};
  FrameBytes bytes{};
  bytes[static_cast<size_t>(slot)] = byte;
  return PackFrame(layout, bytes);
}

std::array<uint8_t, kMaxFrameBytes> DisplayBytes(FrameLayout layout, FrameWords words) {
  const uint32_t l = words.left;
  const uint32_t r = words.right;
  const auto byte = [](uint32_t v) { return static_cast<uint8_t>(v & 0xFF); };
  if (layout == FrameLayout::kKavlan) {
    // The fifth Kavlan byte is split: its high nibble sits in bits 7..4 of the left word, its low
    // nibble in bits 7..4 of the right.
    return {byte(l >> 16),
            byte(l >> 8),
            byte(r >> 16),
            byte(r >> 8),
            byte((l & 0xF0) | ((r >> 4) & 0x0F)),
            0};
  }
  return {byte(l >> 16), byte(l >> 8), byte(l), byte(r >> 16), byte(r >> 8), byte(r)};
}

}  // namespace expander
