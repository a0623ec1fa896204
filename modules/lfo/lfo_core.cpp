#include "modules/lfo/lfo_core.h"

#include <algorithm>
#include <cmath>

#include "modules/shared/finite_samples.h"
#include "modules/shared/parameter_values.h"
#include "modules/shared/polynomial_sine.h"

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

// A swing piece in whole samples: at least one, so that the loop always advances, at most the
// frames left.
uint32_t PieceLength(float samples, uint32_t framesLeft) {
  if (!(samples >= 1.0f)) return 1;
  if (samples >= static_cast<float>(framesLeft)) return framesLeft;
  return static_cast<uint32_t>(samples);
}

template <uint32_t kMode>
void GenerateRun(const LfoSideSettings& s, LfoChannelState& state, double increment,
                 const float* input, float* output, uint32_t frames) {
  // The asymmetry point a maps to q = 0.5: 0..a is stretched over the waveform's first half and
  // a..1 over its second; a scale is 0 where its half has no width.
  const float a = s.asymmetryPoint;
  const double lowScale = a == 0.0f ? 0.0 : 0.5 / a;
  const double highScale = a == 1.0f ? 0.0 : 0.5 / (1.0 - a);
  const double highBase = 1.0 - highScale;

  double phase = state.phase;
  float held = state.held;
  for (uint32_t i = 0; i < frames; ++i) {
    const float q = static_cast<float>(phase < a ? phase * lowScale : phase * highScale + highBase);
    const float sine = modules::PolynomialSine(q);
    const float triangle = std::min(4.0f * q - 1.0f, 3.0f - 4.0f * q);
    const float square = q > s.pulseWidth ? -1.0f : 1.0f;
    const float saw = 2.0f * q - 1.0f;

    phase += increment;
    const bool wrapped = phase >= 1.0 || phase < 0.0;
    if (wrapped) phase = WrapPhase(phase);
    const float noise = state.random.Next();
    if (wrapped) held = noise;

    const float sum = triangle * s.triangleWeight + sine * s.sineWeight + square * s.squareWeight +
                      saw * s.sawWeight + held * s.randomWeight + noise * s.noiseWeight;
    const float x = modules::FiniteOrZero(input[i]);
    if constexpr (kMode == kInputAdd) {
      output[i] = sum + s.offset + x;
    } else if constexpr (kMode == kInputMultiply) {
      output[i] = (sum + s.offset) * x;
    } else {
      output[i] = (sum + s.offset + 1.0f) * x;
    }
  }
  state.phase = phase;
  state.held = held;
  state.smoothing.Process(output, frames);
}

}  // namespace

double WrapPhase(double phase) {
  const double wrapped = phase - std::floor(phase);
  // A tiny negative phase rounds up to exactly 1; NaN fails the test as well.
  return wrapped < 1.0 ? wrapped : 0.0;
}

