// The Trigger's signal processing: one gate, driven by the trigger note or by an input crossing a
// threshold, turned into one control output - the gate itself, a fixed-length pulse, the
// five-segment envelope or the velocity of the last note - between a minimum and a maximum value,
// then smoothed.
//
// CV triggering scans the input for the sample where it crosses to the other side of the
// threshold, writes the run before it in the old state and acts at that very sample; there is no
// hysteresis, and a sample exactly at the threshold counts as below it. Settings are computed once
// per slice by the module; no allocation after construction.
#pragma once

#include <cstdint>

#include "modules/envelope/envelope.h"
#include "modules/shared/smoothing.h"

namespace QvrlMirelockTrigger {

enum TriggerOutputMode : uint32_t {
  kOutputGate = 0,
  kOutputTrigger = 1,
  kOutputEnvelope = 2,
  kOutputVelocity = 3,
};

// What the sample loop needs for a slice.
struct TriggerSettings {
  float minVoltage = 0.0f;
  float maxVoltage = 0.0f;
  uint32_t outputMode = kOutputGate;
  bool overrideGate = false;  // "Override Gate" on, in Gate mode only
  float overrideLevel = 0.0f;
  modules::SmoothingCoefficients smoothing;
  uint32_t triggerSamples = 1;  // pulse length, at least one sample
  bool cvTriggerEnabled = false;
  float cvThreshold = 0.0f;
};

// "Trigger Length" in samples: truncated, at least 1 (NaN gives 1).
uint32_t TriggerSamplesOf(float milliseconds, float sampleRate);

class TriggerCore {
 public:
  TriggerCore() = default;
  TriggerCore(const TriggerCore&) = delete;
  TriggerCore& operator=(const TriggerCore&) = delete;

  // Gate off, no pulse, idle envelope, smoothing from 0, settings cleared. The envelope keeps its
  // level, velocity scale and segments.
  void Reset();

  void SetSettings(const TriggerSettings& settings);
  const TriggerSettings& Settings() const { return settings_; }

  // Before each slice: the envelope's sustain and idle levels.
  void UpdateSlice(float sustain) { envelope_.UpdateSlice(sustain); }

  // The trigger note's note on with velocity 0..1 (a rising crossing has velocity 1): the pulse
  // restarts with `triggerSamples`, the gate opens and the envelope starts.
  void NoteOn(float velocity, uint32_t triggerSamples, const modules::EnvelopeParameters& envelope,
              float sampleRate);
  // The trigger note's note off, or a falling crossing: the gate closes and the envelope releases.
  void NoteOff(const modules::EnvelopeParameters& envelope, float sampleRate);
  // All Sound Off and panic: gate off, envelope at 0 at once.
  void AllSoundOff();
  // All Notes Off: a held gate releases.
  void AllNotesOff(const modules::EnvelopeParameters& envelope, float sampleRate);

  // One slice. With CV triggering on, the input is scanned for crossings and the envelope
  // parameters serve the notes they start; otherwise the input is not read. The input may be the
  // output buffer.
  void Process(const float* input, float* output, uint32_t frames,
               const modules::EnvelopeParameters& envelope, float sampleRate);

  bool Gate() const { return gate_; }
  float Velocity() const { return velocity_; }
  uint32_t TriggerRemaining() const { return triggerRemaining_; }
  const modules::Envelope& GetEnvelope() const { return envelope_; }
  float SmoothedOutput() const { return smoothing_.Last(); }

 private:
  void StartEnvelope(uint32_t triggerSamples, const modules::EnvelopeParameters& envelope,
                     float sampleRate);
  void ReleaseEnvelope(const modules::EnvelopeParameters& envelope, float sampleRate);
  void ProcessCVTriggers(const float* input, float* output, uint32_t frames,
                         const modules::EnvelopeParameters& envelope, float sampleRate);
  void WriteOutput(float* output, uint32_t frames);

  TriggerSettings settings_;
  float velocity_ = 0.0f;
  bool gate_ = false;
  uint32_t triggerRemaining_ = 0;
  modules::SmoothingStage smoothing_;
  modules::Envelope envelope_;
};

}  // namespace QvrlMirelockTrigger
