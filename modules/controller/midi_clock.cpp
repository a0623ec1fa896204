#include "modules/controller/midi_clock.h"

#include <algorithm>
#include <cmath>

#include "modules/shared/swing.h"

namespace controller {

namespace {

constexpr uint8_t kClock = 0xF8;
constexpr uint8_t kStart = 0xFA;
constexpr uint8_t kContinue = 0xFB;
constexpr uint8_t kStop = 0xFC;
constexpr uint8_t kSongPosition = 0xF2;
// Song Position counts sixteenth notes in two 7-bit bytes.
constexpr int32_t kLastSongPosition = 16383;
constexpr int32_t kClocksPerSixteenth = 6;
// Clocks a block may find unsent and still send at once (one late clock goes out as two).
constexpr int64_t kMostClocksBehind = 2;

// Clock numbers stay well inside 32 bits for any song position a host gives.
int32_t ClockNumber(double clocks) {
  return static_cast<int32_t>(std::clamp(clocks, -2.0e9, 2.0e9));
}

}  // namespace

void ApplySwing(ClockSettings& settings, float swingPercent, int32_t swingType) {
  settings.swing = std::fabs(swingPercent - 50.0f) > 0.1f;
  if (!settings.swing) return;
  settings.swingAmount = std::clamp(static_cast<double>(swingPercent) * 0.01, 0.05, 0.95);
  settings.swingPeriod = swingType == 0 ? 12.0 : 24.0;
}

void MidiClock::Reset() {
  *this = MidiClock();
}

bool MidiClock::PreRender(const ControllerTransport& transport, const ClockSettings& settings) {
  const bool wasPlaying = playing_;
  const double previousPosition = position_;
  tempo_ = 0.0;
  position_ = 0.0;
  playing_ = true;
  delay_ = false;
  clockOn_ = settings.clockOn;
  std::optional<double> barStart;
  double barLength = 4.0;
  if (transport.present) {
    playing_ = transport.playing;
    tempo_ = std::isfinite(transport.tempo) ? transport.tempo : 0.0;
    position_ = std::isfinite(transport.position) ? transport.position : 0.0;
    if (transport.meterNumerator > 0 && transport.meterDenominator > 0) {
      barLength = 4.0 * transport.meterNumerator / transport.meterDenominator;
    }
    barStart = transport.barStart;
  }

  if (!wasPlaying && playing_) {
    delay_ = settings.delayStart;
    startPending_ = true;
    counter_ = firstClock_ = songPosition_ = 0;
    carry_ = false;
    if (tempo_ != 0.0) {
      const double p = settings.offset * tempo_ / 60.0 + position_;
      double bar = barStart ? *barStart : std::floor(p / barLength) * barLength;
      // The clock begins at the next bar line, or at p itself on one.
      if (bar < p) bar += barLength;
      if (settings.clockOn) {
        firstClock_ = ClockNumber(std::trunc(bar * kClocksPerQuarter));
        counter_ = firstClock_ - 1;
        if (settings.useSpp) songPosition_ = firstClock_ / kClocksPerSixteenth;
      }
    }
  } else if (playing_) {
    if (position_ <= previousPosition && transport.looping &&
        transport.loopStart < transport.loopEnd && settings.clockOn) {
      // A loop jump: the counter goes back with the song, so the clock runs on without a burst.
      counter_ -=
          ClockNumber(std::trunc((transport.loopEnd - transport.loopStart) * kClocksPerQuarter));
    }
  }
  if (wasPlaying && !playing_) {
    delay_ = settings.delayStop;
    startPending_ = false;
    stopPending_ = true;
    return true;
  }
  return false;
}

void MidiClock::BeginBlock(const ClockSettings& settings, double sampleRate, int32_t polyphony,
                           expander::MidiSerialStreams& streams) {
  clockOn_ = settings.clockOn;
  runs_ = settings.clockOn && tempo_ != 0.0 && playing_ && sampleRate > 0.0;
  next_.reset();
  if (runs_) {
    blockClocks_ = settings.offset * tempo_ * 0.4 + position_ * kClocksPerQuarter;
    swing_ = settings.swing;
    swingPeriod_ = settings.swingPeriod;
    swingAmount_ = settings.swingAmount;
    samplesPerClock_ = sampleRate * 2.5 / tempo_;
    const double straight =
        swing_ ? modules::UnswingTime(blockClocks_, swingPeriod_, swingAmount_) : blockClocks_;
    n_ = static_cast<int64_t>(std::ceil(std::clamp(straight, -2.0e9, 2.0e9)));
    // A host that tells no loop jumps all the same: far from the count, the count follows the
    // song, rather than racing after it in double clocks or waiting for it to come round again.
    const int64_t due = static_cast<int64_t>(counter_) + 1;
    if (!startPending_ && (n_ > due + kMostClocksBehind || n_ < due - kMostClocksBehind)) {
      counter_ = ClockNumber(static_cast<double>(n_ - 1));
    }
    Schedule();
  }
  if (stopPending_) {
    if (settings.clockOn) streams.BroadcastByte(polyphony, kStop);
    stopPending_ = false;
  }
  if (carry_ && runs_) {
    n_ = static_cast<int64_t>(counter_) + 1;
    next_ = 0;
  }
  carry_ = false;
}

void MidiClock::Schedule() {
  const double t = swing_ ? modules::SwingTime(static_cast<double>(n_), swingPeriod_, swingAmount_)
                          : static_cast<double>(n_);
  next_ = static_cast<int64_t>(std::trunc((t - blockClocks_) * samplesPerClock_ + 0.5));
}

void MidiClock::EmitClock(int32_t polyphony, expander::MidiSerialStreams& streams) {
  const int64_t d = n_ - counter_;
  if (d > 0) {
    if (startPending_) {
      if (songPosition_ != 0) {
        // A pre-roll gives a negative position: Song Position has no room for it, nor for
        // anything past its 14 bits.
        const int32_t sixteenths = std::clamp(songPosition_, 0, kLastSongPosition);
        streams.Broadcast3Bytes(polyphony, kSongPosition, static_cast<uint8_t>(sixteenths & 0x7F),
                                static_cast<uint8_t>((sixteenths >> 7) & 0x7F));
        streams.BroadcastByte(polyphony, kContinue);
      } else {
        streams.BroadcastByte(polyphony, kStart);
      }
      startPending_ = false;
    }
    streams.BroadcastByte(polyphony, kClock);
    ++counter_;
    if (d >= 2) {
      streams.BroadcastByte(polyphony, kClock);
      ++counter_;
    }
  }
  ++n_;
  Schedule();
}

void MidiClock::EndBlock(int64_t end) {
  if (runs_ && next_ && *next_ == end && firstClock_ <= n_) carry_ = true;
}

}  // namespace controller
