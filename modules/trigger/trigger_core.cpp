/*
 * Turns either note events or a control-voltage input into one output channel: a fixed-length
 * trigger pulse, a rendered envelope, the note's velocity or the gate, mapped between the minimum
 * and maximum voltage and then smoothed. In CV mode the input is cut into runs at each threshold
 * crossing. Each run is written with the state from before the crossing, and the crossing then
 * starts or releases a note, so both paths share gate_, velocity_, the trigger countdown and the
 * envelope.
 */
#include "modules/trigger/trigger_core.h"

#include <algorithm>

#include "modules/shared/finite_samples.h"

namespace QvrlMirelockTrigger {

namespace {

// 4e9 lies below 2^32, so the cast in TriggerSamplesOf cannot overflow a uint32_t.
constexpr float kMaxPulseSamples = 4.0e9f;  // below 2^32 as a float

// The side of the threshold a sample is on; a NaN or infinite sample counts as 0, so it cannot
// flip the gate on its own.
bool IsAbove(float sample, float threshold) {
  return modules::FiniteOrZero(sample) > threshold;
}

}  // namespace

// Pulse length in samples, truncated and at least 1: 10 ms at 48000 Hz gives 480, while NaN or
// anything under one sample gives 1.
uint32_t TriggerSamplesOf(float milliseconds, float sampleRate) {
  const float samples = milliseconds * sampleRate * 0.001f;
  if (!(samples >= 1.0f)) return 1;
  if (samples >= kMaxPulseSamples) return static_cast<uint32_t>(kMaxPulseSamples);
  return static_cast<uint32_t>(samples);
}

void TriggerCore::Reset() {
  settings_ = TriggerSettings{};
  // The coefficients come from the default settings before the filter state is cleared.
  smoothing_.SetCoefficients(settings_.smoothing);
  smoothing_.Reset();
  velocity_ = 0.0f;
  gate_ = false;
  triggerRemaining_ = 0;
  envelope_.Reset();
}

void TriggerCore::SetSettings(const TriggerSettings& settings) {
  settings_ = settings;
  smoothing_.SetCoefficients(settings.smoothing);
}

void TriggerCore::NoteOn(float velocity, uint32_t triggerSamples,
                         const modules::EnvelopeParameters& envelope, float sampleRate) {
  // Set before StartEnvelope, which hands velocity_ to the envelope.
  velocity_ = velocity;
  StartEnvelope(triggerSamples, envelope, sampleRate);
}

void TriggerCore::NoteOff(const modules::EnvelopeParameters& envelope, float sampleRate) {
  gate_ = false;
  ReleaseEnvelope(envelope, sampleRate);
}

void TriggerCore::AllSoundOff() {
  gate_ = false;
  envelope_.Cut();
}

void TriggerCore::AllNotesOff(const modules::EnvelopeParameters& envelope, float sampleRate) {
  // Unlike NoteOff, this releases only while the gate is on.
  if (gate_) ReleaseEnvelope(envelope, sampleRate);
  gate_ = false;
}

void TriggerCore::StartEnvelope(uint32_t triggerSamples,
                                const modules::EnvelopeParameters& envelope, float sampleRate) {
  // A new note restarts the pulse at full length even while an earlier one is still running.
  triggerRemaining_ = triggerSamples;
  gate_ = true;
  envelope_.Start(envelope, velocity_, sampleRate);
}

void TriggerCore::ReleaseEnvelope(const modules::EnvelopeParameters& envelope, float sampleRate) {
  envelope_.Release(envelope, sampleRate);
}

void TriggerCore::Process(const float* input, float* output, uint32_t frames,
                          const modules::EnvelopeParameters& envelope, float sampleRate) {
  if (settings_.cvTriggerEnabled) {
    ProcessCVTriggers(input, output, frames, envelope, sampleRate);
  } else {
    WriteOutput(output, frames);
  }
}

void TriggerCore::ProcessCVTriggers(const float* input, float* output, uint32_t frames,
                                    const modules::EnvelopeParameters& envelope, float sampleRate) {
  const float threshold = settings_.cvThreshold;
  uint32_t position = 0;
  while (position < frames) {
    // The run that stays on the gate's side of the threshold keeps the state before the crossing.
    uint32_t end = position;
    while (end < frames && IsAbove(input[end], threshold) == gate_) ++end;
    // The run stops before the first sample on the other side: with the gate off, threshold 0.5
    // and input 0, 0, 1, two samples are written, then NoteOn acts at the third.
    WriteOutput(output + position, end - position);
    position = end;
    if (position == frames) break;
    // The crossing acts at its own sample, which the next run starts with.
    if (gate_) {
      // NoteOff and NoteOn flip gate_ to match the crossing sample, so the next run holds at least
      // that sample and the loop always advances.
      NoteOff(envelope, sampleRate);
    } else {
      NoteOn(1.0f, settings_.triggerSamples, envelope, sampleRate);
    }
  }
}

void TriggerCore::WriteOutput(float* output, uint32_t frames) {
  const float low = settings_.minVoltage;
  const float high = settings_.maxVoltage;
  const float span = high - low;
  if (settings_.overrideGate) {
    std::fill_n(output, frames, settings_.overrideLevel);
  } else {
    switch (settings_.outputMode) {
      case kOutputTrigger: {
        // With 100 samples left and 64 frames, all 64 are high and 36 carry over to the next call.
        const uint32_t pulse = std::min(frames, triggerRemaining_);
        std::fill_n(output, pulse, high);
        std::fill_n(output + pulse, frames - pulse, low);
        triggerRemaining_ -= pulse;
        break;
      }
      case kOutputEnvelope:
        envelope_.Render(output, frames);
        // A maximum below the minimum gives a negative span, which inverts the envelope.
        for (uint32_t i = 0; i < frames; ++i) output[i] = low + span * output[i];
        break;
      case kOutputVelocity:
        std::fill_n(output, frames, low + span * velocity_);
        break;
      case kOutputGate:
      default:
        std::fill_n(output, frames, gate_ ? high : low);
        break;
    }
  }
  // Smoothing runs in every mode, the override included, and in CV mode on each run in turn, so
  // its state carries across crossings.
  smoothing_.Process(output, frames);
}

}  // namespace QvrlMirelockTrigger
