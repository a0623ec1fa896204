#include "modules/sync/sync_core.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "modules/shared/finite_samples.h"
#include "modules/shared/polynomial_sine.h"
#include "modules/shared/swing.h"

namespace QvrlMirelockSync {

namespace {

// Clock indices and frame offsets stay far inside 64 bits whatever the host reports.
constexpr double kLargestIndex = 4.0e15;
constexpr int64_t kNoClock = std::numeric_limits<int64_t>::max();
// More clocks than this between the count and the position is a jump of the transport.
constexpr int64_t kMostClocksBehind = 2;
// The low time between a pulse and the clock that cuts it short: long enough for a follower's
// input to see the output fall, short enough to leave the pulse most of its length.
constexpr double kEdgeGapSeconds = 1.0e-4;
constexpr int32_t kLeastEdgeGap = 2;

int64_t IndexOf(double clocks) {
  if (!(clocks == clocks)) return 0;
  return static_cast<int64_t>(std::clamp(clocks, -kLargestIndex, kLargestIndex));
}

int32_t Half(int32_t p) {
  return std::max(1, p / 2);
}
int32_t Quarter(int32_t p) {
  return std::max(1, p / 4);
}
int32_t Eighth(int32_t p) {
  return std::max(1, p / 8);
}

bool IsOutput(uint32_t choice) {
  return choice >= 1 && choice < kFirstGateChoice;
}

// The level channel of "Output n": the module has two outputs, so 2 to 6 all land on the second.
int LevelChannel(uint32_t choice) {
  return choice == 1 ? 0 : 1;
}

// The byte of a level between -1 and 1 scaled to 0..255, limited to a byte.
uint8_t LevelByte(double v) {
  const double b = std::trunc(v * 255.0 + 0.5);
  return static_cast<uint8_t>(std::clamp(b, 0.0, 255.0));
}

}  // namespace

double SyncClocksPerQuarter(const SyncSettings& s) {
  double base = 0.0;
  if (s.dinSyncType == 1) base = 24.0;
  if (s.dinSyncType == 2) base = 48.0;
  if (s.dinSyncType == 3) base = std::max(1.0f, s.ppqn);
  return base * s.divisorFactor / static_cast<double>(std::max(1, s.multiplier));
}

// Where the clock stands in the current slice: the block start in clocks, the samples per clock,
// the next clock and its frame in the slice.
struct SyncCore::Schedule {
  double blockClock = 0.0;
  double samplesPerClock = 0.0;
  double clocksPerQuarter = 0.0;
  uint32_t blockFrame = 0;
  const SyncSettings* settings = nullptr;
  // The clocks asked for are mostly the ones the last slices asked for: their swung times are
  // kept.
  SwungClockTimes* swungTimes = nullptr;
  int64_t next = 0;
  int64_t offset = kNoClock;

