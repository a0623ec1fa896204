/*
 * Builds the controllers' per-sample data frames. EncodeControllerFrames starts each sample from
 * the base bytes, lets CV inputs replace leading bytes, ORs in gate bits from gate inputs and
 * serial MIDI streams, packs, adds thru words and writes two samples. ControllerTestPattern keeps
 * its counter across calls until Reset.
 */
#include "modules/expander/controller_frame.h"

#include <algorithm>

namespace expander {

uint8_t CvInputByte(float input, float scale, float add, uint8_t base) {
  // x == x is false only for NaN, so a NaN input counts as 0.
  if (!(input == input)) input = 0.0f;
  double v = static_cast<double>(scale) * input + add;
  if (!(v == v)) v = add;  // an infinite input on a zero scale
  // Clamping before the int cast keeps the conversion in range; ±256 is enough, since with a base
  // of 0..255 any sum beyond it ends at 0 or 255 anyway.
  v = std::clamp(v, -256.0, 256.0);
  return static_cast<uint8_t>(std::clamp(static_cast<int32_t>(v) + base, 0, 255));
}

FrameWords EncodeControllerFrames(const ControllerSlice& slice, float* left, float* right,
                                  uint32_t frames) {
  const int lastGate = GateCount(slice.layout) - 1;
  const int cvCount = std::clamp(slice.cvInputCount, 0, kControllerCvInputs);
  // Without a streams object no stream bits are set, whatever streamCount says.
  const int streamCount = slice.streams != nullptr
                              ? std::clamp(slice.streamCount, 0, MidiSerialStreams::kStreamCount)
                              : 0;
  // Packing the base bytes first gives the returned words when frames is 0.
  FrameWords words = PackFrame(slice.layout, slice.baseBytes);
  for (uint32_t i = 0; i < frames; ++i) {
    FrameBytes bytes = slice.baseBytes;
    for (int k = 0; k < cvCount; ++k) {
      const CvByteInput& cv = slice.cvInputs[static_cast<size_t>(k)];
      if (cv.samples == nullptr) continue;
      bytes[static_cast<size_t>(k)] =
          CvInputByte(cv.samples[i], cv.scale, cv.add, slice.baseBytes[static_cast<size_t>(k)]);
    }
    for (int k = 0; k < kControllerGateInputs; ++k) {
      const int32_t setting = slice.gateSettings[static_cast<size_t>(k)];
      const float* input = slice.gateInputs[static_cast<size_t>(k)];
      // Setting s drives gate s - 1; on a Kavlan (last gate 39) setting 41 would name gate 40,
      // outside the frame, and is ignored.
      if (setting >= 1 && setting - 1 <= lastGate && input != nullptr && input[i] > 0.0f) {
        SetGateBit(bytes, setting - 1);
      }
    }
    if (!slice.streamsHeld) {
      for (int s = 0; s < streamCount; ++s) {
        // Each stream steps once per sample, so its bit timing follows the sample rate; a held
        // slice skips Step and the phases stay put.
        if (slice.streams->Stream(s).Step(slice.timing)) {
          SetGateBit(bytes, std::clamp(slice.firstStreamBit + s, 0, lastGate));
        }
      }
    }
    words = PackFrame(slice.layout, bytes);
    if (slice.thru.Active()) words |= slice.thru.Words(i, slice.fullScale);
    WriteFrame(words, slice.fullScale, left, right, i);
  }
  return words;
}

FrameWords ControllerTestPattern::Next(int pattern, FrameLayout layout) {
  uint32_t value = 0;
  switch (pattern) {
    case 1:
      // Pattern 1: every byte is 255 once in each 8 frames, 0 otherwise.
      counter_ = (counter_ + 1) & 7;
      value = counter_ == 0 ? 255 : 0;
      break;
    case 2:
      counter_ = (counter_ + 1) % 6;
      value = 48 * counter_;
      break;
    case 3:
      counter_ = (counter_ + 1) & 255;
      value = counter_;
      break;
    case 4:
      counter_ = (counter_ + 1) & 0x1FFFF;
      // counter >> 14 runs 0..7, so a single set bit climbs from bit 0 to bit 7, moving every
      // 16384 frames.
      value = 1u << (counter_ >> 14);
      break;
    case 5:
      if (layout != FrameLayout::kKavlan) return {};
      counter_ = (counter_ + 1) & 0xFFFFF;
      return {0, counter_ << 4};
    default:
      return {};
  }
  FrameBytes bytes;
  bytes.fill(static_cast<uint8_t>(value));
  return PackFrame(layout, bytes);
}

void ControllerTestPattern::Write(int pattern, FrameLayout layout, float fullScale, float* left,
                                  float* right, uint32_t frames) {
  for (uint32_t i = 0; i < frames; ++i)
    WriteFrame(Next(pattern, layout), fullScale, left, right, i);
}

}  // namespace expander
