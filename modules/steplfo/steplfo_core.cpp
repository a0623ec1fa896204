/*
 * Runs the two sides of a step LFO. Each side reads a range of shared step values at a phase, then
 * shapes, scales and mixes the result with a signal input. PreRender, once per block, turns the
 * parameters and the host transport into each side's settings, placing or holding the phase, and
 * reports which sides' steps to commit. ProcessSlice cuts the slice at trigger and reset edges.
 * ProcessChannel then cuts each side's part at swing halves before Generate renders the frames.
 * With the randomiser on, a step change writes a register value into the step table.
 */
#include "modules/steplfo/steplfo_core.h"

#include <algorithm>
#include <cmath>

#include "modules/shared/finite_samples.h"
#include "modules/shared/module_random.h"
#include "modules/shared/parameter_values.h"
#include "modules/shared/swing.h"
#include "modules/steplfo/steplfo_output.h"

namespace QvrlMirelockStepLFO {

namespace {

using modules::IndexOf;

// Indexed by the speed multiplier parameter, 0 to 3, and applied to the free-running speed.
constexpr float kSpeedMultipliers[] = {0.1f, 1.0f, 10.0f, 100.0f};
constexpr uint32_t kLastBeatDivisor = 5;  // "1/32"
// A Schmitt trigger: an edge fires when the input rises above the high level, and fires again only
// after the input has dropped below the low level.
constexpr float kSchmittHigh = 0.21f;
constexpr float kSchmittLow = 0.19f;
// A frame is looked at again after a step change that moves the phase; more than this many
// times means the numbers went wrong, and the frame is played as it stands.
constexpr int kMostStepChangesPerFrame = 4;

// p - floor(p), kept in [0, 1) even where the subtraction rounds up to 1; NaN gives 0.
double Wrap(double phase) {
  const double wrapped = phase - std::floor(phase);
  // For example, -0.25 wraps to 0.75.
  return wrapped < 1.0 ? wrapped : 0.0;
}

bool IsTriggerMode(uint32_t sync) {
  return sync == kSyncTrigFree || sync == kSyncTrigTempo;
}

uint64_t LowBits(int32_t count) {
  // Counts of 64 or more give all ones, because a 64-bit shift by 64 is undefined. For example, a
  // count of 3 gives 0b111.
  return count >= 64 ? ~uint64_t{0} : (uint64_t{1} << count) - 1;
}

void ApplyEditTo(uint64_t& shiftRegister, const RegisterEdit& edit) {
  // The bit is taken modulo 64; any mode other than clear, set or toggle leaves the register as it
  // was.
  const uint64_t mask = uint64_t{1} << (static_cast<uint32_t>(edit.bit) % 64);
  switch (edit.mode) {
    case kRegisterEditClear:
      shiftRegister &= ~mask;
      break;
    case kRegisterEditSet:
      shiftRegister |= mask;
      break;
    case kRegisterEditToggle:
      shiftRegister ^= mask;
      break;
    default:
      break;
  }
}

}  // namespace

bool IsValidRegisterEdit(const RegisterEdit& edit) {
  // Edits outside these ranges are refused by ApplyRegisterEdit.
  return edit.side >= 0 && edit.side < kStepLfoSideCount && edit.bit >= 0 &&
         edit.bit < kLongestRegister && edit.mode >= kRegisterEditEnd &&
         edit.mode <= kRegisterEditToggle;
}

StepLfoCore::StepLfoCore() {
  Reset();
}

void StepLfoCore::Reset() {
  // The step values and DAC weights in live_ are not touched; only settings, phases, edge
  // detectors and the play state start over.
  for (int side = 0; side < kStepLfoSideCount; ++side) {
    settings_[side] = StepLfoSideSettings{};
    state_[side] = StepLfoSideState{};
  }
  std::fill(std::begin(edgeStates_), std::end(edgeStates_), uint8_t{0});
  wasPlaying_ = false;
}

float StepLfoCore::Step(int side, int step) const {
  // The step table is shared through atomic_ref relaxed loads and stores, so each value is read
  // whole but no ordering between values is kept.
  return std::atomic_ref<const float>(live_->steps[side][step]).load(std::memory_order_relaxed);
}

float StepLfoCore::DacWeight(int side, int bit) const {
  return std::atomic_ref<const float>(live_->dacWeights[side][bit]).load(std::memory_order_relaxed);
}

void StepLfoCore::SetStep(int side, int step, float value) {
  std::atomic_ref<float>(live_->steps[side][step]).store(value, std::memory_order_relaxed);
}

void StepLfoCore::SetDacWeight(int side, int bit, float value) {
  std::atomic_ref<float>(live_->dacWeights[side][bit]).store(value, std::memory_order_relaxed);
}

void StepLfoCore::SetPhase(int side, double phase) {
  state_[side].phase = Wrap(phase);
}

StepLfoCommits StepLfoCore::PreRender(const StepLfoParameters& parameters,
                                      const StepLfoTransport& transport, double sampleRate) {
  // Without a transport the sides behave as if playing from the start at tempo 0.
  const bool playing = transport.hasTransport ? transport.playing : true;
  const double tempo =
      transport.hasTransport && std::isfinite(transport.tempo) ? transport.tempo : 0.0;
  const double position = transport.hasTransport && std::isfinite(transport.positionQuarters)
                              ? transport.positionQuarters
                              : 0.0;
  const bool validSampleRate = sampleRate > 0.0 && std::isfinite(sampleRate);
  const bool moving = playing && tempo > 0.0 && validSampleRate;
  // For example, 120 BPM at 48000 Hz gives 120 / 2880000, that is 1/24000 quarter per sample.
  const double quartersPerSample = moving ? tempo / (60.0 * sampleRate) : 0.0;

  StepLfoCommits commits;
  // A stop from playing asks for both sides' steps to be committed.
  if (wasPlaying_ && !playing) commits.side[0] = commits.side[1] = true;
  wasPlaying_ = playing;

  for (int side = 0; side < kStepLfoSideCount; ++side) {
    const StepLfoSideParameters& p = parameters.side[side];
    StepLfoSideState& state = state_[side];
    // Follow reports false when the timeline starts over, and the transport placement below then
    // runs.
    const bool followed = state.timeline.Follow(playing, position, quartersPerSample);
    // The rate a Quadrature L takes: R's of the previous block.
    const double otherRate = settings_[1 - side].rate;
    StepLfoSideSettings s;

    const StepRange range = PlayedStepRange(p.startStep, p.lengthMode, p.lengthInSteps, p.endStep);
    s.start = range.start;
    s.length = range.length;
    s.sync = IndexOf(p.sync, kSyncTrigTempo);
    const bool stepSpeed = IndexOf(p.speedMode, 1) != 0;

    // The swing unit is a quarter or an eighth, in quarters.
    s.swingUnit = IndexOf(p.swingType, 1) != 0 ? 1.0 : 0.5;
    // Swing needs a setting more than 0.1 from 50% and a moving transport; the amount is clamped
    // to 5..95% of the unit.
    if (std::fabs(p.swing - 50.0f) > 0.1f && moving) {
      const float amount = std::clamp(p.swing * 0.01f, 0.05f, 0.95f);
      // Each swing piece lasts a frame at least, or there is nothing to cut.
      const double unitSamples = s.swingUnit / quartersPerSample;
      // For example, at 1/24000 quarter per sample an eighth unit lasts 12000 samples, and 5% of
      // it is 600 frames, which is enough.
      if (unitSamples * std::min(amount, 1.0f - amount) >= 1.0 && std::isfinite(unitSamples)) {
        s.swingAmount = amount;
      }
    }
    // Scales the phase parameter by 1/360, so 90 becomes a quarter cycle.
    s.phaseOffset = p.phase * 0.002777777777777778;
    if (!std::isfinite(s.phaseOffset)) s.phaseOffset = 0.0;

    double rate = 0.0;
    switch (s.sync) {
      case kSyncTempo:
      case kSyncTransport:
      case kSyncTrigTempo: {
        // Quarters per cycle; exact powers of two, so a step lasts exactly what the tempo gives.
        double cycle =
            std::ldexp(1.0, -static_cast<int>(IndexOf(p.beatDivisor, kLastBeatDivisor))) * 4.0 *
            p.beats;
        if (p.triplet) cycle = cycle * 2.0 * (1.0 / 3.0);
        if (stepSpeed) cycle *= s.length;
        const bool validCycle = cycle > 0.0 && std::isfinite(cycle);
        s.cycleQuarters = validCycle ? cycle : 0.0;
        rate = validCycle ? tempo / (cycle * 60.0) : 0.0;
        break;
      }
      case kSyncQuadrature:
        // R takes L's rate from this block, because side 0 is settled first. L's phase follows R's
        // phase from before this block; R's follows L's new one.
        rate = side == 1 ? settings_[0].rate : otherRate;
        state.phase = Wrap(state_[1 - side].phase + s.phaseOffset);
        break;
      default: {  // Free, Trig Free
        // In cycles per second; with step speed the speed is per step, so it is divided over the
        // steps.
        rate = p.speed * kSpeedMultipliers[IndexOf(p.speedMultiplier, 3)];
        if (stepSpeed) rate /= s.length;
        break;
      }
    }
    if (!std::isfinite(rate) || !validSampleRate) rate = 0.0;
    s.rate = rate;
    // The increment is in cycles per sample.
    s.increment = validSampleRate ? rate / sampleRate : 0.0;
    if (!std::isfinite(s.increment)) s.increment = 0.0;

    s.offset = p.offset;
    s.multiplier = p.multiplier;
    s.bipolar = IndexOf(p.rangeMode, 1) != 0;
    s.linear = IndexOf(p.interpolation, 1) != 0;

    if (s.sync == kSyncTransport && !playing) {
      // Stopped: the side sits at the start and only the signal input passes. The phase does
      // not move either, or long blocks would step (and randomise) where short ones do not.
      s.increment = 0.0;
      s.offset = 0.0f;
      s.multiplier = 0.0f;
      state.phase = 0.0;
      state.resetPending = false;
    }
    // The transport offset that reset shifts leave only lasts while a transport-locked side plays.
    if (!playing || s.sync != kSyncTransport) state.transportOffset = 0.0;
    // Trigger modes keep their running increment, which is 0 while a step is held, and take the
    // new one at the next trigger.
    if (!IsTriggerMode(s.sync)) state.runningIncrement = s.increment;

    s.asymmetry = modules::AsymmetryPoint(p.asymmetry);
    // The output is u times stepWeight, plus the input times inputWeight, plus u times the input
    // times productWeight. Multiply leaves only the product, and Combine adds the input to it. Add
    // keeps the weights' defaults.
    switch (IndexOf(p.inputMode, 2)) {
      case 1:  // Multiply
        s.inputWeight = 0.0f;
        s.stepWeight = 0.0f;
        s.productWeight = 1.0f;
        break;
      case 2:  // Combine
        s.inputWeight = 1.0f;
        s.stepWeight = 0.0f;
        s.productWeight = 1.0f;
        break;
      default:  // Add
        break;
    }
    // Input numbers count from 1; 0 means no input.
    s.signalInput = IndexOf(p.signalInput, kStepLfoInputCount);
    s.triggerInput = IndexOf(p.triggerInput, kStepLfoInputCount);
    s.resetInput = IndexOf(p.resetInput, kStepLfoInputCount);
    // A percentage becomes a fraction; NaN gives 1.
    s.gate = p.gateLength * 0.01f;
    if (s.gate != s.gate) s.gate = 1.0f;
    s.resetByNote = IndexOf(p.resetByNote, kResetClosest);
    s.resetNoteMin = static_cast<int32_t>(IndexOf(p.resetNoteMin, 127));
    s.resetNoteMax = static_cast<int32_t>(IndexOf(p.resetNoteMax, 127));
    s.triggerNoteMin = static_cast<int32_t>(IndexOf(p.triggerNoteMin, 127));
    s.triggerNoteMax = static_cast<int32_t>(IndexOf(p.triggerNoteMax, 127));

    // Randomiser: switching it off hands the steps it wrote to the host parameters.
    if (p.randomEnable != state.randomEnabled) {
      state.randomEnabled = p.randomEnable;
      if (!p.randomEnable) commits.side[side] = true;
    }
    s.rotateLeft = IndexOf(p.randomMode, 1) != 0;
    s.setNext = p.randomSetNext;
    s.registerLength = std::max<int32_t>(1, static_cast<int32_t>(IndexOf(p.registerLength, 48)));
    s.dacBits = std::max<int32_t>(1, static_cast<int32_t>(IndexOf(p.dacBits, 24)));
    s.randomness = p.randomness == p.randomness ? p.randomness : 0.0f;
    s.dac = p.dacEnable;
    s.dacBipolar = IndexOf(p.dacRangeMode, 1) != 0;
    // Automatic divides by the bit count and Dynamic by the sum of the used bits' weights; Manual
    // uses the parameter as given.
    float scale = p.dacScale;
    switch (IndexOf(p.dacScaleMode, 2)) {
      case 1:  // Automatic
        scale = static_cast<float>(s.dacBits);
        break;
      case 2:  // Dynamic
        scale = 0.0f;
        for (int bit = 0; bit < s.dacBits; ++bit) scale += DacWeight(side, bit);
        break;
      default:  // Manual
        break;
    }
    // A positive scale is inverted, so 8 automatic bits give 0.125. Any other scale is used
    // unchanged, and a non-finite factor becomes 0.
    s.dacFactor = scale > 0.0f ? 1.0f / scale : scale;
    if (!std::isfinite(s.dacFactor)) s.dacFactor = 0.0f;

    s.smoothing = modules::SmoothingCoefficients::FromMilliseconds(p.smoothing, sampleRate);
    state.smoothing.SetCoefficients(s.smoothing);

    // A transport-locked phase is placed from the song position where the timeline starts over
    // or what places it changes; in between it runs on, so a reset holds from its own sample.
    if (s.sync == kSyncTransport && playing) {
      const StepLfoTransportLock lock{true, s.cycleQuarters, s.phaseOffset, s.swingAmount,
                                      s.swingUnit};
      // The phase is placed afresh only when the timeline started over or the lock's inputs
      // changed. Otherwise it runs on, and an earlier reset keeps its effect.
      if (!followed || !(lock == state.lock)) {
        // This is the song position of the block's first sample; swing is undone before the cycle
        // fraction is taken. For example, a 4-quarter cycle at position 10 gives fmod 2, that is q
        // 0.5.
        double x = state.timeline.PositionAt(state.timeline.samples);
        if (s.swingAmount >= 0.0f) x = modules::UnswingTime(x, s.swingUnit, s.swingAmount);
        const double q =
            s.cycleQuarters > 0.0 ? std::fmod(x, s.cycleQuarters) / s.cycleQuarters : 0.0;
        state.phase = Wrap(s.phaseOffset + q + state.transportOffset);
      }
      state.lock = lock;
    } else {
      state.lock = StepLfoTransportLock{};
    }
    settings_[side] = s;
  }
  return commits;
}

int32_t StepLfoCore::StepAtPhase(int side, double phase) const {
  const StepLfoSideSettings& s = settings_[side];
  const float w = WarpPhase(static_cast<float>(phase), s.asymmetry);
  // The phase is warped by the asymmetry before it is mapped to a step inside the played range.
  return s.start + StepInRange(w * static_cast<float>(s.length), s.length);
}

void StepLfoCore::ResetSide(int side, bool trigger, bool reset) {
  const StepLfoSideSettings& s = settings_[side];
  StepLfoSideState& state = state_[side];
  const double length = s.length;
  // A reset is handled before a trigger, so both on one frame reset and then advance.
  if (reset) {
    const double p = state.phase;
    uint32_t mode = s.resetByNote;
    // A transport-locked phase cannot simply jump, so the shift goes into transportOffset as well.
    // For example, with 8 steps at phase 0.30, steps is 2.4 and Closest picks Instant: the shift
    // of -0.25 leaves phase 0.05. At 0.35, steps is 2.8, so the reset waits for the next step
    // boundary with an offset of -3/8.
    if (s.sync == kSyncTransport) {
      const double steps = length * p;
      if (mode == kResetClosest)
        mode = steps - std::floor(steps) <= 0.5 ? kResetInstant : kResetDelayed;
      const double k = std::floor(steps);
      if (mode == kResetDelayed) {
        state.pendingPhase = s.phaseOffset;
        state.pendingTransportOffset = state.transportOffset - (k + 1.0) / length;
        state.resetPending = true;
      } else {
        // The phase moves on this sample and the offset with it, so that a later placement from
        // the song position keeps the reset.
        const double shift = mode == kResetInstant ? -k / length : -p;
        state.transportOffset += shift;
        state.phase = Wrap(p + shift);
      }
    } else if (IsTriggerMode(s.sync)) {
      // In trigger modes a delayed reset waits for the next trigger.
      if (mode == kResetDelayed) {
        state.pendingPhase = s.phaseOffset;
        state.resetPending = true;
      } else {
        state.phase = Wrap(s.phaseOffset);
        state.currentStep = StepAtPhase(side, state.phase);
        state.runningIncrement = s.increment;
      }
    } else {
      // Free and tempo sides jump to the phase offset whatever the reset mode.
      state.phase = Wrap(s.phaseOffset);
    }
  }
  if (trigger) {
    if (state.resetPending) {
      state.resetPending = false;
      state.phase = Wrap(state.pendingPhase);
    } else {
      // For example, with 4 steps at phase 0.6, k is 2 and the phase moves to 0.75. From the last
      // step, (k + 1) / length is 1, which wraps to 0.
      const double k = std::floor(length * state.phase);
      state.phase = Wrap((k + 1.0) / length);
    }
    state.currentStep = StepAtPhase(side, state.phase);
    state.runningIncrement = s.increment;
  }
}

void StepLfoCore::NoteOn(uint8_t note) {
  const int32_t n = note;
  for (int side = 0; side < kStepLfoSideCount; ++side) {
    const StepLfoSideSettings& s = settings_[side];
    // Resets need a reset mode and a note in range; triggers need a trigger mode and a note in
    // range.
    const bool reset = s.resetByNote != kResetOff && s.resetNoteMin <= n && n <= s.resetNoteMax;
    const bool trigger = IsTriggerMode(s.sync) && s.triggerNoteMin <= n && n <= s.triggerNoteMax;
    ResetSide(side, trigger, reset);
  }
}

bool StepLfoCore::ApplyRegisterEdit(const RegisterEdit& edit) {
  if (!IsValidRegisterEdit(edit)) return false;
  StepLfoSideState& state = state_[edit.side];
  ApplyEditTo(state.shiftRegister, edit);
  // The edit is also kept, so StepChanged forces that bit again after each turn of the register.
  state.heldEdit = edit;
  return true;
}

// Only the low 32 bits of the register are read.
float StepLfoCore::RegisterVoltage(int side) const {
  const StepLfoSideSettings& s = settings_[side];
  const auto low = static_cast<uint32_t>(state_[side].shiftRegister);
  const int32_t bits = std::clamp(s.dacBits, 1, kStepLfoDacBitCount);
  // Without the DAC, the low bits are read as a number mapped onto -1..1. With 3 bits, m is 7 and
  // h is 3.5, so 7 gives 1, 0 gives -1 and 3 gives about -0.14.
  if (!s.dac) {
    const uint32_t m = (uint32_t{1} << bits) - 1;
    const float h = static_cast<float>(m) * 0.5f;
    return (static_cast<float>(low & m) - h) / h;
  }
  float v = 0.0f;
  for (int bit = 0; bit < bits; ++bit) {
    if ((low >> bit & 1u) == 0) continue;
    const float w = DacWeight(side, bit);
    // Unipolar skips weights that are not positive. The scaled sum is then clamped to -1..1, and
    // NaN gives 0.
    if (s.dacBipolar || w > 0.0f) v += w;
  }
  v *= s.dacFactor;
  if (v >= 1.0f) return 1.0f;
  if (v <= -1.0f) return -1.0f;
  return v == v ? v : 0.0f;
}

void StepLfoCore::StepChanged(int side) {
  const StepLfoSideSettings& s = settings_[side];
  StepLfoSideState& state = state_[side];
  // A linear congruential step of the side's seed; the fed-back bit flips when the draw is above
  // randomness.
  state.seed = state.seed * modules::ModuleRandom::kMultiplier + modules::ModuleRandom::kIncrement;
  const float x = modules::ModuleRandom::ValueOf(state.seed);
  const bool flip = x > s.randomness;

  const int32_t length = std::clamp(s.registerLength, 1, kLongestRegister);
  uint64_t& r = state.shiftRegister;
  if (s.rotateLeft) {
    uint64_t b = (r >> (length - 1)) & 1u;
    if (flip) b ^= 1u;
    // For example, with length 4 and r 0b1010 and no flip, the top bit 1 goes round to give
    // 0b0101.
    r = ((r << 1) & LowBits(length)) | b;
  } else {
    // Bits above the length (left from a longer register) move down into it.
    uint64_t b = r & 1u;
    if (flip) b ^= 1u;
    r = (b << (length - 1)) | (r >> 1);
  }
  // A bit the user holds down in the editor stays forced as the register turns.
  ApplyEditTo(r, state.heldEdit);

  int32_t target = state.currentStep;
  if (s.setNext) {
    const int32_t last = s.start + s.length - 1;
    // With setNext the value goes to the following step, wrapping to start. For example, with
    // start 2 and length 4, step 5 wraps to 2.
    target = target + 1 > last || target < s.start ? s.start : target + 1;
  }
  // The bounds check stops a write outside the step table.
  if (target >= 0 && target < kStepLfoStepCount) SetStep(side, target, RegisterVoltage(side));
}

void StepLfoCore::Generate(int side, const float* input, float* output, uint32_t frames) {
  const StepLfoSideSettings& s = settings_[side];
  StepLfoSideState& state = state_[side];
  const auto length = static_cast<float>(s.length);
  const bool trigger = IsTriggerMode(s.sync);
  float position = 0.0f;
  for (uint32_t i = 0; i < frames; ++i) {
    int32_t j = 0;
    int32_t index = 0;
    // A frame is looked at again only when a step change moved the phase (a trigger hold or a
    // pending reset), so the new phase picks its step on this same frame.
    for (int changes = 0;; ++changes) {
      const float w = WarpPhase(static_cast<float>(state.phase), s.asymmetry);
      position = w * length;
      j = StepInRange(position, s.length);
      index = s.start + j;
      if (index == state.currentStep || changes >= kMostStepChangesPerFrame) break;
      state.currentStep = index;
      if (state.randomEnabled) StepChanged(side);
      if (trigger) {
        // Hold at the end of the step until the next trigger.
        state.phase = Wrap(state.phase - state.runningIncrement);
        state.runningIncrement = 0.0;
      } else if (state.resetPending) {
        state.phase = Wrap(state.pendingPhase);
        // The pending reset lands at the step boundary, and the loop then looks at the step it
        // gives.
        state.transportOffset = state.pendingTransportOffset;
        state.resetPending = false;
      } else {
        break;
      }
    }
    // The neighbour for linear interpolation wraps from the last played step to the first.
    const int32_t next = j + 1 >= s.length ? 0 : j + 1;
    const float fraction = position - static_cast<float>(j);
    const float v = PlayedStepValue(Step(side, index), s.linear ? Step(side, s.start + next) : 0.0f,
                                    fraction, s.linear, s.bipolar, s.gate);

    // The phase moves after the value is taken, so each frame plays the phase at its own start.
    state.phase += state.runningIncrement;
    if (state.phase >= 1.0) state.phase -= 1.0;

    const float u = v * s.multiplier + s.offset;
    const float x = modules::FiniteOrZero(input[i]);
    output[i] = u * s.stepWeight + x * s.inputWeight + u * x * s.productWeight;
  }
  // Smoothing runs over this piece after the raw values are written.
  state.smoothing.Process(output, frames);
  // The display shows the last frame's position in steps from step 0.
  if (frames > 0) state.displayPosition = static_cast<float>(s.start) + position;
  state.phase = Wrap(state.phase);
}

void StepLfoCore::ProcessChannel(int side, const float* input, float* output, uint32_t frames) {
  const StepLfoSideSettings& s = settings_[side];
  StepLfoSideState& state = state_[side];
  if (s.swingAmount < 0.0f) {
    Generate(side, input, output, frames);
  } else {
    // Cut into the swing unit's halves, found from the song position of each piece's first
    // frame, so the cuts fall on the same frames however the blocks and slices are cut.
    const double amount = s.swingAmount;
    // This is the number of samples per swing unit at the timeline's rate.
    const double unitSamples = s.swingUnit / state.timeline.quartersPerSample;
    double held = state.runningIncrement;
    uint32_t done = 0;
    while (done < frames) {
      const double at = state.timeline.PositionAt(state.timeline.samples + done);
      // f is the fraction of the unit at this piece's first frame; the first part runs up to
      // amount.
      const double f = Wrap(at / s.swingUnit);
      const bool first = f < amount;
      // For example, with 12000 samples per unit, amount 0.6 and f 0.5, the piece is 1201 frames
      // or what is left of the slice. Each piece is found anew from its own position, so rounding
      // does not build up.
      const double left = first ? (amount - f) * unitSamples + 1.0 : (1.0 - f) * unitSamples + 1.0;
      const auto piece =
          static_cast<uint32_t>(std::clamp(left, 1.0, static_cast<double>(frames - done)));
      // The phase covers half a unit's travel in each part. With amount 0.6, the first part runs
      // at 0.833 times and the second at 1.25 times, which averages to 1.
      state.runningIncrement = held * (first ? 0.5 / amount : 0.5 / (1.0 - amount));
      Generate(side, input + done, output + done, piece);
      // A trigger-mode side that came to the end of its step holds there until triggered.
      if (state.runningIncrement == 0.0) held = 0.0;
      done += piece;
    }
    // The unscaled increment is put back for the next slice.
    state.runningIncrement = held;
  }
  // The timeline counts the whole slice so that later positions and placements stay exact.
  state.timeline.samples += frames;
}

void StepLfoCore::ProcessSlice(const float* const* inputs, float* const* outputs, int outputCount,
                               uint32_t frames, const float* zero) {
  const auto inputAt = [&](uint32_t number) -> const float* {
    return number == 0 ? nullptr : inputs[number - 1];
  };
  // Outputs beyond the two sides are not written.
  const int channels = std::min(outputCount, kStepLfoSideCount);
  const float* edgeInputs[4] = {
      inputAt(settings_[0].triggerInput), inputAt(settings_[0].resetInput),
      inputAt(settings_[1].triggerInput), inputAt(settings_[1].resetInput)};
  const auto render = [&](uint32_t from, uint32_t count) {
    for (int c = 0; c < channels; ++c) {
      const float* signal = inputAt(settings_[c].signalInput);
      ProcessChannel(c, (signal != nullptr ? signal : zero) + from, outputs[c] + from, count);
    }
  };
  // Without trigger or reset inputs the slice is rendered in one piece.
  if (std::all_of(std::begin(edgeInputs), std::end(edgeInputs),
                  [](const float* p) { return p == nullptr; })) {
    render(0, frames);
    return;
  }
  // An edge acts on its own frame: the frames before it are rendered first.
  uint32_t rendered = 0;
  for (uint32_t i = 0; i < frames; ++i) {
    bool edges[4] = {};
    bool any = false;
    for (int k = 0; k < 4; ++k) {
      if (edgeInputs[k] == nullptr) continue;
      const float x = edgeInputs[k][i];
      // edgeStates_ holds the trigger levels across slices and blocks.
      if (edgeStates_[k] == 0 && x > kSchmittHigh) {
        edges[k] = true;
        any = true;
        edgeStates_[k] = 1;
      } else if (edgeStates_[k] == 1 && x < kSchmittLow) {
        edgeStates_[k] = 0;
      }
    }
    if (!any) continue;
    // Frames before the edge are rendered with the old state; the edge frame starts the next
    // piece, after ResetSide.
    if (i > rendered) render(rendered, i - rendered);
    rendered = i;
    // Side 0 takes edges 0 and 1 as trigger and reset; side 1 takes edges 2 and 3.
    ResetSide(0, edges[0], edges[1]);
    ResetSide(1, edges[2], edges[3]);
  }
  // The frames after the last edge are rendered here.
  if (frames > rendered) render(rendered, frames - rendered);
}

}  // namespace QvrlMirelockStepLFO