  double TimeOf(int64_t clock) const {
    const double j = static_cast<double>(clock);
    if (!settings->swingActive) return j;
    SwungClockTimes& t = *swungTimes;
    const bool same = t.period == settings->swingPeriod && t.amount == settings->swingAmount;
    if (same && t.clock == clock) return t.time;
    if (same && t.hasEarlier && t.clock - 1 == clock) return t.earlierTime;
    const double time = modules::SwingTime(j, settings->swingPeriod, settings->swingAmount);
    t = {settings->swingPeriod,
         settings->swingAmount,
         clock,
         time,
         same && t.clock + 1 == clock,
         t.time};
    return time;
  }
  // The frame of a clock in the slice, rounded to the nearest frame of the block.
  int64_t OffsetOf(int64_t clock) const {
    const double frames = std::trunc((TimeOf(clock) - blockClock) * samplesPerClock + 0.5);
    return IndexOf(frames) - static_cast<int64_t>(blockFrame);
  }
};

void SyncCore::Reset() {
  SetSettings({});
  rateTerms_ = {};
  swungTimes_ = {};
  playing_ = false;
  tempo_ = 0.0;
  position_ = 0.0;
  transport_ = {};
  timeline_ = {};
  clockPosition_ = 0.0;
  blockFrame_ = 0;
  firstClock_ = false;
  ClearCounting();
  fskPhase_ = 0.0f;
  lastLayout_ = expander::FrameLayout::kKavlan;
  lastWords_ = {};
}

bool SyncCore::ClockRuns(double clocksPerQuarter) const {
  // A tempo of 0 (no transport) gives no clock; nothing below divides by it.
  return playing_ && tempo_ > 0.0 && clocksPerQuarter > 0.0 && sampleRate_ > 0.0;
}

bool SyncCore::ReadsMeterAndLoop(bool playing, double position) const {
  if (!playing) return false;
  if (!playing_) return true;
  const double p = std::isfinite(position) ? position : 0.0;
  return p <= position_ && settings_.dinSyncType != 0;
}

void SyncCore::PreRender(const SyncTransport& transport) {
  const double previousPosition = position_;
  const bool wasPlaying = playing_;
  transport_ = transport;
  playing_ = transport.playing;
  tempo_ = std::isfinite(transport.tempo) && transport.tempo > 0.0 ? transport.tempo : 0.0;
  position_ = std::isfinite(transport.position) ? transport.position : 0.0;
  blockFrame_ = 0;
  FollowTimeline();

  if (!wasPlaying && playing_) {
    Start();
    return;
  }
  const bool loopActive = transport.looping && transport.loopStart < transport.loopEnd &&
                          std::isfinite(transport.loopEnd - transport.loopStart);
  if (playing_ && position_ <= previousPosition && loopActive && settings_.dinSyncType != 0) {
    if (firstClock_) {
      // The count still waits for its first clock: it goes back with the loop.
      const double cq = SyncClocksPerQuarter(settings_);
      lastClock_ -= IndexOf(std::trunc(cq * (transport.loopEnd - transport.loopStart)));
      nextExpected_ = lastClock_ + 1;
    } else {
      // The count takes up the grid where the loop brought the position, whatever the loop's
      // length in clocks: winding it back by a whole number of clocks would lose or repeat one
      // where the loop starts or ends off the grid.
      followWrap_ = true;
    }
  }
  if (wasPlaying && !playing_) Stop();
}

void SyncCore::FollowTimeline() {
  const double quartersPerSample =
      playing_ && tempo_ > 0.0 && sampleRate_ > 0.0 ? tempo_ / (60.0 * sampleRate_) : 0.0;
  timeline_.Follow(playing_, position_, quartersPerSample);
  clockPosition_ = timeline_.PositionAt(timeline_.samples);
}

void SyncCore::ClearCounting() {
  runLevel_ = 0;
  runCountdown_ = 0;
  runWait_ = 0;
  clockWait_ = 0;
  pulseState_ = kPulseIdle;
  pulseCountdown_ = 0;
  pulseLength_ = 0;
  period_ = 0;
  periodSamplesPerClock_ = 0.0;
  lastClock_ = 0;
  storedClocksPerQuarter_ = 0.0;
  nextExpected_ = 1;
  followWrap_ = false;
}

void SyncCore::Start() {
  firstClock_ = true;
  // A stop pulse still running carries on, so that a start pulse after it has an edge.
  const int32_t runLevel = runLevel_;
  const int32_t runCountdown = runCountdown_;
  const int32_t runWait = runWait_;
  ClearCounting();
  runLevel_ = runLevel;
  runCountdown_ = runCountdown;
  runWait_ = runWait;
  if (tempo_ <= 0.0) return;
  const double x = settings_.offsetSeconds * tempo_ * (1.0 / 60.0) + clockPosition_;
  int32_t numerator = transport_.meterNumerator;
  int32_t denominator = transport_.meterDenominator;
  if (numerator <= 0 || denominator <= 0) numerator = denominator = 4;
  const double bar = numerator * 4.0 / denominator;
  double b = transport_.hasBarStart && std::isfinite(transport_.barStart)
                 ? transport_.barStart
                 : std::floor(x / bar) * bar;
  // The first clock falls on the bar line at or after the start (offset included).
  if (b < x) b += std::ceil((x - b) / bar) * bar;
  if (settings_.dinSyncType == 0) return;
  const double cq = SyncClocksPerQuarter(settings_);
  storedClocksPerQuarter_ = cq;
  nextExpected_ = IndexOf(std::trunc(cq * b));
  lastClock_ = nextExpected_ - 1;
}

void SyncCore::Stop() {
  firstClock_ = false;
  pulseState_ = kPulseIdle;
  pulseCountdown_ = 0;
  clockWait_ = 0;
  if (settings_.runSignalType == kRunSignalStartStop || settings_.runSignalType == kRunSignalStop) {
    if (runLevel_ == 1) {
      // A run pulse still high: the stop pulse follows a gap, so that it has an edge of its own.
      runLevel_ = 0;
      runCountdown_ = 0;
      runWait_ = EdgeGap();
    } else {
      runLevel_ = 1;
      runCountdown_ = settings_.runTriggerSamples;
    }
  } else {
    runLevel_ = 0;
    runCountdown_ = 0;
  }
}

void SyncCore::ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames) {
  const float* in[2] = {inputs[0], inputs[1]};
  float* out[2] = {outputs[0], outputs[1]};
  Schedule c;
  c.settings = &settings_;
  c.swungTimes = &swungTimes_;
  c.clocksPerQuarter = clocksPerQuarter_;
  const bool runs = ClockRuns(c.clocksPerQuarter);
  if (runs) {
    const double cq = c.clocksPerQuarter;
    RateTerms& r = rateTerms_;
    if (!(r.clocksPerQuarter == cq && r.tempo == tempo_ &&
          r.offsetSeconds == settings_.offsetSeconds && r.sampleRate == sampleRate_)) {
      r = {cq,
           tempo_,
           settings_.offsetSeconds,
           sampleRate_,
           settings_.offsetSeconds * tempo_ / (60.0 / cq),
           sampleRate_ * (60.0 / cq) / tempo_};
    }
    c.blockClock = r.offsetClocks + cq * clockPosition_;
    c.samplesPerClock = r.samplesPerClock;
    if (pulseState_ != kPulseIdle && periodSamplesPerClock_ > 0.0 &&
        c.samplesPerClock != periodSamplesPerClock_) {
      ScalePulse(c.samplesPerClock);
    }
    c.blockFrame = blockFrame_;
    const double x = c.blockClock + static_cast<double>(blockFrame_) / c.samplesPerClock;
    c.next = FirstClockFrom(x, nextExpected_);
    c.offset = c.OffsetOf(c.next);
    if (cq == storedClocksPerQuarter_) {
      const int64_t expected = nextExpected_;
      if (followWrap_) {
        // A clock that lies before the position by less than the rounding to a frame is still
        // this slice's.
        if (c.OffsetOf(c.next - 1) >= 0) {
          c.next -= 1;
          c.offset = c.OffsetOf(c.next);
        }
        lastClock_ = c.next - 1;
      } else if (c.next > expected + kMostClocksBehind) {
        // The transport jumped ahead: the count follows it rather than racing after it.
        lastClock_ = c.next - 1;
      } else if (c.next > expected) {
        // Clocks the last slice did not reach are played at once: one as a pulse, two as a
        // double pulse.
        c.next -= 1;
        c.offset = 0;
      } else if (c.next < expected - kMostClocksBehind && !firstClock_) {
        // The transport jumped back outside a loop: the count follows it instead of waiting for
        // the position to come round again.
        lastClock_ = c.next - 1;
      } else if (c.next < expected) {
        c.next = expected;
        c.offset = c.OffsetOf(expected);
      }
    }
  }

  uint32_t f = 0;
  while (f < frames) {
    if (runs) MakeRoomForClock(c, f);
    if (runs && c.offset <= static_cast<int64_t>(f) && clockWait_ == 0) {
      ClockDue(c);
      MakeRoomForClock(c, f);
    }
    int64_t end = frames;
    if (runs && c.offset > static_cast<int64_t>(f) && c.offset < end) end = c.offset;
    if (pulseState_ != kPulseIdle) end = std::min<int64_t>(end, f + int64_t{pulseCountdown_});
    if (runCountdown_ > 0) end = std::min<int64_t>(end, f + int64_t{runCountdown_});
    if (clockWait_ > 0) end = std::min<int64_t>(end, f + int64_t{clockWait_});
    if (runWait_ > 0) end = std::min<int64_t>(end, f + int64_t{runWait_});
    end = std::max<int64_t>(end, f + 1);
    const auto m = static_cast<uint32_t>(end - f);
    Generate(in, out, m);
    if (pulseState_ != kPulseIdle) {
      pulseCountdown_ -= static_cast<int32_t>(m);
      if (pulseCountdown_ <= 0) AdvancePulse();
    }
    if (runCountdown_ > 0) {
      runCountdown_ -= static_cast<int32_t>(m);
      if (runCountdown_ <= 0) {
        runCountdown_ = 0;
        runLevel_ = 0;
      }
    }
    clockWait_ = std::max(0, clockWait_ - static_cast<int32_t>(m));
    if (runWait_ > 0) {
      runWait_ -= static_cast<int32_t>(m);
      if (runWait_ <= 0) {
        runWait_ = 0;
        runLevel_ = 1;
        runCountdown_ = settings_.runTriggerSamples;
      }
    }
    f += m;
  }
  nextExpected_ = runs ? c.next : 0;
  followWrap_ = false;
  blockFrame_ += frames;
  timeline_.samples += frames;
}

