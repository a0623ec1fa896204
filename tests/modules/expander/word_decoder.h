// A reader of expander output as the hardware sees it, written from the word format alone and
// sharing no code with the encoder: samples back to 24-bit words, words to the bytes and gate
// bits of Kavlan and Vintor frames, a gate bit read as a 31250-baud MIDI line by a receiver that
// samples the middle of every bit cell, and the Pellow and Durnet byte streams parsed into
// (channel, code) updates.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace decoder {

inline constexpr double kCatA = 8388608.0;
inline constexpr double kCatB = 8388480.0;

// The nearest integer to sample × full scale, as a 24-bit two's-complement word.
inline uint32_t Word(float sample, double fullScale) {
  const long long v = std::llround(static_cast<double>(sample) * fullScale);
  return static_cast<uint32_t>(v) & 0xFFFFFFu;
}

using Bytes = std::array<uint8_t, 6>;

// Kavlan: left = b0 b1 [b4 high nibble] 0000, right = b2 b3 [b4 low nibble] 0000.
inline Bytes KavlanBytes(uint32_t left, uint32_t right) {
  return {static_cast<uint8_t>(left >> 16),
          static_cast<uint8_t>(left >> 8),
          static_cast<uint8_t>(right >> 16),
          static_cast<uint8_t>(right >> 8),
          static_cast<uint8_t>((left & 0xF0) | ((right >> 4) & 0x0F)),
          0};
}

// Vintor: left = b0 b1 b2, right = b3 b4 b5.
inline Bytes VintorBytes(uint32_t left, uint32_t right) {
  return {static_cast<uint8_t>(left >> 16), static_cast<uint8_t>(left >> 8),
          static_cast<uint8_t>(left),       static_cast<uint8_t>(right >> 16),
          static_cast<uint8_t>(right >> 8), static_cast<uint8_t>(right)};
}

inline bool Gate(const Bytes& bytes, int gate) {
  return ((bytes[static_cast<size_t>(gate / 8)] >> (gate % 8)) & 1) != 0;
}

struct Frames {
  std::vector<uint32_t> left;
  std::vector<uint32_t> right;
  std::vector<Bytes> bytes;
};

// Every sample pair as words and frame bytes.
inline Frames ReadFrames(const std::vector<float>& left, const std::vector<float>& right,
                         double fullScale, bool vintor) {
  Frames f;
  for (size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const uint32_t l = Word(left[i], fullScale);
    const uint32_t r = Word(right[i], fullScale);
    f.left.push_back(l);
    f.right.push_back(r);
    f.bytes.push_back(vintor ? VintorBytes(l, r) : KavlanBytes(l, r));
  }
  return f;
}

inline std::vector<uint8_t> Slot(const Frames& frames, int slot) {
  std::vector<uint8_t> out;
  for (const Bytes& b : frames.bytes) out.push_back(b[static_cast<size_t>(slot)]);
  return out;
}

inline std::vector<bool> GateLine(const Frames& frames, int gate) {
  std::vector<bool> out;
  for (const Bytes& b : frames.bytes) out.push_back(Gate(b, gate));
  return out;
}

// A MIDI receiver on a gate bit: the set bit is the line's active (0) level. It waits for the
// start of a start bit, samples each data bit and the stop bit in the middle of its 32 µs cell,
// and counts a missing stop bit as a framing error.
struct UartResult {
  std::vector<uint8_t> bytes;
  std::vector<size_t> starts;  // sample of each byte's start bit
  int framingErrors = 0;
};

inline UartResult ReadUart(const std::vector<bool>& active, double sampleRate,
                           double baud = 31250.0) {
  UartResult r;
  const double samplesPerBit = sampleRate / baud;
  size_t i = 0;
  while (i < active.size()) {
    if (!active[i]) {
      ++i;
      continue;
    }
    const size_t start = i;
    const auto at = [&](double bit) {
      return start + static_cast<size_t>(std::floor((bit + 0.5) * samplesPerBit));
    };
    const size_t stop = at(9);
    if (stop >= active.size()) break;
    if (active[at(0)]) {
      uint8_t value = 0;
      for (int bit = 0; bit < 8; ++bit) {
        if (!active[at(1 + bit)]) value |= static_cast<uint8_t>(1u << bit);
      }
      if (active[stop]) ++r.framingErrors;
      r.bytes.push_back(value);
      r.starts.push_back(start);
    }
    // Re-armed after the middle of the stop bit: the next start is the next active sample.
    i = stop + 1;
  }
  return r;
}

