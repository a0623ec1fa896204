// MIDI sent through an expander as a slow serial line on one gate bit. Each byte goes out as a
// start bit, eight data bits (least significant first), a stop bit and one idle step, at roughly
// 31250 baud. A gate bit is SET for the active level of the MIDI current loop (logic 0): during
// the start bit and every data bit that is 0. It is clear for 1 bits, the stop bit, the idle step
// and whenever nothing is queued.
//
// A bit lasts a whole number of samples, so the line is approximated per sample rate by a fixed
// table of samples per bit; the tables keep the sample at every bit's centre inside that bit,
// which is where a receiver looks. At any other rate the line stays idle and the
// queued bytes wait.
//
// Each stream queues its bytes in a fixed ring, so appending and sending on the audio thread
// never allocates or moves the queue; a message that does not fit is dropped whole (a SysEx with
// one line on standard error).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "modules/expander/expander_words.h"

namespace expander {

// 0 for an unsupported rate; 1..6 for 44100, 48000, 88200, 96000, 176400 and 192000 Hz (exact).
int SampleRateCode(double sampleRate);

// Bit positions of one byte on the line.
inline constexpr uint8_t kSerialStartBit = 0;  // 1..8 the data bits, least significant first
inline constexpr uint8_t kSerialStopBit = 9;
// The idle step; the byte leaves the queue on its last sample.
inline constexpr uint8_t kSerialEndStep = 10;
inline constexpr int kMaxSerialByteSamples = 64;

// One byte's samples at one rate: the bit position of each 1-based phase p at position[p - 1].
struct SerialTiming {
  uint8_t length = 0;  // samples per byte
  std::array<uint8_t, kMaxSerialByteSamples> position{};
};

// The timing of a frame layout at a sample-rate code; null for code 0 (nothing is sent).
const SerialTiming* SerialTimingFor(FrameLayout layout, int rateCode);

class MidiSerialStream {
 public:
  // The longest SysEx a module is handed, its 0xF0 included: patch dumps run to tens of KiB.
  static constexpr uint32_t kLongestSysEx = 65536;
  // One such message, and the notes and controllers queued around it.
  static constexpr uint32_t kCapacity = kLongestSysEx + 4096;

  // The ring is made here, never on the audio thread.
  MidiSerialStream() : ring_(kCapacity) {}

  // Empty and idle.
  void Reset() {
    head_ = 0;
    count_ = 0;
    phase_ = 0;
  }

  // Queues a message whole, or drops it whole when it does not fit; starts the line when idle.
  bool Append(std::span<const uint8_t> bytes);
  // 0xF0 followed by a stored SysEx body, as one message.
  bool AppendSysEx(std::span<const uint8_t> body);

  // One sample: whether the gate bit is set, then the line moves on by a sample. Without a
  // timing (unsupported rate) the line is clear and nothing moves.
  bool Step(const SerialTiming* timing);
  // The gate level of the current sample without moving on (a held line).
  bool Level(const SerialTiming* timing) const;

  uint32_t Count() const { return count_; }
  uint32_t Room() const { return kCapacity - count_; }
  // 0 idle, else the 1-based sample within the byte being sent.
  int32_t Phase() const { return phase_; }
  // The byte being sent (or next to go); meaningful when Count() > 0.
  uint8_t Front() const { return ring_[head_]; }

 private:
  bool Push(std::span<const uint8_t> bytes);

  std::vector<uint8_t> ring_;
  uint32_t head_ = 0;
  uint32_t count_ = 0;
  int32_t phase_ = 0;
};

// A controller's eight streams (0..7). Stream s of a controller with "MIDI Out Output" o drives
// gate bit min(o + s, last gate of the frame).
class MidiSerialStreams {
 public:
  static constexpr int kStreamCount = 8;

  void Reset();

  MidiSerialStream& Stream(int s) { return streams_[static_cast<size_t>(s)]; }
  const MidiSerialStream& Stream(int s) const { return streams_[static_cast<size_t>(s)]; }

  // Appends to one stream; false (and nothing queued) when it does not fit or s is not 0..7.
  bool SendByteToStream(int s, uint8_t a);
  bool Send2BytesToStream(int s, uint8_t a, uint8_t b);
  bool Send3BytesToStream(int s, uint8_t a, uint8_t b, uint8_t c);
  bool SendSysExToStream(int s, std::span<const uint8_t> body);

  // The same message to every stream 0..polyphony ("MIDI Out Polyphony", 0..7); a stream that
  // has no room drops it alone. True when every stream took it.
  bool BroadcastByte(int polyphony, uint8_t a);
  bool Broadcast2Bytes(int polyphony, uint8_t a, uint8_t b);
  bool Broadcast3Bytes(int polyphony, uint8_t a, uint8_t b, uint8_t c);

 private:
  bool Send(int s, std::span<const uint8_t> bytes);
  bool Broadcast(int polyphony, std::span<const uint8_t> bytes);

  std::array<MidiSerialStream, kStreamCount> streams_;
};

}  // namespace expander