// The first clock at or after `clock` (in swung time). Where the swung times of `expected` and
// the clock before it are known and lie around `clock` with room to spare, that is `expected`:
// the unswing is exact to within some ulps of its operands, far inside the margin, so it could
// only give a number in (expected - 1, expected) there, and it is not computed.
int64_t SyncCore::FirstClockFrom(double clock, int64_t expected) const {
  const SyncSettings& s = settings_;
  if (!s.swingActive) return IndexOf(std::ceil(clock));
  const double period = s.swingPeriod;
  const double amount = s.swingAmount;
  const SwungClockTimes& t = swungTimes_;
  const auto e = static_cast<double>(expected);
  if (t.period == period && t.amount == amount && t.clock == expected && t.hasEarlier &&
      period > 0.0 && std::isfinite(period) && amount > 0.0 && amount < 1.0 &&
      std::isfinite(clock) && std::fabs(e) < kLargestIndex) {
    const double margin = 1e-9 * (std::fabs(clock) + std::fabs(e) + period + 1.0) *
                          (1.0 + 1.0 / std::min(amount, 1.0 - amount));
    if (t.earlierTime + margin < clock && clock < t.time - margin) return expected;
  }
  return IndexOf(std::ceil(modules::UnswingTime(clock, period, amount)));
}

