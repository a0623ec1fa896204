// The per-sample frame of the Kavlan and Vintor controllers. The controller works out a slice's
// base bytes from its parameters and MIDI state; each sample then takes those bytes, lets the
// CV byte inputs (Kavlan) replace bytes, sets the gate bits of the gate inputs and of the serial
// MIDI streams, packs the frame, ORs in the thru words and writes both words as samples.
//
// Also the controllers' test patterns, which replace the whole frame.
#pragma once

#include <array>
#include <cstdint>

#include "modules/expander/expander_words.h"
#include "modules/expander/serial_midi.h"

namespace expander {

inline constexpr int kControllerCvInputs = 5;
inline constexpr int kControllerGateInputs = 8;

// A CV byte input: byte = trunc(scale × in + add) + base byte, limited to 0..255.
struct CvByteInput {
  const float* samples = nullptr;  // null: the byte keeps its base value
  float scale = 0.0f;
  float add = 0.0f;
};
// "Unipolar" reads 0..1, "Bipolar" -1..1, both onto 0..255.
inline constexpr CvByteInput UnipolarCvInput(const float* samples) {
  return {samples, 255.0f, 0.5f};
}
inline constexpr CvByteInput BipolarCvInput(const float* samples) {
  return {samples, 127.0f, 128.5f};
}

// The byte a CV input gives. A NaN input counts as 0, and the sum is limited before it becomes
// an integer; the limits cannot change a result, since the base byte lies in 0..255.
uint8_t CvInputByte(float input, float scale, float add, uint8_t base);

// Everything a controller hands over for one slice. Pointers start at the slice's first sample.
struct ControllerSlice {
  FrameLayout layout = FrameLayout::kKavlan;
  float fullScale = kFullScaleCatA;
  FrameBytes baseBytes{};  // each already 0..255

  // Bytes 0..cvInputCount-1 come from cvInputs (Kavlan; 0 for none).
  int cvInputCount = 0;
  std::array<CvByteInput, kControllerCvInputs> cvInputs{};

  // Gate input k sets gate bit gateSettings[k] - 1 while its sample is above 0 (setting 0: off).
  std::array<const float*, kControllerGateInputs> gateInputs{};
  std::array<int32_t, kControllerGateInputs> gateSettings{};

  // Streams 0..streamCount-1 drive gate bits min(firstStreamBit + s, last gate). While
  // streamsHeld is raised the streams do not move (their lines stay clear).
  MidiSerialStreams* streams = nullptr;
  int streamCount = 0;
  int firstStreamBit = 0;
  const SerialTiming* timing = nullptr;
  bool streamsHeld = false;

  ThruInput thru;
};

// Writes `frames` frames into left and right and returns the last frame's words (for the display
// copy); frames == 0 returns the frame of the base bytes alone.
FrameWords EncodeControllerFrames(const ControllerSlice& slice, float* left, float* right,
                                  uint32_t frames);

// "Test Signal" 1..5 of the controllers; the counter runs on across slices and is incremented
// before use. Every byte of the frame gets the same value; pattern 5 (Kavlan only) is a 20-bit
// ramp in bits 23..4 of the right word. No thru, no display copy.
class ControllerTestPattern {
 public:
  void Reset() { counter_ = 0; }
  // The next frame of a pattern; an unknown pattern (or 5 on a Vintor) gives a zero frame and
  // leaves the counter alone.
  FrameWords Next(int pattern, FrameLayout layout);
  // Writes `frames` frames of the pattern.
  void Write(int pattern, FrameLayout layout, float fullScale, float* left, float* right,
             uint32_t frames);
  uint32_t Counter() const { return counter_; }

 private:
  uint32_t counter_ = 0;
};

}  // namespace expander