LfoSideUpdate ComputeLfoSideSettings(const LfoSideParameters& p, const LfoTransport& transport,
                                     double sampleRate, const LfoNeighbour& neighbour) {
  // Without a transport the LFO behaves as if playing from the start at tempo 0.
  const double tempo = transport.hasTransport ? transport.tempo : 0.0;
  const bool playing = transport.hasTransport ? transport.playing : true;
  const double position = transport.hasTransport ? transport.positionQuarters : 0.0;
  const bool validSampleRate = sampleRate > 0.0 && std::isfinite(sampleRate);

  LfoSideUpdate update;
  LfoSideSettings& s = update.settings;

  // Swing pairs are two 16ths (0.5 quarter) or two 8ths (1 quarter).
  const double swingCycle = IndexOf(p.swingType, 1) == 1 ? 1.0 : 0.5;
  if (std::fabs(p.swing - 50.0f) > 0.1f && tempo != 0.0 && playing) {
    const float cycleSamples = static_cast<float>(swingCycle * 60.0 * sampleRate / tempo);
    if (cycleSamples > 0.0f && std::isfinite(cycleSamples)) {
      s.swingAmount = std::clamp(p.swing * 0.01f, 0.05f, 0.95f);
      s.swingPhase = static_cast<float>(WrapPhase(std::fmod(position, swingCycle) / swingCycle));
      s.swingCycleSamples = cycleSamples;
    }
  }

  double rate = 0.0;
  const uint32_t mode = SyncModeOf(p.sync);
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
      // Swing moves the middle of each pair: the first half of the pair's time covers half of
      // its song positions.
      double songPosition = position;
      if (s.swingAmount >= 0.0f) {
        const double amount = s.swingAmount;
        const double sp = s.swingPhase;
        const double start = position - sp * swingCycle;
        if (sp < amount) {
          songPosition = (position - start) * 0.5 / amount + start;
        } else {
          songPosition = (position - (amount * swingCycle + start)) * 0.5 / (1.0 - amount) + start +
                         swingCycle / 2.0;
        }
      }
      const double target = std::fmod(songPosition, cycle) / cycle + s.phaseOffset;
      // With no cycle length (or no usable position) the phase stays where it is.
      const bool validTarget = validCycle && std::isfinite(target);
      // Stopped, "Transport" runs on freely while "Transport2" parks at the song position.
      if (!playing && mode == kSyncTransport) break;
      if (!playing) rate = 0.0;
      if (validTarget) {
        update.setsPhase = true;
        update.phase = WrapPhase(target);
      }
      break;
    }
    case kSyncQuadrature: {
      s.phaseOffset = p.phase / 360.0;
      const double target = neighbour.phase + s.phaseOffset;
      if (std::isfinite(target)) {
        update.setsPhase = true;
        update.phase = WrapPhase(target);
      }
      rate = neighbour.rate;
      break;
    }
    case kSyncStartStop:
      update.setsPhase = true;
      update.phase = playing ? 0.0 : kStoppedPhase;
      break;
    default:  // Free
      rate = p.speed * kSpeedMultipliers[IndexOf(p.speedMultiplier, kLastSpeedMultiplier)];
      break;
  }
  if (!std::isfinite(rate) || !validSampleRate) rate = 0.0;
  s.rate = rate;
  s.increment = validSampleRate ? rate / sampleRate : 0.0;
  if (!std::isfinite(s.increment)) s.increment = 0.0;

  s.pulseWidth = p.pulseWidth * 0.01f;
  s.sineWeight = p.sine;
  s.triangleWeight = p.triangle;
  s.squareWeight = p.square;
  s.sawWeight = p.saw;
  s.randomWeight = p.random;
  s.noiseWeight = p.noise;
  s.offset = p.offset;
  const float point = 0.5f + p.asymmetry * 0.005f;
  s.asymmetryPoint = point == point ? std::clamp(point, 0.0f, 1.0f) : 0.5f;
  s.inputMode = IndexOf(p.inputMode, kLastInputMode);
  s.smoothing = modules::SmoothingCoefficients::FromMilliseconds(p.smoothing, sampleRate);
  return update;
}

void LfoCore::Reset() {
  for (int side = 0; side < kLfoSideCount; ++side) {
    settings_[side] = LfoSideSettings{};
    state_[side] = LfoChannelState{};
  }
}

void LfoCore::PreRender(const LfoParameters& parameters, const LfoTransport& transport,
                        double sampleRate) {
  for (int side = 0; side < kLfoSideCount; ++side) {
    const int other = 1 - side;
    // R follows this block's L; L (processed first) follows last block's R.
    const LfoNeighbour neighbour{state_[other].phase, settings_[other].rate};
    const LfoSideUpdate update =
        ComputeLfoSideSettings(parameters.side[side], transport, sampleRate, neighbour);
    settings_[side] = update.settings;
    if (update.setsPhase) state_[side].phase = update.phase;
    state_[side].smoothing.SetCoefficients(update.settings.smoothing);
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
  LfoSideSettings& s = settings_[side];
  if (s.swingAmount < 0.0f) {
    Generate(side, s.increment, input, output, frames);
  } else {
    // Cut the slice where the swing pair's halves meet; the first half runs slower (or faster)
    // so that the phase covers half a pair's worth in each.
    const float amount = s.swingAmount;
    const float cycleSamples = s.swingCycleSamples;
    float sp = s.swingPhase;
    uint32_t done = 0;
    while (done < frames) {
      const bool secondHalf = sp >= amount;
      const float piece = (secondHalf ? 1.0f - sp : amount - sp) * cycleSamples + 1.0f;
      const uint32_t run = PieceLength(piece, frames - done);
      const double increment = s.increment * (secondHalf ? 0.5 / (1.0 - amount) : 0.5 / amount);
      Generate(side, increment, input + done, output + done, run);
      done += run;
      // Advance by what was rendered, so that the next slice continues the same piece.
      sp += static_cast<float>(run) / cycleSamples;
      if (sp >= 1.0f) sp -= std::floor(sp);
    }
    s.swingPhase = sp;
  }
  if (frames > 0) state_[side].lastOutput = output[frames - 1];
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
