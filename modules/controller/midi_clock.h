// MIDI clock (24 per quarter note) and transport messages on the controllers' serial streams,
// locked to the host's tempo and position, optionally swung and shifted by an offset.
//
// Once per block the transport is read (start and stop are the playing flag of consecutive
// blocks). A start arms the clock at the next bar line and sends Start, or Song Position and
// Continue, with the first clock; a stop sends Stop at the next block's start. Clock positions
// are worked out from the block's song position in double precision, so that they fall on the
// same samples however the host cuts its blocks; a clock that falls on a block's end is carried
// to the next block's first sample.
#pragma once

#include <cstdint>
#include <optional>

#include "modules/expander/serial_midi.h"

namespace controller {

inline constexpr double kClocksPerQuarter = 24.0;

// The host transport as read at a block's start.
struct ControllerTransport {
  bool present = false;  // false: counts as playing with tempo 0 (no clock)
  bool playing = false;
  double tempo = 0.0;     // BPM
  double position = 0.0;  // quarter notes
  int32_t meterNumerator = 4;
  int32_t meterDenominator = 4;
  bool looping = false;
  double loopStart = 0.0;  // quarter notes
  double loopEnd = 0.0;
  std::optional<double> barStart;  // quarter notes
};

struct ClockSettings {
  bool clockOn = false;
  bool useSpp = false;
  double offset = 0.0;  // seconds; positive sends the clock earlier
  bool swing = false;
  double swingPeriod = 12.0;  // clocks
  double swingAmount = 0.5;
  bool delayStart = false;
  bool delayStop = false;
};

// The swing settings of "MIDI Clock Swing" (percent) and "MIDI Clock Swing Type" (0 "16", 1 "8");
// amount and period keep their last values while swing is off.
void ApplySwing(ClockSettings& settings, float swingPercent, int32_t swingType);

class MidiClock {
 public:
  MidiClock() = default;
  void Reset();

  // Once per block before it is processed. Returns true when the transport has just stopped (the
  // caller then sends its matching note-offs).
  bool PreRender(const ControllerTransport& transport, const ClockSettings& settings);

  // At a block's start: a pending Stop, a carried clock, and the sample of the next clock in a
  // block of `frames` frames (none when the clock does not run or none falls inside).
  void BeginBlock(const ClockSettings& settings, double sampleRate, int32_t polyphony,
                  expander::MidiSerialStreams& streams);
  // The sample of the next clock from the block's start, when the clock runs; it may lie beyond
  // the block.
  std::optional<int64_t> NextClock() const { return next_; }
  // At the sample NextClock(): the transport message and clocks due there, then the next one.
  void EmitClock(int32_t polyphony, expander::MidiSerialStreams& streams);
  // After the block's last slice, which ended at `end`.
  void EndBlock(int64_t end);

  // Serial output holds still for the block where playback starts or stops (when asked to).
  bool Delay() const { return delay_; }
  bool Playing() const { return playing_; }
  int32_t Counter() const { return counter_; }
  int32_t FirstClock() const { return firstClock_; }
  int32_t SongPosition() const { return songPosition_; }

 private:
  void Schedule();

  double tempo_ = 0.0;
  double position_ = 0.0;
  bool playing_ = false;
  bool startPending_ = false;
  bool stopPending_ = false;
  bool carry_ = false;
  int32_t counter_ = 0;
  int32_t firstClock_ = 0;
  int32_t songPosition_ = 0;
  bool delay_ = false;
  bool clockOn_ = false;

  // This block's clock scheduling.
  bool runs_ = false;
  double blockClocks_ = 0.0;  // the block's start in clocks, offset included
  double samplesPerClock_ = 0.0;
  bool swing_ = false;
  double swingPeriod_ = 12.0;
  double swingAmount_ = 0.5;
  int64_t n_ = 0;  // the next clock's number
  std::optional<int64_t> next_;
};

}  // namespace controller