void SyncCore::ClockDue(Schedule& c) {
  if (c.clocksPerQuarter != storedClocksPerQuarter_) {
    // A new rate starts its count here.
    storedClocksPerQuarter_ = c.clocksPerQuarter;
    lastClock_ = c.next - 1;
    nextExpected_ = c.next;
    pulseState_ = kPulseIdle;
  }
  const int64_t d = c.next - lastClock_;
  const int64_t oldOffset = c.offset;
  c.next += 1;
  c.offset = c.OffsetOf(c.next);
  if (d < 1) return;
  // A clock due is played on time, never caught up later: a pulse it raises has had its high
  // part ended before it (MakeRoomForClock), and one it skips ends here.
  pulseState_ = kPulseIdle;

  period_ = static_cast<int32_t>(std::clamp<int64_t>(c.offset - oldOffset, 8, 1 << 30));
  periodSamplesPerClock_ = c.samplesPerClock;
  const SyncSettings& s = settings_;
  if (firstClock_) {
    if (s.runSignalType == kRunSignalRun) {
      runLevel_ = 1;
    } else if (s.runSignalType == kRunSignalStart || s.runSignalType == kRunSignalStartStop) {
      runLevel_ = 1;
      runCountdown_ = s.runTriggerSamples;
    } else {
      runLevel_ = 0;
    }
    firstClock_ = false;
    if (s.skipFirstClock) {
      pulseState_ = kPulseIdle;
    } else if (s.firstDelay) {
      pulseState_ = kPulseLowQuarter;
      pulseCountdown_ = Quarter(period_);
    } else {
      pulseState_ = kPulseHigh;
      pulseCountdown_ = Half(period_);
    }
    lastClock_ += 1;
  } else {
    if (RunPulseAt(lastClock_ + 1)) {
      runLevel_ = 1;
      runCountdown_ = s.runTriggerSamples;
      if (s.skipFirstClock) {
        // The clock that coincides with the run pulse is dropped.
        lastClock_ += 1;
        pulseState_ = kPulseIdle;
        return;
      }
    }
    if (d < 2) {
      pulseState_ = kPulseHigh;
      pulseCountdown_ = Half(period_);
      lastClock_ += 1;
    } else {
      // The clock fell behind: two short pulses catch up.
      pulseState_ = kPulseFirstOfTwo;
      pulseCountdown_ = Quarter(period_);
      lastClock_ += 2;
    }
  }
  if (pulseState_ >= kPulseHigh && s.triggerSamples > 0) {
    pulseCountdown_ = std::min(pulseCountdown_, s.triggerSamples);
  }
  pulseLength_ = pulseCountdown_;
}

