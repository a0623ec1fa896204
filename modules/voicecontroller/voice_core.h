// The Voice Controller's signal processing: monophonic note handling (priority, retrigger, sustain
// pedal), the pitch chain (note, wheel, random tuning, LFO, detune, transpose, calibration,
// portamento), the gate, trigger and velocity sources with three envelopes, the 6 x 8 output
// matrix, per-output smoothing and the three hardware targets that replace the first outputs with
// expander words.
//
// The module reads its parameters into VoiceSettings once per slice; the core does the rest. The
// lanes are sized by SetMaxFrames (off the audio thread); a slice longer than that is produced in
// pieces, so no host block can write past them. No allocation in the audio path.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "modules/envelope/envelope.h"
#include "modules/expander/expander_words.h"
#include "modules/expander/surnel.h"
#include "modules/shared/calibration_table.h"
#include "modules/shared/held_notes.h"
#include "modules/shared/module_random.h"
#include "modules/shared/smoothing.h"
#include "modules/voicecontroller/voicecontroller_parameters.h"

namespace QvrlMirelockVoiceController {

// What a slice reads from the parameters.
struct VoiceSettings {
  float sampleRate = 48000.0f;
  float gateClosed = 0.0f;
  float gateOpen = 1.0f;
  float triggerOff = 0.0f;
  float triggerOn = 1.0f;
  bool overridePitch = false;
  float pitch = 64.0f;
  bool overrideGate = false;
  float gate = 0.0f;
  float pitchWheelRange = 2.0f;
  float detune = 0.0f;
  float lfoDepth = 0.0f;
  float lfoSpeed = 5.0f;
  std::array<modules::EnvelopeParameters, kEnvelopeCount> envelopes{};
  std::array<float, kOutputCount * kSourceCount> matrix{};
  float velocityMin = -1.0f;
  float velocityMax = 1.0f;
  uint32_t notePriority = kPriorityNewest;
  bool retriggerOff = false;
  std::array<modules::SmoothingCoefficients, kOutputCount> smoothing{};
  uint32_t portamentoMode = kPortamentoOff;
  float portamentoTime = 0.1f;
  float portamentoShape = 0.0f;
  float randomTuning = 0.0f;
  uint32_t hardwareMode = kHardwareNone;
  std::array<bool, 3> bipolar{};
  float transpose = 0.0f;
  uint32_t triggerSamples = 1;
  uint32_t interfaceCategory = 0;
  uint32_t targetHardware = 0;
  uint32_t targetChannel = 0;
};

// The settings of a slice from the parameter values in table order.
VoiceSettings VoiceSettingsFromValues(const float* values, float sampleRate);

class VoiceCore {
 public:
  static constexpr uint32_t kLanes = kSourceCount;

  VoiceCore();
  VoiceCore(const VoiceCore&) = delete;
  VoiceCore& operator=(const VoiceCore&) = delete;

  // Lanes for slices of up to `frames` frames (at least one). Allocates: not on the audio thread.
  void SetMaxFrames(uint32_t frames);
  uint32_t MaxFrames() const { return laneFrames_; }

  // Notes, pitch, portamento, smoothing, hardware frames, the random generator and the LFO back to
  // their start; envelopes idle.
  void Reset();

  // The settings that note handling and the next slices use.
  void SetSettings(const VoiceSettings& settings) { settings_ = settings; }
  const VoiceSettings& Settings() const { return settings_; }

  // Before a slice of `frames`: envelope slice update, LFO, pitch through the table, portamento,
  // gate, trigger and velocity levels.
  void PrepareSlice(uint32_t frames, const modules::CalibrationTable& calibration);

  // Pitch, gate and velocity levels again, after a note inside a slice whose levels were already
  // computed (the LFO does not advance).
  void RefreshLevels(const modules::CalibrationTable& calibration);

