// The Sync module's DSP core: the host transport turned into a clock at a chosen number of pulses
// per quarter note (swing, offset, divider) and a run signal, locked to the bar grid at the start
// and carried through loop jumps, then written as DC levels, an FSK tape-sync tone or bits and
// bytes of expander words. No framework here; the module hands in settings and transport.
#pragma once

#include <cstdint>

#include "modules/expander/expander_words.h"
#include "modules/shared/transport_timeline.h"

namespace QvrlMirelockSync {

// "Clock Output" and "Run Output": 0 off, 1..6 an output (a level or a byte), 7..54 a gate bit.
inline constexpr uint32_t kFirstGateChoice = 7;
inline constexpr uint32_t kLastOutputChoice = 54;

enum RunSignalType : uint32_t {
  kRunSignalRun = 0,
  kRunSignalStart = 1,
  kRunSignalStartStop = 2,
  kRunSignalStop = 3,
};

enum HardwareMode : uint32_t {
  kHardwareOff = 0,
  kHardwareKavlan = 1,
  kHardwareVintor = 2,
};

struct SyncSettings {
  uint32_t hardwareMode = kHardwareOff;
  uint32_t dinSyncType = 0;  // 0 off, 1 24 ppqn, 2 48 ppqn, 3 custom
  uint32_t clockOutput = 0;
  uint32_t runOutput = 0;
  double offsetSeconds = 0.0;  // positive: clocks earlier
  float ppqn = 1.0f;           // at least 1
  double divisorFactor = 1.0;  // 2^-divisor
  int32_t multiplier = 1;      // at least 1
  int32_t triggerSamples = 0;  // 0: pulses are not capped
  float clockLow = 0.0f;
  float clockHigh = 1.0f;
  float runLow = 0.0f;
  float runHigh = 1.0f;
  bool firstDelay = false;
  bool mute = false;
  bool fsk = false;
  bool skipFirstClock = false;
  bool swingActive = false;
  double swingAmount = 0.5;  // kept while swing is off
  double swingPeriod = 0.0;  // in clocks; kept while swing is off
  uint32_t category = 0;
  uint32_t runSignalType = kRunSignalRun;
  int64_t runPeriod = 0;  // clocks between run pulses; 0 none
  int32_t runTriggerSamples = 1;
};

// Clocks per quarter note: 24, 48 or PPQN, times the divisor factor, over the multiplier. 0 when
// the clock is off.
double SyncClocksPerQuarter(const SyncSettings& s);

// What the host transport says at the start of a block. Without a transport the host counts as
// playing at tempo 0, which gives no clock.
struct SyncTransport {
  bool playing = true;
  double tempo = 0.0;     // beats per minute
  double position = 0.0;  // quarter notes
  int32_t meterNumerator = 4;
  int32_t meterDenominator = 4;
  bool looping = false;
  double loopStart = 0.0;  // quarter notes
  double loopEnd = 0.0;
  bool hasBarStart = false;
  double barStart = 0.0;  // quarter notes
};

// Pulse states: 0 idle; 4 a clock, high for half a period; 1 the low gap after a pulse; 5, 2, 6
// the two short pulses of a clock that fell behind; 2, 6, 1 the delayed first clock. A clock that
// falls due while a pulse is high ends it a short gap before itself, so it always has its own
// rising edge.
enum PulseState : int32_t {
  kPulseIdle = 0,
  kPulseGap = 1,
  kPulseLowQuarter = 2,
  kPulseHigh = 4,
  kPulseFirstOfTwo = 5,
  kPulseSecondOfTwo = 6,
};

class SyncCore {
 public:
  SyncCore() { Reset(); }

  // Clears the transport, clock and tone state; the next playing block counts as a start.
  void Reset();
  void SetSampleRate(double sampleRate) { sampleRate_ = sampleRate; }
  // The settings for the slices that follow (and for a start detected by PreRender).
  void SetSettings(const SyncSettings& settings) {
    settings_ = settings;
    clocksPerQuarter_ = SyncClocksPerQuarter(settings);
  }
  const SyncSettings& Settings() const { return settings_; }

  // Whether PreRender, given a transport that is `playing` at `position`, reads its meter, loop
  // and bar start: only a start or a step back does, so a module asks the host for them only then.
  bool ReadsMeterAndLoop(bool playing, double position) const;
  // Once per host block, before its slices: start, stop and loop jumps.
  void PreRender(const SyncTransport& transport);
  // A slice of the block, inputs and outputs two channels each; slices follow each other.
  void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames);