bool SyncCore::RunPulseAt(int64_t clock) const {
  return settings_.runPeriod > 0 && clock % settings_.runPeriod == 0;
}

SyncCore::ClockRise SyncCore::RiseOf(const Schedule& c) const {
  // As ClockDue counts: a new rate starts its count at this clock.
  const int64_t last = c.clocksPerQuarter != storedClocksPerQuarter_ ? c.next - 1 : lastClock_;
  if (c.next - last < 1) return {};
  const SyncSettings& s = settings_;
  if (firstClock_) return {!s.skipFirstClock, s.runSignalType != kRunSignalStop};
  const bool run = RunPulseAt(last + 1);
  return {!(run && s.skipFirstClock), run};
}

int32_t SyncCore::EdgeGap() const {
  const double samples = std::ceil(std::clamp(sampleRate_, 0.0, 1.0e7) * kEdgeGapSeconds);
  return std::max(kLeastEdgeGap, static_cast<int32_t>(samples));
}

void SyncCore::MakeRoomForClock(const Schedule& c, int64_t frame) {
  if (clockWait_ > 0) return;
  const ClockRise rise = RiseOf(c);
  const int32_t gap = EdgeGap();
  // How long an output may stay high and still fall a gap before the clock.
  const int64_t high = c.offset - gap - frame;
  bool wait = false;
  if (rise.clock && pulseState_ >= kPulseHigh && high < pulseCountdown_) {
    if (high > 0) {
      pulseLength_ -= pulseCountdown_ - static_cast<int32_t>(high);
      pulseCountdown_ = static_cast<int32_t>(high);
    } else if (pulseLength_ > pulseCountdown_) {
      // (A pulse raised at this very frame is up for a frame first.)
      pulseState_ = kPulseGap;
      pulseCountdown_ = pulseLength_ = gap;
      wait = true;
    }
  }
  if (rise.run && runLevel_ == 1 && runCountdown_ > 0 && high < runCountdown_) {
    if (high > 0) {
      runCountdown_ = static_cast<int32_t>(high);
    } else {
      runLevel_ = 0;
      runCountdown_ = 0;
      wait = true;
    }
  }
  // Too late to fall before the clock: the clock waits for the gap.
  if (wait) clockWait_ = gap;
}

