#include "modules/lfo/lfo_core.h"

#include <algorithm>
#include <cmath>

#include "modules/shared/finite_samples.h"
#include "modules/shared/parameter_values.h"
#include "modules/shared/swing.h"

namespace QvrlMirelockLFO {

namespace {

constexpr float kSpeedMultipliers[] = {0.1f, 1.0f, 10.0f, 100.0f};
constexpr uint32_t kLastSpeedMultiplier = 3;
constexpr uint32_t kLastBeatDivisor = 7;  // "1/128"
constexpr uint32_t kLastInputMode = kInputCombine;
constexpr double kStoppedPhase = 0.999999;  // Start/Stop parks just before the wrap

using modules::IndexOf;

// Values outside 1..5 run freely.
uint32_t SyncModeOf(float value) {
  if (!(value >= 1.0f && value < 6.0f)) return kSyncFree;
  return static_cast<uint32_t>(value);
}

// Steps from an estimated swing half to the right one; more means the numbers make no sense.
constexpr int kMostHalfSteps = 8;

// A sample count from a double, kept far inside the 64-bit range.
int64_t SampleCount(double samples) {
  constexpr double kLimit = 4.0e18;
  if (!(samples > -kLimit)) return static_cast<int64_t>(-kLimit);
  if (samples > kLimit) return static_cast<int64_t>(kLimit);
  return static_cast<int64_t>(samples);
}

// The halves of the swing pairs on a side's timeline: half j (even j the first half of a pair,
// odd j the second) is the samples after the swung position of j half pairs, up to and including
// the one at the next. Both ways are computed from the timeline's anchor alone, so a sample
// falls into the same half however the blocks are cut.
class SwingHalves {
 public:
  SwingHalves(const LfoTimeline& timeline, double cycle, double amount)
      : timeline_(timeline), cycle_(cycle), amount_(amount) {}

  int64_t FirstSample(int64_t half) const {
    const double start =
        modules::SwingTime(static_cast<double>(half) * 0.5 * cycle_, cycle_, amount_);
    return SampleCount(std::floor((start - timeline_.anchor) / timeline_.quartersPerSample) + 1.0);
  }

  // A half and the first sample of the one after it.
  struct Place {
    int64_t half;
    int64_t nextStart;
  };

  Place PlaceOf(int64_t sample) const {
    const double straight =
        modules::UnswingTime(timeline_.PositionAt(sample), cycle_, amount_) / (0.5 * cycle_);
    int64_t half = SampleCount(std::floor(straight));
    for (int i = 0; i < kMostHalfSteps && FirstSample(half) > sample; ++i) --half;
    Place place{half, FirstSample(half + 1)};
    Advance(place, sample);
    return place;
  }

  // On from an earlier place to the half that `sample` lies in.
  void Advance(Place& place, int64_t sample) const {
    for (int i = 0; i < kMostHalfSteps && place.nextStart <= sample; ++i)
      place.nextStart = FirstSample(++place.half + 1);
  }