  // The last expander frame written, for the display.
  std::array<uint8_t, expander::kMaxFrameBytes> DisplayBytes() const;

  bool ClockHigh() const { return pulseState_ >= kPulseHigh && !settings_.mute; }
  int32_t RunLevel() const { return runLevel_; }
  float FskPhase() const { return fskPhase_; }

 private:
  struct Schedule;

  bool ClockRuns(double clocksPerQuarter) const;
  void Start();
  // Clears the clock, run and pulse counting, so the next start counts from its first clock.
  void ClearCounting();
  void Stop();
  void FollowTimeline();
  void ClockDue(Schedule& schedule);
  // What the clock the schedule has due next raises when it is played.
  struct ClockRise {
    bool clock = false;
    bool run = false;
  };
  ClockRise RiseOf(const Schedule& schedule) const;
  bool RunPulseAt(int64_t clock) const;
  // Ends a pulse of the clock or run output that would still be high, or too near, when the
  // next clock raises it again; a clock due sooner than the gap waits for it.
  void MakeRoomForClock(const Schedule& schedule, int64_t frame);
  int32_t EdgeGap() const;
  int64_t FirstClockFrom(double clock, int64_t expected) const;
  void AdvancePulse();
  void ScalePulse(double samplesPerClock);
  // The output stage for `frames` frames with the clock and run states as they are; advances the
  // pointers.
  void Generate(const float** inputs, float** outputs, uint32_t frames);
  void GenerateLevels(const float** inputs, float** outputs, uint32_t frames);
  void GenerateWords(const float** inputs, float** outputs, uint32_t frames);
  float NextToneSample();

  SyncSettings settings_;
  double clocksPerQuarter_ = 0.0;  // of settings_
  double sampleRate_ = 48000.0;

  // Transport of the current block.
  bool playing_ = false;
  double tempo_ = 0.0;
  double position_ = 0.0;  // as the host gave it
  SyncTransport transport_;
  // The clock runs on a timeline of its own: from the position of the block that set it, counted
  // in samples, for as long as the host's rounded positions agree with it. So the clock does not
  // depend on the block size.
  modules::TransportTimeline timeline_;
  double clockPosition_ = 0.0;  // quarter notes at the block start
  uint32_t blockFrame_ = 0;     // frames of the block before the current slice

  // Clock bookkeeping.
  bool firstClock_ = false;
  int32_t runLevel_ = 0;
  int32_t runCountdown_ = 0;
  int32_t runWait_ = 0;    // samples until a run pulse that waits for its gap starts
  int32_t clockWait_ = 0;  // samples the clock due waits for the gap before it
  int32_t pulseState_ = kPulseIdle;
  int32_t pulseCountdown_ = 0;
  int32_t pulseLength_ = 0;             // the countdown the pulse state started with
  int32_t period_ = 0;                  // samples between the last two clocks, at least 8
  double periodSamplesPerClock_ = 0.0;  // the tempo period_ was measured at
  int64_t lastClock_ = 0;
  double storedClocksPerQuarter_ = 0.0;
  int64_t nextExpected_ = 1;
  bool followWrap_ = false;  // a loop wrapped: the next slice's count follows the position

  // What a slice's schedule computes from the rate alone, kept while the rate holds.
  struct RateTerms {
    double clocksPerQuarter = -1.0;
    double tempo = -1.0;
    double offsetSeconds = 0.0;
    double sampleRate = -1.0;
    double offsetClocks = 0.0;  // the offset in clocks
    double samplesPerClock = 0.0;
  };
  RateTerms rateTerms_;
  // The swung times of the last two clocks in a row that a slice's schedule asked for.
  struct SwungClockTimes {
    double period = -1.0;
    double amount = -1.0;
    int64_t clock = 0;
    double time = 0.0;
    bool hasEarlier = false;  // the time of clock - 1 is known
    double earlierTime = 0.0;
  };
  SwungClockTimes swungTimes_;

  float fskPhase_ = 0.0f;
  expander::FrameLayout lastLayout_ = expander::FrameLayout::kKavlan;
  expander::FrameWords lastWords_;
};

}  // namespace QvrlMirelockSync