// A new tempo scales the running pulse's parts to the new period, so that it ends before the next
// clock as it would have at that tempo; a part already past its new length ends here.
void SyncCore::ScalePulse(double samplesPerClock) {
  const double ratio = samplesPerClock / periodSamplesPerClock_;
  periodSamplesPerClock_ = samplesPerClock;
  if (!(ratio > 0.0) || !std::isfinite(ratio)) return;
  period_ = static_cast<int32_t>(
      std::clamp<double>(std::round(static_cast<double>(period_) * ratio), 8.0, 1 << 30));
  const int32_t trigger = settings_.triggerSamples;
  if (pulseState_ >= kPulseHigh && trigger > 0 && pulseLength_ == trigger) return;
  const int32_t elapsed = pulseLength_ - pulseCountdown_;
  int32_t length = static_cast<int32_t>(
      std::clamp<double>(std::round(static_cast<double>(pulseLength_) * ratio), 1.0, 1 << 30));
  if (pulseState_ >= kPulseHigh && trigger > 0) length = std::min(length, trigger);
  pulseLength_ = length;
  pulseCountdown_ = length - elapsed;
  if (pulseCountdown_ <= 0) AdvancePulse();
}

void SyncCore::AdvancePulse() {
  switch (pulseState_) {
    case kPulseGap:
      pulseState_ = kPulseIdle;
      pulseCountdown_ = 0;
      break;
    case kPulseLowQuarter:
      pulseState_ = kPulseSecondOfTwo;
      pulseCountdown_ = Quarter(period_);
      if (settings_.triggerSamples > 0) {
        pulseCountdown_ = std::min(pulseCountdown_, settings_.triggerSamples);
      }
      break;
    case kPulseHigh:
    case kPulseFirstOfTwo:
      pulseState_ = pulseState_ == kPulseHigh ? kPulseGap : kPulseLowQuarter;
      pulseCountdown_ = Quarter(period_);
      break;
    case kPulseSecondOfTwo:
      pulseState_ = kPulseGap;
      pulseCountdown_ = Eighth(period_);
      break;
    default:
      pulseState_ = kPulseIdle;
      pulseCountdown_ = 0;
      break;
  }
  pulseLength_ = pulseCountdown_;
}

float SyncCore::NextToneSample() {
  const float sine = modules::PolynomialSine(fskPhase_);
  const float step =
      static_cast<float>((ClockHigh() ? 2400.0 : 1200.0) / std::max(1.0, sampleRate_));
  fskPhase_ += step;
  if (fskPhase_ >= 1.0f) fskPhase_ -= 1.0f;
  return sine;
}

void SyncCore::Generate(const float** inputs, float** outputs, uint32_t frames) {
  if (settings_.hardwareMode == kHardwareOff) {
    GenerateLevels(inputs, outputs, frames);
  } else {
    GenerateWords(inputs, outputs, frames);
  }
  for (int c = 0; c < 2; ++c) {
    inputs[c] += frames;
    outputs[c] += frames;
  }
}

void SyncCore::GenerateLevels(const float** inputs, float** outputs, uint32_t frames) {
  const SyncSettings& s = settings_;
  float level[2] = {0.0f, 0.0f};
  int toneChannel = -1;
  if (s.dinSyncType != 0) {
    if (IsOutput(s.clockOutput)) {
      if (s.fsk) {
        toneChannel = LevelChannel(s.clockOutput);
      } else {
        level[LevelChannel(s.clockOutput)] += ClockHigh() ? s.clockHigh : s.clockLow;
      }
    }
    if (IsOutput(s.runOutput)) {
      level[LevelChannel(s.runOutput)] += runLevel_ == 1 ? s.runHigh : s.runLow;
    }
  }
  const float centre = (s.clockHigh + s.clockLow) * 0.5f;
  const float amplitude = (s.clockHigh - s.clockLow) * 0.5f;
  const float* in0 = inputs[0];
  const float* in1 = inputs[1];
  float* out0 = outputs[0];
  float* out1 = outputs[1];
  for (uint32_t i = 0; i < frames; ++i) {
    float y[2] = {modules::FiniteOrZero(in0[i]) + level[0],
                  modules::FiniteOrZero(in1[i]) + level[1]};
    // The tone replaces the level sum on its channel (a run level there is lost).
    if (toneChannel >= 0) {
      y[toneChannel] = NextToneSample() * amplitude + centre +
                       modules::FiniteOrZero(toneChannel == 0 ? in0[i] : in1[i]);
    }
    out0[i] = modules::ClampToFinite(y[0]);
    out1[i] = modules::ClampToFinite(y[1]);
  }
}