 private:
  const LfoTimeline& timeline_;
  double cycle_;
  double amount_;
};

// Samples a run steps at a time: first the phase and the random generator, one sample after the
// other, into the arrays below; then the waveforms from them, several samples at once.
constexpr uint32_t kRunPiece = 64;

template <uint32_t kMode>
void GenerateRun(const LfoSideSettings& s, LfoChannelState& state, double increment,
                 const float* input, float* output, uint32_t frames) {
  // A copy in locals: the output's floats could otherwise alias the settings and the state, and
  // every store would reload them.
  const LfoSideSettings settings = s;
  const LfoPhaseWarp warp(settings.asymmetryPoint);
  double phase = state.phase;
  float held = state.held;
  modules::ModuleRandom random = state.random;
  double phases[kRunPiece];
  uint32_t randoms[kRunPiece];
  float helds[kRunPiece];
  for (uint32_t start = 0; start < frames; start += kRunPiece) {
    const uint32_t count = std::min(kRunPiece, frames - start);
    for (uint32_t i = 0; i < count; ++i) {
      phases[i] = phase;
      phase += increment;
      randoms[i] = random.Step();
      if (phase >= 1.0 || phase < 0.0) {
        phase = WrapPhase(phase);
        held = modules::ModuleRandom::ValueOf(randoms[i]);
      }
      helds[i] = held;
    }
    float q[kRunPiece];
    for (uint32_t i = 0; i < count; ++i) q[i] = warp(phases[i]);
    // LfoMix's sum a waveform at a time, in its order, leaving out the waveforms weighted 0: they
    // add only a zero (so at most the sign of a zero sum differs).
    float sum[kRunPiece];
    bool started = false;
    const auto add = [&](float weight, auto shape) {
      if (weight == 0.0f) return;
      if (!started) {
        for (uint32_t i = 0; i < count; ++i) sum[i] = shape(i) * weight;
      } else {
        for (uint32_t i = 0; i < count; ++i) sum[i] += shape(i) * weight;
      }
      started = true;
    };
    const float pulseWidth = settings.pulseWidth;
    add(settings.triangleWeight, [&](uint32_t i) { return LfoTriangle(q[i]); });
    add(settings.sineWeight, [&](uint32_t i) { return modules::PolynomialSine(q[i]); });
    add(settings.squareWeight, [&](uint32_t i) { return LfoSquare(q[i], pulseWidth); });
    add(settings.sawWeight, [&](uint32_t i) { return LfoSaw(q[i]); });
    add(settings.randomWeight, [&](uint32_t i) { return helds[i]; });
    add(settings.noiseWeight,
        [&](uint32_t i) { return modules::ModuleRandom::ValueOf(randoms[i]); });
    if (!started) std::fill_n(sum, count, 0.0f);
    const float* in = input + start;
    float* out = output + start;
    for (uint32_t i = 0; i < count; ++i) {
      const float x = modules::FiniteOrZero(in[i]);
      if constexpr (kMode == kInputAdd) {
        out[i] = sum[i] + settings.offset + x;
      } else if constexpr (kMode == kInputMultiply) {
        out[i] = (sum[i] + settings.offset) * x;
      } else {
        out[i] = (sum[i] + settings.offset + 1.0f) * x;
      }
    }
  }
  state.phase = phase;
  state.held = held;
  state.random = random;
  state.smoothing.Process(output, frames);
}

}  // namespace

void SetLfoWaveform(const LfoSideParameters& p, LfoSideSettings& s) {
  s.pulseWidth = p.pulseWidth * 0.01f;
  s.sineWeight = p.sine;
  s.triangleWeight = p.triangle;
  s.squareWeight = p.square;
  s.sawWeight = p.saw;
  s.randomWeight = p.random;
  s.noiseWeight = p.noise;
  s.offset = p.offset;
  s.asymmetryPoint = modules::AsymmetryPoint(p.asymmetry);
}

double WrapPhase(double phase) {
  const double wrapped = phase - std::floor(phase);
  // A tiny negative phase rounds up to exactly 1; NaN fails the test as well.
  return wrapped < 1.0 ? wrapped : 0.0;
}

namespace {

// rate (Hz) and increment (phase per sample) of a side, 0 where either would not be finite.
void SetRate(double rate, double sampleRate, LfoSideSettings& s) {
  const bool validSampleRate = sampleRate > 0.0 && std::isfinite(sampleRate);
  if (!std::isfinite(rate) || !validSampleRate) rate = 0.0;
  s.rate = rate;
  s.increment = validSampleRate ? rate / sampleRate : 0.0;
  if (!std::isfinite(s.increment)) s.increment = 0.0;
}

// The phase a side locked to the song takes at `position` (quarters).
void PlaceAtSongPosition(const LfoTransportLock& lock, double position, bool& setsPhase,
                         double& phase) {
  // Swing moves the middle of each pair: the first half of the pair's time covers half of its
  // song positions.
  const double songPosition =
      lock.swingAmount >= 0.0f ? modules::UnswingTime(position, lock.swingCycle, lock.swingAmount)
                               : position;
  const double cycle = lock.cycle;
  const double target = std::fmod(songPosition, cycle) / cycle + lock.phaseOffset;
  // With no cycle length (or no usable position) the phase stays where it is.
  if (cycle > 0.0 && std::isfinite(cycle) && std::isfinite(target)) {
    setsPhase = true;
    phase = WrapPhase(target);
  }
}

// The phase and rate a Quadrature side takes from the other side.
void FollowNeighbour(const LfoNeighbour& neighbour, double sampleRate, LfoSideSettings& s,
                     bool& setsPhase, double& phase) {
  const double target = neighbour.phase + s.phaseOffset;
  if (std::isfinite(target)) {
    setsPhase = true;
    phase = WrapPhase(target);
  }
  SetRate(neighbour.rate, sampleRate, s);
}

}  // namespace

LfoSideBase ComputeLfoSideBase(const LfoSideParameters& p, const LfoTransport& transport,
                               double sampleRate) {
  // Without a transport the LFO behaves as if playing from the start at tempo 0.
  const double tempo = transport.hasTransport ? transport.tempo : 0.0;
  const bool playing = transport.hasTransport ? transport.playing : true;
  const bool validSampleRate = sampleRate > 0.0 && std::isfinite(sampleRate);

  LfoSideBase base;
  LfoSideUpdate& update = base.update;
  LfoSideSettings& s = update.settings;
  const uint32_t mode = SyncModeOf(p.sync);
  base.mode = mode;

  // Swing pairs are two 16ths (0.5 quarter) or two 8ths (1 quarter).
  const double swingCycle = IndexOf(p.swingType, 1) == 1 ? 1.0 : 0.5;
  if (std::fabs(p.swing - 50.0f) > 0.1f && tempo > 0.0 && playing && validSampleRate) {
    const float amount = std::clamp(p.swing * 0.01f, 0.05f, 0.95f);
    // Each half must last a sample at least, or there is nothing to cut.
    const double cycleSamples = swingCycle * 60.0 * sampleRate / tempo;
    if (cycleSamples * std::min(amount, 1.0f - amount) >= 1.0 && std::isfinite(cycleSamples)) {
      s.swingAmount = amount;
      s.swingCycle = swingCycle;
    }
  }

  double rate = 0.0;
  switch (mode) {
    case kSyncTempo:
    case kSyncTransport:
    case kSyncTransport2: {
      // Cycle length in quarters.
      double cycle = p.beats * 4.0 *
                     std::ldexp(1.0, -static_cast<int>(IndexOf(p.beatDivisor, kLastBeatDivisor)));
      if (p.triplet) cycle = cycle * 2.0 / 3.0;
      const bool validCycle = cycle > 0.0 && std::isfinite(cycle);
      rate = validCycle ? tempo / (cycle * 60.0) : 0.0;
      if (mode == kSyncTempo) break;

      s.phaseOffset = p.phase / 360.0;
      update.fromTransport = true;
      update.lock = {mode, cycle, s.phaseOffset, s.swingAmount, s.swingCycle};
      // Stopped, "Transport" runs on freely while "Transport2" parks at the song position.
      if (!playing && mode == kSyncTransport) break;
      if (!playing) rate = 0.0;
      base.placesAtSongPosition = true;
      break;
    }
    case kSyncQuadrature:
      s.phaseOffset = p.phase / 360.0;
      break;
    case kSyncStartStop:
      update.fromTransport = true;
      update.lock.mode = mode;
      update.setsPhase = true;
      update.phase = playing ? 0.0 : kStoppedPhase;
      break;
    default:  // Free
      rate = p.speed * kSpeedMultipliers[IndexOf(p.speedMultiplier, kLastSpeedMultiplier)];
      break;
  }
  SetRate(rate, sampleRate, s);

  SetLfoWaveform(p, s);
  s.inputMode = IndexOf(p.inputMode, kLastInputMode);
  s.smoothing = modules::SmoothingCoefficients::FromMilliseconds(p.smoothing, sampleRate);
  return base;
}

LfoSideUpdate ComputeLfoSideSettings(const LfoSideParameters& p, const LfoTransport& transport,
                                     double sampleRate, const LfoNeighbour& neighbour) {
  LfoSideBase base = ComputeLfoSideBase(p, transport, sampleRate);
  LfoSideUpdate& update = base.update;
  if (base.placesAtSongPosition) {
    const double position = transport.hasTransport ? transport.positionQuarters : 0.0;
    PlaceAtSongPosition(update.lock, position, update.setsPhase, update.phase);
  }
  if (base.mode == kSyncQuadrature) {
    FollowNeighbour(neighbour, sampleRate, update.settings, update.setsPhase, update.phase);
  }
  return update;
}

void LfoCore::Reset() {
  for (int side = 0; side < kLfoSideCount; ++side) {
    settings_[side] = LfoSideSettings{};
    state_[side] = LfoChannelState{};
    cached_[side] = CachedBase{};
    swingCarry_[side] = SwingCarry{};
  }
}

const LfoSideBase& LfoCore::SideBase(int side, const LfoSideParameters& p,
                                     const LfoTransport& transport, double sampleRate,
                                     bool& changed) {
  CachedBase& cached = cached_[side];
  changed =
      !(cached.valid && cached.parameters == p && cached.hasTransport == transport.hasTransport &&
        cached.playing == transport.playing && cached.tempo == transport.tempo &&
        cached.sampleRate == sampleRate);
  if (changed) {
    cached = {true,
              p,
              transport.hasTransport,
              transport.playing,
              transport.tempo,
              sampleRate,
              ComputeLfoSideBase(p, transport, sampleRate)};
  }
  return cached.base;
}

void LfoCore::PreRender(const LfoParameters& parameters, const LfoTransport& transport,
                        double sampleRate) {
  const bool playing = transport.hasTransport ? transport.playing : true;
  const double tempo = transport.hasTransport ? transport.tempo : 0.0;
  const double position = transport.hasTransport && std::isfinite(transport.positionQuarters)
                              ? transport.positionQuarters
                              : 0.0;
  const bool moving = playing && tempo > 0.0 && std::isfinite(tempo) && sampleRate > 0.0 &&
                      std::isfinite(sampleRate);
  const double quartersPerSample = moving ? tempo / (60.0 * sampleRate) : 0.0;
  for (int side = 0; side < kLfoSideCount; ++side) {
    const int other = 1 - side;
    LfoChannelState& state = state_[side];
    const LfoTimeline before = state.timeline;
    const bool followed = state.timeline.Follow(playing, position, quartersPerSample);
    bool changed = false;
    const LfoSideBase& base = SideBase(side, parameters.side[side], transport, sampleRate, changed);
    const LfoSideUpdate& update = base.update;
    bool setsPhase = update.setsPhase;
    double phase = update.phase;
    if (base.mode == kSyncQuadrature) {
      // R follows this block's L; L (processed first) follows last block's R.
      const LfoNeighbour neighbour{state_[other].phase, settings_[other].rate};
      settings_[side] = update.settings;
      FollowNeighbour(neighbour, sampleRate, settings_[side], setsPhase, phase);
    } else if (changed) {
      settings_[side] = update.settings;
    }
    if (changed) state.smoothing.SetCoefficients(update.settings.smoothing);
    // The transport places its phase where the timeline starts over or the lock changes; in
    // between the phase runs on, so a note's reset holds until then. The song position is read
    // only then.
    const bool sameLock = update.lock == state.lock;
    const bool places = !update.fromTransport || !followed || !sameLock;
    if (places && base.placesAtSongPosition) {
      PlaceAtSongPosition(update.lock, transport.hasTransport ? transport.positionQuarters : 0.0,
                          setsPhase, phase);
    }
    state.holdSamples = 0;
    if (setsPhase && places && !followed && sameLock && base.placesAtSongPosition &&
        update.lock.swingAmount < 0.0f) {
      // Behind where the count had got to by less than a cycle: the song catches up with the
      // phase as it stands rather than the phase going back over an edge.
      const double behind = before.valid && before.playing && playing
                                ? before.PositionAt(before.samples) - position
                                : 0.0;
      const double back = WrapPhase(state.phase - phase);
      const double increment = settings_[side].increment;
      if (behind > 0.0 && behind < update.lock.cycle && back < 0.5 && increment > 0.0) {
        state.holdSamples = static_cast<int64_t>(std::ceil(back / increment));
        state.phaseAfterHold =
            WrapPhase(phase + static_cast<double>(state.holdSamples) * increment);
        setsPhase = false;
      }
    }
    if (setsPhase && places) state.phase = phase;
    if (!sameLock) state.lock = update.lock;
  }
}

void LfoCore::NoteOn(const LfoParameters& parameters) {
  for (int side = 0; side < kLfoSideCount; ++side) {
    const LfoSideParameters& p = parameters.side[side];
    const double phase = p.phase / 360.0;
    if (p.resetByNote && std::isfinite(phase)) state_[side].phase = WrapPhase(phase);
  }
}

void LfoCore::ProcessSlice(const float* const inputs[kLfoSideCount],
                           float* const outputs[kLfoSideCount], uint32_t frames) {
  for (int side = 0; side < kLfoSideCount; ++side) {
    ProcessChannel(side, inputs[side], outputs[side], frames);
  }
}

void LfoCore::ProcessChannel(int side, const float* input, float* output, uint32_t frames) {
  int64_t& hold = state_[side].holdSamples;
  if (hold > 0 && frames > 0) {
    const auto held = static_cast<uint32_t>(std::min<int64_t>(hold, frames));
    Generate(side, 0.0, input, output, held);
    hold -= held;
    if (hold == 0) state_[side].phase = state_[side].phaseAfterHold;
    state_[side].timeline.samples += held;
    state_[side].lastOutput = output[held - 1];
    input += held;
    output += held;
    frames -= held;
  }
  if (settings_[side].swingAmount < 0.0f) {
    Generate(side, settings_[side].increment, input, output, frames);
  } else {
    GenerateSwung(side, input, output, frames);
  }
  state_[side].timeline.samples += frames;
  if (frames > 0) state_[side].lastOutput = output[frames - 1];
}

// The slice cut where the swing pairs' halves meet; the first half runs slower (or faster) so
// that the phase covers half a pair's worth in each.
void LfoCore::GenerateSwung(int side, const float* input, float* output, uint32_t frames) {
  const LfoSideSettings& s = settings_[side];
  const LfoTimeline& timeline = state_[side].timeline;
  const double amount = s.swingAmount;
  const double increments[2] = {s.increment * (0.5 / amount), s.increment * (0.5 / (1.0 - amount))};
  const SwingHalves halves(timeline, s.swingCycle, amount);
  int64_t sample = timeline.samples;
  // The half and where the next one starts carry over from the last slice where they were found
  // on the same timeline with the same swing; only a new timeline or swing searches again.
  SwingCarry& carry = swingCarry_[side];
  if (!(carry.sample == sample && carry.anchor == timeline.anchor &&
        carry.quartersPerSample == timeline.quartersPerSample && carry.cycle == s.swingCycle &&
        carry.amount == s.swingAmount)) {
    const SwingHalves::Place found = halves.PlaceOf(sample);
    carry.half = found.half;
    carry.nextStart = found.nextStart;
  }
  SwingHalves::Place place{carry.half, carry.nextStart};
  uint32_t done = 0;
  while (done < frames) {
    const auto run =
        static_cast<uint32_t>(std::clamp<int64_t>(place.nextStart - sample, 1, frames - done));
    Generate(side, increments[place.half & 1], input + done, output + done, run);
    done += run;
    sample += run;
    halves.Advance(place, sample);
  }
  carry = {sample,     timeline.anchor, timeline.quartersPerSample, s.swingCycle, s.swingAmount,
           place.half, place.nextStart};
}

void LfoCore::Generate(int side, double increment, const float* input, float* output,
                       uint32_t frames) {
  const LfoSideSettings& s = settings_[side];
  LfoChannelState& state = state_[side];
  switch (s.inputMode) {
    case kInputMultiply:
      GenerateRun<kInputMultiply>(s, state, increment, input, output, frames);
      break;
    case kInputCombine:
      GenerateRun<kInputCombine>(s, state, increment, input, output, frames);
      break;
    default:
      GenerateRun<kInputAdd>(s, state, increment, input, output, frames);
      break;
  }
}

LfoDisplayValues LfoCore::Display(int side) const {
  return {static_cast<float>(state_[side].phase), state_[side].lastOutput,
          settings_[side].phaseOffset, settings_[side].rate};
}

}  // namespace QvrlMirelockLFO