  // One MIDI message (the status without its channel).
  void HandleMIDI(uint8_t status, uint8_t data1, uint8_t data2);
  void NoteOn(uint8_t note, float velocity);
  void NoteOff(uint8_t note, float releaseVelocity);
  void StartEnvelopes(float velocity);
  void ReleaseEnvelopes();
  // The polyphony Master's own sound: every new note plays, without note priority.
  void PlayNote(uint8_t note, float velocity);
  void CloseGate();
  // How busy the voice is, for the Master's voice choice: per envelope 10 in attack or sustain
  // plus 1 when not idle (0 idle, at most 3 all releasing, 33 all held).
  uint32_t Activity() const;
  // Panic and All Sound Off: gate and pedal off, envelopes at 0, no note held, note 60.
  void AllSoundOff();
  void AllNotesOff();

  // One slice into six output pointers (already at the slice's start). firstOutput 2 leaves
  // outputs 1 and 2 to the caller (the polyphony master), but hardware words still replace them.
  void Render(float* const* outputs, uint32_t frames, uint32_t firstOutput = 0);

  // The calibration test output: the pitch at `level`, the gate open, envelopes at 1, the trigger
  // off, velocity 0; no glide, no smoothing; hardware words as usual.
  void RenderTestLevel(float* const* outputs, uint32_t frames, float level);

  // The mix of the sources onto outputs firstOutput..6 for `frames` (at most MaxFrames) with the
  // lanes as they stand; the pitch constant is used when no glide runs.
  void WriteOutputs(float* const* outputs, uint32_t frames, float pitchConstant, float gateLevel,
                    float velocityValue, uint32_t firstOutput);
  // The hardware words of the slice's mixed outputs into outputs 1 and 2.
  void EncodeHardware(float* const* outputs, uint32_t frames);

  // ---- state, for the module's display, properties and tests ----
  float Note() const { return note_; }
  float PitchValue() const { return pitchValue_; }
  float NoteValue() const { return noteValue_; }
  float CurrentPitch() const { return currentPitch_; }
  float RandomOffset() const { return randomOffset_; }
  float PitchBend() const { return pitchBend_; }
  bool Gate() const { return gate_; }
  bool SustainPedal() const { return sustainPedal_; }
  int32_t HeldCount() const { return held_.Count(); }
  bool GlideActive() const { return glideActive_; }
  float LfoPhase() const { return lfoPhase_; }
  const modules::Envelope& GetEnvelope(uint32_t e) const { return envelopes_[e]; }
  float SmoothedOutput(uint32_t n) const { return smoothing_[n].Last(); }

 private:
  void RenderPiece(float* const* outputs, uint32_t offset, uint32_t frames, uint32_t firstOutput);
  int32_t PickNote(int32_t preferred) const;
  float* Lane(uint32_t lane) { return lanes_.data() + static_cast<size_t>(lane) * laneFrames_; }

  VoiceSettings settings_;

  // Slice values.
  float note_ = 0.0f;
  float pitchValue_ = 0.0f;
  float gateLevel_ = 0.0f;
  float velocityValue_ = 0.0f;
  float glideCoefficient_ = 0.0f;
  uint32_t glideSamples_ = 0;
  float glideShape_ = 0.0f;

  // Note state.
  float pitchBend_ = 0.0f;
  float randomOffset_ = 0.0f;
  modules::ModuleRandom random_;
  float noteValue_ = 0.0f;
  float velocity_ = 0.0f;
  float lfoPhase_ = 0.0f;
  bool gate_ = false;
  bool sustainPedal_ = false;
  modules::HeldNotes held_;
  uint32_t triggerRemaining_ = 0;

  // Portamento.
  bool glideActive_ = false;
  float currentPitch_ = 0.0f;
  uint32_t glideRemaining_ = 0;
  float glideStart_ = 0.0f;

  std::array<modules::Envelope, kEnvelopeCount> envelopes_{};
  std::array<modules::SmoothingStage, kOutputCount> smoothing_{};
  expander::PellowScheduler pellow_;
  expander::DurnetScheduler durnet_;

  std::vector<float> lanes_;  // kLanes x laneFrames_
  uint32_t laneFrames_ = 0;
};

}  // namespace QvrlMirelockVoiceController