void SyncCore::GenerateWords(const float** inputs, float** outputs, uint32_t frames) {
  const SyncSettings& s = settings_;
  const expander::FrameLayout layout = s.hardwareMode == kHardwareKavlan
                                           ? expander::FrameLayout::kKavlan
                                           : expander::FrameLayout::kVintor;
  const bool kavlan = layout == expander::FrameLayout::kKavlan;
  // "Output 6" has a byte of its own on a Vintor; a Kavlan has five, so it shares the fifth.
  const uint32_t lastByte = kavlan ? 4 : 5;
  const auto byteOf = [lastByte](uint32_t choice) { return std::min(choice - 1, lastByte); };
  const float fullScale = expander::FullScaleForCategory(static_cast<int32_t>(s.category));

  expander::FrameBytes base{};
  bool tone = false;
  int toneByte = -1;
  int toneGate = -1;
  if (s.dinSyncType != 0) {
    const uint32_t n = s.clockOutput;
    if (s.fsk && n > 0) {
      tone = true;
      if (n >= kFirstGateChoice) {
        toneGate = static_cast<int>(n - kFirstGateChoice);
      } else if (kavlan) {
        toneByte = static_cast<int>(byteOf(n));
      }
    } else if (IsOutput(n)) {
      base[byteOf(n)] = LevelByte(ClockHigh() ? s.clockHigh : s.clockLow);
    } else if (n >= kFirstGateChoice && ClockHigh() == (s.clockLow <= s.clockHigh)) {
      expander::SetGateBit(base, static_cast<int>(n - kFirstGateChoice));
    }
    const uint32_t r = s.runOutput;
    const bool run = runLevel_ == 1;
    if (IsOutput(r)) {
      base[byteOf(r)] = LevelByte(run ? s.runHigh : s.runLow);
    } else if (r >= kFirstGateChoice && run == (s.runLow <= s.runHigh)) {
      expander::SetGateBit(base, static_cast<int>(r - kFirstGateChoice));
    }
  }

  const float centre = (s.clockHigh + s.clockLow) * 0.5f;
  const float amplitude = (s.clockHigh - s.clockLow) * 0.5f;
  const float* in0 = inputs[0];
  const float* in1 = inputs[1];
  float* out0 = outputs[0];
  float* out1 = outputs[1];
  expander::FrameWords words = lastWords_;
  for (uint32_t i = 0; i < frames; ++i) {
    expander::FrameBytes bytes = base;
    if (tone) {
      const bool firstHalf = fskPhase_ < 0.5f;
      const float v = NextToneSample() * amplitude + centre;
      if (toneByte >= 0) {
        bytes[static_cast<size_t>(toneByte)] = static_cast<uint8_t>(
            std::clamp(std::trunc(static_cast<double>(v) * 127.0 + 127.5), 0.0, 255.0));
      }
      if (toneGate >= 0) {
        const auto bit = static_cast<uint8_t>(1u << (toneGate & 7));
        uint8_t& byte = bytes[static_cast<size_t>(toneGate >> 3)];
        byte = firstHalf ? static_cast<uint8_t>(byte | bit) : static_cast<uint8_t>(byte & ~bit);
      }
    }
    words = expander::PackFrame(layout, bytes);
    // The inputs are merged in as words, so a silent input leaves the bytes as they are.
    words |= expander::FrameWords{expander::SampleToWord(in0[i], fullScale),
                                  expander::SampleToWord(in1[i], fullScale)};
    expander::WriteFrame(words, fullScale, out0, out1, i);
  }
  lastWords_ = words;
  lastLayout_ = layout;
}

std::array<uint8_t, expander::kMaxFrameBytes> SyncCore::DisplayBytes() const {
  return expander::DisplayBytes(lastLayout_, lastWords_);
}

}  // namespace QvrlMirelockSync
