/*
 * Turns queued MIDI bytes into one gate level per sample. Each rate's timing is a flat table built
 * at compile time from samples per bit position, so position[p - 1] names the bit that phase p
 * falls in. Each stream is a ring queue with a phase: Push starts an idle line at phase 1, Step
 * reads the front byte's level at that phase and advances, and on the byte's last sample drops it
 * and starts the next byte or goes idle. MidiSerialStreams routes single-stream and broadcast
 * sends onto its eight streams.
 */
#include "modules/expander/serial_midi.h"

#include <algorithm>
#include <cstdio>

namespace expander {
namespace {

// Samples per position: start, data bits 1..8, stop, end.
using StepRow = std::array<uint8_t, 11>;

// A row's sum is the samples per byte: the 44100 row gives 15, the 192000 row 62, within the 64
// the timing holds.
constexpr StepRow kKavlanRows[6] = {
    {1, 2, 1, 2, 1, 2, 1, 1, 2, 1, 1},  // 44100
    {2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 1},  // 48000
    {3, 3, 3, 2, 3, 3, 3, 3, 2, 3, 1},  // 88200
    {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 1},  // 96000
    {6, 5, 6, 6, 5, 6, 5, 6, 6, 6, 1},  // 176400
    {6, 6, 6, 7, 6, 6, 6, 6, 6, 6, 1},  // 192000
};

constexpr SerialTiming TimingOf(const StepRow& row, int multiplier) {
  SerialTiming timing;
  int p = 0;
  for (uint8_t position = 0; position < row.size(); ++position) {
    // Position k is repeated row[k] × multiplier times, so phases fill the positions in order.
    for (int i = 0; i < row[position] * multiplier; ++i) timing.position[p++] = position;
  }
  timing.length = static_cast<uint8_t>(p);
  return timing;
}

// The Vintor scales the 44100 and 48000 rows by 1, 2 or 4, the end step included.
constexpr SerialTiming VintorTiming(int rateCode) {
  const bool family44 = rateCode % 2 == 1;
  // Odd codes are the 44.1 kHz family; codes 1-2 scale by 1, 3-4 by 2, 5-6 by 4, so code 6 uses
  // the 48000 row (16 samples) × 4 = 64, the whole table.
  const int multiplier = rateCode <= 2 ? 1 : rateCode <= 4 ? 2 : 4;
  return TimingOf(kKavlanRows[family44 ? 0 : 1], multiplier);
}

constexpr std::array<SerialTiming, 6> kKavlanTimings = {
    TimingOf(kKavlanRows[0], 1), TimingOf(kKavlanRows[1], 1), TimingOf(kKavlanRows[2], 1),
    TimingOf(kKavlanRows[3], 1), TimingOf(kKavlanRows[4], 1), TimingOf(kKavlanRows[5], 1)};
constexpr std::array<SerialTiming, 6> kVintorTimings = {VintorTiming(1), VintorTiming(2),
                                                        VintorTiming(3), VintorTiming(4),
                                                        VintorTiming(5), VintorTiming(6)};

// The line level of a position of byte `value`: set for the start bit and for data bits that are
// 0, clear for everything else.
bool LevelAt(uint8_t position, uint8_t value) {
  if (position == kSerialStartBit) return true;
  // Data position n carries bit n - 1 of the byte; positions 9 and 10 fall through to clear.
  if (position <= 8) return ((value >> (position - 1)) & 1) == 0;
  return false;
}

}  // namespace

int SampleRateCode(double sampleRate) {
  constexpr double kRates[6] = {44100, 48000, 88200, 96000, 176400, 192000};
  for (int i = 0; i < 6; ++i) {
    // Only exact rates match; any other rate gives 0 and no timing.
    if (sampleRate == kRates[i]) return i + 1;
  }
  return 0;
}

const SerialTiming* SerialTimingFor(FrameLayout layout, int rateCode) {
  if (rateCode < 1 || rateCode > 6) return nullptr;
  const auto index = static_cast<size_t>(rateCode - 1);
  return layout == FrameLayout::kKavlan ? &kKavlanTimings[index] : &kVintorTimings[index];
}

bool MidiSerialStream::Push(std::span<const uint8_t> bytes) {
  if (bytes.size() > Room()) return false;
  // The first free slot after the queued bytes, wrapping at kCapacity.
  uint32_t at = (head_ + count_) % kCapacity;
  for (uint8_t b : bytes) {
    ring_[at] = b;
    at = at + 1 == kCapacity ? 0 : at + 1;
  }
  count_ += static_cast<uint32_t>(bytes.size());
  // Only an idle line is started; a byte already in flight keeps its phase.
  if (phase_ == 0 && count_ > 0) phase_ = 1;
  return true;
}

bool MidiSerialStream::Append(std::span<const uint8_t> bytes) {
  return Push(bytes);
}

bool MidiSerialStream::AppendSysEx(std::span<const uint8_t> body) {
  // Room for the 0xF0 and the body is checked together, so neither push below can fail and leave
  // half a message queued.
  if (body.size() + 1 > Room()) return false;
  const uint8_t start = 0xF0;
  Push({&start, 1});
  Push(body);
  return true;
}

bool MidiSerialStream::Level(const SerialTiming* timing) const {
  if (timing == nullptr || phase_ <= 0 || count_ == 0) return false;
  // Clamped to length so the index stays inside the table when the phase is left from a longer
  // timing.
  const int32_t p = std::min<int32_t>(phase_, timing->length);
  return LevelAt(timing->position[static_cast<size_t>(p - 1)], ring_[head_]);
}

bool MidiSerialStream::Step(const SerialTiming* timing) {
  if (timing == nullptr || phase_ <= 0 || count_ == 0) return false;
  const bool level = Level(timing);
  // Phase equal to length is the byte's final sample; its level is still returned before the byte
  // leaves the queue.
  if (phase_ >= timing->length) {
    // The last sample of the idle step: the byte is done.
    head_ = head_ + 1 == kCapacity ? 0 : head_ + 1;
    --count_;
    phase_ = count_ > 0 ? 1 : 0;
  } else {
    ++phase_;
  }
  return level;
}

void MidiSerialStreams::Reset() {
  for (MidiSerialStream& stream : streams_) stream.Reset();
}

bool MidiSerialStreams::Send(int s, std::span<const uint8_t> bytes) {
  if (s < 0 || s >= kStreamCount) return false;
  return Stream(s).Append(bytes);
}

bool MidiSerialStreams::Broadcast(int polyphony, std::span<const uint8_t> bytes) {
  // Polyphony is clamped, so 9 sends to all eight streams and a negative value to stream 0 only.
  const int last = std::clamp(polyphony, 0, kStreamCount - 1);
  bool all = true;
  // Append comes before &&, so every stream gets its try even after one has failed.
  for (int s = 0; s <= last; ++s) all = Stream(s).Append(bytes) && all;
  return all;
}

bool MidiSerialStreams::SendByteToStream(int s, uint8_t a) {
  const uint8_t bytes[] = {a};
  return Send(s, bytes);
}

bool MidiSerialStreams::Send2BytesToStream(int s, uint8_t a, uint8_t b) {
  const uint8_t bytes[] = {a, b};
  return Send(s, bytes);
}

bool MidiSerialStreams::Send3BytesToStream(int s, uint8_t a, uint8_t b, uint8_t c) {
  const uint8_t bytes[] = {a, b, c};
  return Send(s, bytes);
}

bool MidiSerialStreams::SendSysExToStream(int s, std::span<const uint8_t> body) {
  if (s < 0 || s >= kStreamCount) return false;
  if (Stream(s).AppendSysEx(body)) return true;
  // The size reported counts the 0xF0 as well as the body.
  std::fprintf(stderr, "MIDI serial stream %d: no room for a SysEx of %zu bytes, dropped\n", s,
               body.size() + 1);
  return false;
}

bool MidiSerialStreams::BroadcastByte(int polyphony, uint8_t a) {
  const uint8_t bytes[] = {a};
  return Broadcast(polyphony, bytes);
}

bool MidiSerialStreams::Broadcast2Bytes(int polyphony, uint8_t a, uint8_t b) {
  const uint8_t bytes[] = {a, b};
  return Broadcast(polyphony, bytes);
}

bool MidiSerialStreams::Broadcast3Bytes(int polyphony, uint8_t a, uint8_t b, uint8_t c) {
  const uint8_t bytes[] = {a, b, c};
  return Broadcast(polyphony, bytes);
}

}  // namespace expander