// The start of the first byte of each run of bytes: a byte lasts 10 bits, and the next one of a
// run follows at once (a MIDI clock may carry Start, or two clocks).
inline std::vector<size_t> RunStarts(const UartResult& uart, double sampleRate,
                                     double baud = 31250.0) {
  const double gap = 13 * sampleRate / baud;
  std::vector<size_t> starts;
  for (size_t i = 0; i < uart.starts.size(); ++i) {
    if (i == 0 ||
        static_cast<double>(uart.starts[i]) > static_cast<double>(uart.starts[i - 1]) + gap)
      starts.push_back(uart.starts[i]);
  }
  return starts;
}

// One channel update read from a Surnel stream: the sample of its last byte.
struct Update {
  int channel = 0;
  int code = 0;
  size_t sample = 0;
  bool operator==(const Update&) const = default;
};

// Pellow: 0LLLLLLL then 1CCHHHHH. A second byte without a first one is ignored, so a doubled
// stream reads the same as a single one.
inline std::vector<Update> ReadPellow(const std::vector<uint8_t>& bytes) {
  std::vector<Update> out;
  int low = -1;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if ((b & 0x80) == 0) {
      low = b;
    } else if (low >= 0) {
      out.push_back({(b >> 5) & 3, ((b & 0x1F) << 7) | low, i});
      low = -1;
    }
  }
  return out;
}

// Durnet: 100LLLLL, 000MMMMM, 0ab0CCHH in that order (ab = 01 for channels 0..3, 10 for 4..7);
// anything out of order drops the frame.
inline std::vector<Update> ReadDurnet(const std::vector<uint8_t>& bytes, int* malformed = nullptr) {
  std::vector<Update> out;
  int state = 0;
  int low = 0;
  int mid = 0;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint8_t b = bytes[i];
    if ((b & 0xE0) == 0x80) {
      low = b & 0x1F;
      state = 1;
    } else if ((b & 0xE0) == 0x00 && state == 1) {
      mid = b & 0x1F;
      state = 2;
    } else if (state == 2 && ((b & 0xF0) == 0x20 || (b & 0xF0) == 0x40)) {
      const int channel = ((b & 0x40) != 0 ? 4 : 0) | ((b >> 2) & 3);
      out.push_back({channel, ((b & 3) << 10) | (mid << 5) | low, i});
      state = 0;
    } else {
      if (state != 0 && malformed != nullptr) ++*malformed;
      state = 0;
    }
  }
  return out;
}

// How many bytes of the frames outside byte slot `slot` are not 0.
inline int StrayBytes(const Frames& frames, int slot) {
  int stray = 0;
  for (const Bytes& b : frames.bytes) {
    for (size_t k = 0; k < b.size(); ++k) {
      if (k != static_cast<size_t>(slot) && b[k] != 0) ++stray;
    }
  }
  return stray;
}

// What one link of a sample-multiplexed transport carries: every second sample from `phase`.
template <typename T>
std::vector<T> EverySecond(const std::vector<T>& x, size_t phase) {
  std::vector<T> out;
  for (size_t i = phase; i < x.size(); i += 2) out.push_back(x[i]);
  return out;
}

// A channel's 12-bit code for a voltage x and a code offset: x = -1..1 spans codes 1..4095.
inline int Code(float x, int offset) {
  const long v = static_cast<long>(std::trunc(static_cast<double>(x) * 2047.0 + 2048.5)) + offset;
  return static_cast<int>(v < 0 ? 0 : v > 4095 ? 4095 : v);
}

}  // namespace decoder
