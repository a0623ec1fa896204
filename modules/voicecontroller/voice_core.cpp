/*
 * Drives one monophonic voice. VoiceSettingsFromValues turns the raw parameter values into
 * settings. HandleMIDI keeps the held keys, the sustain pedal and the pitch bend, and starts or
 * releases the three envelopes. Once per slice, PrepareSlice advances the LFO, maps the note
 * through the calibration table to a pitch value, and sets the gate, velocity and glide state.
 * Render cuts the frames into pieces no longer than the lanes. In each piece, the pitch glide,
 * trigger pulse and envelopes are written into lanes and mixed through the weight matrix into the
 * outputs. When a hardware mode is set, outputs 0 and 1 are then overwritten with encoded frames,
 * and the outputs are smoothed.
 */
#include "modules/voicecontroller/voice_core.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "modules/expander/controller_frame.h"
#include "modules/shared/finite_samples.h"
#include "modules/shared/parameter_values.h"
#include "modules/shared/polynomial_sine.h"
#include "modules/trigger/trigger_core.h"

namespace QvrlMirelockVoiceController {

namespace {

constexpr uint8_t kStatusNoteOff = 0x80;
constexpr uint8_t kStatusNoteOn = 0x90;
constexpr uint8_t kStatusControlChange = 0xB0;
constexpr uint8_t kStatusPitchWheel = 0xE0;
constexpr uint8_t kControllerSustain = 64;
constexpr uint8_t kControllerAllSoundOff = 120;
constexpr uint8_t kControllerAllNotesOff = 123;
constexpr uint8_t kHighestNote = 127;
constexpr float kPanicNote = 60.0f;
// The lane length before SetMaxFrames is called. Render cuts any longer block into pieces of this
// size.
constexpr uint32_t kDefaultLaneFrames = 1024;
// A matrix weight at or below this magnitude drops its lane from the mix.
constexpr float kLaneWeightThreshold = 0.001f;
constexpr int32_t kDurnetIdleCode = 2048;  // the two Durnet channels without an output

bool IsCTMode(uint32_t mode) {
  return mode == kPortamentoCTAuto || mode == kPortamentoCTFingered;
}

bool IsFingeredMode(uint32_t mode) {
  return mode == kPortamentoFingered || mode == kPortamentoCTFingered;
}

// "Portamento Time" in samples, truncated; a time that does not fit gives the largest count.
uint32_t GlideSamplesOf(float seconds, float sampleRate) {
  const float samples = seconds * sampleRate;
  // A NaN time, or a time below one sample, gives 0, which PrepareSlice treats as no constant-time
  // glide. For example, 0.05 s at 48000 Hz gives 2400 samples.
  if (!(samples >= 1.0f)) return 0;
  if (samples >= 4.0e9f) return 4000000000u;
  return static_cast<uint32_t>(samples);
}

}  // namespace

// Indexed values go through IndexOf, which truncates them and clamps them to 0..last, so an
// out-of-range stored value still picks a valid mode.
VoiceSettings VoiceSettingsFromValues(const float* values, float sampleRate) {
  using modules::IndexOf;
  using modules::IsOn;
  VoiceSettings s;
  s.sampleRate = sampleRate;
  s.gateClosed = values[kParamGateClosedVoltage];
  s.gateOpen = values[kParamGateOpenVoltage];
  s.triggerOff = values[kParamTriggerOffVoltage];
  s.triggerOn = values[kParamTriggerOnVoltage];
  s.overridePitch = IsOn(values[kParamOverridePitch]);
  s.pitch = values[kParamPitch];
  s.overrideGate = IsOn(values[kParamOverrideGate]);
  s.gate = values[kParamGate];
  s.pitchWheelRange = values[kParamPitchWheelRange];
  s.detune = values[kParamDetune];
  s.lfoDepth = values[kParamPitchLFODepth];
  s.lfoSpeed = values[kParamPitchLFOSpeed];
  const std::span<const float> all(values, kVoiceParameterCount);
  for (uint32_t e = 0; e < kEnvelopeCount; ++e) {
    s.envelopes[e] = modules::EnvelopeParametersFromValues(all, EnvelopeIndices(e));
  }
  std::copy_n(values + kParamFirstMatrixWeight, s.matrix.size(), s.matrix.begin());
  s.velocityMin = values[kParamVelocityMinVoltage];
  s.velocityMax = values[kParamVelocityMaxVoltage];
  s.notePriority = IndexOf(values[kParamNotePriority], kPriorityHighest);
  // Retrigger Mode 1 means an open gate is not restarted by a new note.
  s.retriggerOff = IndexOf(values[kParamRetriggerMode], 1) == 1;
  for (uint32_t n = 0; n < kOutputCount; ++n) {
    s.smoothing[n] = modules::SmoothingCoefficients::FromMilliseconds(
        values[kParamFirstOutputSmoothing + n], sampleRate);
  }
  s.portamentoMode = IndexOf(values[kParamPortamentoMode], kPortamentoCTFingered);
  s.portamentoTime = values[kParamPortamentoTime];
  s.portamentoShape = values[kParamPortamentoShape];
  s.randomTuning = values[kParamRandomTuning];
  s.hardwareMode = IndexOf(values[kParamHardwareMode], kHardwareDurnet);
  for (uint32_t b = 0; b < s.bipolar.size(); ++b)
    s.bipolar[b] = IsOn(values[kParamFirstBipolar + b]);
  s.transpose = values[kParamTranspose];
  // Uses the same ms-to-samples conversion as the Trigger module.
  s.triggerSamples = QvrlMirelockTrigger::TriggerSamplesOf(values[kParamTriggerLength], sampleRate);
  s.interfaceCategory = IndexOf(values[kParamInterfaceCategory], 1);
  s.targetHardware = IndexOf(values[kParamTargetHardware], 1);
  s.targetChannel = IndexOf(values[kParamTargetChannel], 5);
  return s;
}

// The lanes are sized before Reset, so Render always has room for a piece.
VoiceCore::VoiceCore() {
  SetMaxFrames(kDefaultLaneFrames);
  Reset();
}

void VoiceCore::SetMaxFrames(uint32_t frames) {
  // At least one frame per lane; with zero, Render's pieces would have length 0 and its loop would
  // never advance.
  laneFrames_ = std::max<uint32_t>(frames, 1);
  lanes_.assign(static_cast<size_t>(kLanes) * laneFrames_, 0.0f);
}

void VoiceCore::Reset() {
  note_ = 0.0f;
  pitchValue_ = 0.0f;
  gateLevel_ = 0.0f;
  velocityValue_ = 0.0f;
  glideCoefficient_ = 0.0f;
  glideSamples_ = 0;
  glideShape_ = 0.0f;
  pitchBend_ = 0.0f;
  randomOffset_ = 0.0f;
  random_.Reset();
  noteValue_ = 0.0f;
  velocity_ = 0.0f;
  lfoPhase_ = 0.0f;
  gate_ = false;
  sustainPedal_ = false;
  held_.Clear();
  triggerRemaining_ = 0;
  glideActive_ = false;
  currentPitch_ = 0.0f;
  glideRemaining_ = 0;
  glideStart_ = 0.0f;
  for (modules::Envelope& envelope : envelopes_) envelope.Reset();
  for (modules::SmoothingStage& stage : smoothing_) {
    // Clearing the coefficients leaves the smoothing without settings until the next PrepareSlice.
    stage.SetCoefficients({});
    stage.Reset();
  }
  pellow_.Reset();
  durnet_.Reset();
}

void VoiceCore::PrepareSlice(uint32_t frames, const modules::CalibrationTable& calibration) {
  const VoiceSettings& s = settings_;
  for (uint32_t e = 0; e < kEnvelopeCount; ++e) envelopes_[e].UpdateSlice(s.envelopes[e].sustain);

  // The LFO advances once per slice.
  lfoPhase_ += static_cast<float>(frames) / s.sampleRate * s.lfoSpeed;
  lfoPhase_ -= std::floor(lfoPhase_);
  // The phase is wrapped into 0..1, and a NaN from a bad speed or rate resets it to 0.
  if (!(lfoPhase_ >= 0.0f && lfoPhase_ < 1.0f)) lfoPhase_ = 0.0f;

  RefreshLevels(calibration);

  switch (s.portamentoMode) {
    case kPortamentoAuto:
    case kPortamentoFingered:
      // Exponential glide covers all but e^-4, about 1.8%, of the distance in the Portamento Time.
      // For example, 0.1 s at 48000 Hz gives exp(-4/4800) ≈ 0.99917 per sample. A time of 0 gives
      // exp(-inf) = 0, so the glide jumps straight to the target. Auto mode turns the glide on
      // each slice; fingered modes decide it at NoteOn.
      glideCoefficient_ = std::exp(-4.0f / (s.portamentoTime * s.sampleRate));
      if (s.portamentoMode == kPortamentoAuto) glideActive_ = true;
      break;
    case kPortamentoCTAuto:
    case kPortamentoCTFingered:
      glideSamples_ = GlideSamplesOf(s.portamentoTime, s.sampleRate);
      if (s.portamentoMode == kPortamentoCTAuto) glideActive_ = true;
      // A glide shorter than one sample is switched off, even in auto mode.
      if (glideSamples_ == 0) {
        glideActive_ = false;
      } else {
        glideCoefficient_ = 1.0f / static_cast<float>(glideSamples_);
        glideShape_ = s.portamentoShape;
      }
      break;
    case kPortamentoOff:
    default:
      glideCoefficient_ = 0.0f;
      glideActive_ = false;
      break;
  }

  for (uint32_t n = 0; n < kOutputCount; ++n) smoothing_[n].SetCoefficients(s.smoothing[n]);
}

void VoiceCore::RefreshLevels(const modules::CalibrationTable& calibration) {
  const VoiceSettings& s = settings_;
  // The random offset, drawn at each note start, is scaled by 0.01 × Random Tuning. Override Pitch
  // replaces the note, bend and random part together.
  float base = noteValue_ + pitchBend_ + s.randomTuning * 0.01f * randomOffset_;
  if (s.overridePitch) base = s.pitch;
  float note =
      base + (modules::PolynomialSine(lfoPhase_) * s.lfoDepth + s.detune) * 0.01f + s.transpose;
  if (!(note > 0.0f)) note = 0.0f;
  if (note > static_cast<float>(kHighestNote)) note = static_cast<float>(kHighestNote);
  note_ = note;
  // A table restored from a damaged file may hold anything; what we write stays finite.
  pitchValue_ = modules::ClampToFinite(calibration.ValueAt(note));

  if (s.overrideGate) {
    gateLevel_ = s.gate;
  } else {
    gateLevel_ = gate_ ? s.gateOpen : s.gateClosed;
  }
  // Maps the 0..1 velocity onto the Min to Max range: with Min -1, Max 1 and velocity 0.75, the
  // result is 0.5.
  velocityValue_ = (s.velocityMax - s.velocityMin) * velocity_ + s.velocityMin;
}

void VoiceCore::HandleMIDI(uint8_t status, uint8_t data1, uint8_t data2) {
  switch (status) {
    case kStatusNoteOn:
      if (data2 > 0) {
        NoteOn(data1, static_cast<float>(data2) / 127.0f);
      } else {
        NoteOff(data1, 0.0f);
      }
      break;
    case kStatusNoteOff:
      NoteOff(data1, static_cast<float>(data2) / 127.0f);
      break;
    case kStatusControlChange:
      if (data1 == kControllerSustain) {
        // A pedal value of 64 or more is down. Lifting the pedal closes the gate only when no key
        // is still held.
        const bool down = data2 >= 64;
        const bool released = sustainPedal_ && !down;
        sustainPedal_ = down;
        if (released && gate_ && held_.Count() == 0) {
          gate_ = false;
          ReleaseEnvelopes();
        }
      } else if (data1 == kControllerAllSoundOff) {
        AllSoundOff();
      } else if (data1 == kControllerAllNotesOff) {
        AllNotesOff();
      }
      break;
    case kStatusPitchWheel: {
      // The wheel is a 14-bit value centred on 8192: data1 0 with data2 127 gives 8064, or about
      // 0.984 × the wheel range.
      const int32_t position = static_cast<int32_t>(data2) * 128 + data1 - 8192;
      pitchBend_ = static_cast<float>(position) * settings_.pitchWheelRange / 8192.0f;
      break;
    }
    default:
      break;
  }
}

// Lowest and highest priority ignore the pressed note; otherwise the preferred note wins, or, when
// none is given, the newest held key.
int32_t VoiceCore::PickNote(int32_t preferred) const {
  if (settings_.notePriority == kPriorityLowest) return held_.Lowest();
  if (settings_.notePriority == kPriorityHighest) return held_.Highest();
  if (preferred >= 0) return preferred;
  return held_.Newest();
}

void VoiceCore::NoteOn(uint8_t note, float velocity) {
  const uint8_t n = std::min(note, kHighestNote);
  const uint32_t mode = settings_.portamentoMode;
  // In fingered modes, a note glides only when another key was already held at the press.
  if (IsFingeredMode(mode)) glideActive_ = held_.Count() != 0;  // only legato notes glide
  if (glideActive_ && IsCTMode(mode)) {
    glideRemaining_ = glideSamples_;
    // A constant-time glide restarts from wherever the pitch is now, even in the middle of an
    // earlier glide.
    glideStart_ = currentPitch_;
  }
  held_.Press(n);
  int32_t sounding = n;
  // Another note can win the priority, but the envelopes still start with the new velocity, unless
  // the voice is legato.
  if (held_.Count() >= 2) sounding = PickNote(n);
  velocity_ = velocity;
  noteValue_ = static_cast<float>(sounding);
  StartEnvelopes(velocity);
}

// The release velocity is ignored. While keys remain held, the voice falls back to the one
// PickNote chooses and restarts only if it differs from the sounding note. With no keys left, the
// sustain pedal keeps the gate open.
void VoiceCore::NoteOff(uint8_t note, float) {
  held_.Release(std::min(note, kHighestNote));
  if (held_.Count() > 0) {
    const int32_t fallback = PickNote(-1);
    if (fallback >= 0) {
      if (static_cast<float>(fallback) != noteValue_) {
        NoteOn(static_cast<uint8_t>(fallback), velocity_);
      }
      return;
    }
  }
  if (sustainPedal_) return;
  gate_ = false;
  ReleaseEnvelopes();
}

void VoiceCore::StartEnvelopes(float velocity) {
  // A legato note keeps the running trigger pulse, random offset and envelopes.
  if (gate_ && settings_.retriggerOff) return;  // legato: nothing restarts
  triggerRemaining_ = settings_.triggerSamples;
  // Each restart draws a new random tuning offset, which RefreshLevels applies from the next
  // slice.
  randomOffset_ = random_.Next();
  gate_ = true;
  for (uint32_t e = 0; e < kEnvelopeCount; ++e) {
    envelopes_[e].Start(settings_.envelopes[e], velocity, settings_.sampleRate);
  }
}

// Starts a note without touching the held keys or the glide state.
void VoiceCore::PlayNote(uint8_t note, float velocity) {
  noteValue_ = static_cast<float>(std::min(note, kHighestNote));
  velocity_ = velocity;
  StartEnvelopes(velocity);
}

void VoiceCore::CloseGate() {
  gate_ = false;
  ReleaseEnvelopes();
}

// Each envelope adds 10 when its stage is at or past its sustain stage, and 1 when it is past
// idle.
uint32_t VoiceCore::Activity() const {
  uint32_t score = 0;
  for (const modules::Envelope& envelope : envelopes_) {
    if (envelope.Stage() >= envelope.SustainStage()) score += 10;
    if (envelope.Stage() > modules::kStageIdle) score += 1;
  }
  return score;
}

void VoiceCore::ReleaseEnvelopes() {
  for (uint32_t e = 0; e < kEnvelopeCount; ++e) {
    envelopes_[e].Release(settings_.envelopes[e], settings_.sampleRate);
  }
}

void VoiceCore::AllSoundOff() {
  gate_ = false;
  sustainPedal_ = false;
  // Cut takes the envelopes to 0 at once, and the pitch moves to note 60 at the next slice.
  for (modules::Envelope& envelope : envelopes_) envelope.Cut();
  held_.Clear();
  noteValue_ = kPanicNote;
}

void VoiceCore::AllNotesOff() {
  for (uint8_t k = 0; k <= kHighestNote; ++k) {
    // Each NoteOff can pick a fallback among the keys still held, but by the end all are released.
    if (held_.IsHeld(k)) NoteOff(k, 1.0f);
  }
  held_.Clear();
  // A gate the pedal still held closes here, and its envelopes release with it: nothing would
  // release them later, since a pedal going up only acts on an open gate.
  if (gate_) ReleaseEnvelopes();
  gate_ = false;
}

void VoiceCore::Render(float* const* outputs, uint32_t frames, uint32_t firstOutput) {
  uint32_t offset = 0;
  while (offset < frames) {
    // Pieces are limited by the lane length, because every lane holds at most laneFrames_ samples.
    const uint32_t piece = std::min(frames - offset, laneFrames_);
    RenderPiece(outputs, offset, piece, firstOutput);
    offset += piece;
  }
}

void VoiceCore::RenderTestLevel(float* const* outputs, uint32_t frames, float level) {
  // With the glide off, WriteOutputs adds the test level as the pitch constant. The glide state
  // stays off until PrepareSlice or NoteOn sets it again.
  glideActive_ = false;
  uint32_t offset = 0;
  while (offset < frames) {
    const uint32_t piece = std::min(frames - offset, laneFrames_);
    // The envelope lanes are held at 1 and the trigger lane at its off voltage. The gate is open
    // and the velocity is 0, and every output is mixed from output 0.
    for (uint32_t e = 0; e < kEnvelopeCount; ++e) std::fill_n(Lane(kSourceEnv1 + e), piece, 1.0f);
    std::fill_n(Lane(kSourceTrigger), piece, settings_.triggerOff);
    std::array<float*, kOutputCount> out;
    for (uint32_t n = 0; n < kOutputCount; ++n) out[n] = outputs[n] + offset;
    WriteOutputs(out.data(), piece, level, settings_.gateOpen, 0.0f, 0);
    EncodeHardware(out.data(), piece);
    offset += piece;
  }
}

void VoiceCore::RenderPiece(float* const* outputs, uint32_t offset, uint32_t frames,
                            uint32_t firstOutput) {
  const uint32_t mode = settings_.portamentoMode;
  float* pitchLane = Lane(kSourcePitch);
  if (glideActive_ && IsCTMode(mode)) {
    const uint32_t m = std::min(frames, glideRemaining_);
    const float d = glideStart_ - pitchValue_;
    // The distance left comes from the samples left, not from a running sum, so that the glide
    // is the same whichever way the host cuts its blocks.
    for (uint32_t i = 0; i < m; ++i) {
      // f falls from 1 toward 0 as the samples run out; a shape of 0 is linear and 1 is quadratic.
      // For example, with 4 glide samples, f is 1, 0.75, 0.5 and 0.25. The start-to-target
      // distance uses the current pitch value, so the glide follows a target that changes between
      // slices.
      const float f = static_cast<float>(glideRemaining_ - i) * glideCoefficient_;
      pitchLane[i] = pitchValue_ + d * f * ((1.0f - glideShape_) + glideShape_ * f);
    }
    glideRemaining_ -= m;
    // Once the glide is spent, the rest of the piece holds the target. Later pieces take the m = 0
    // path and fill every sample with the target.
    if (m < frames) {
      std::fill(pitchLane + m, pitchLane + frames, pitchValue_);
      currentPitch_ = pitchValue_;
    } else if (m > 0) {
      // When the piece ends mid-glide, the last glide sample is where the next glide will start.
      currentPitch_ = pitchLane[m - 1];
    }
  } else if (glideActive_) {
    float y = currentPitch_;
    for (uint32_t i = 0; i < frames; ++i) {
      // Each sample moves the pitch toward the target by the coefficient, carrying on from
      // currentPitch_ across pieces.
      y = (y - pitchValue_) * glideCoefficient_ + pitchValue_;
      pitchLane[i] = y;
    }
    currentPitch_ = modules::ClampToFinite(y);
  } else {
    // Without a glide, the pitch lane is not written, and the pitch goes into the mix as a
    // constant. currentPitch_ still tracks it for the next glide start.
    currentPitch_ = pitchValue_;
  }

  float* triggerLane = Lane(kSourceTrigger);
  // A pulse longer than the piece carries over through triggerRemaining_.
  const uint32_t pulse = std::min(frames, triggerRemaining_);
  std::fill(triggerLane, triggerLane + pulse, settings_.triggerOn);
  std::fill(triggerLane + pulse, triggerLane + frames, settings_.triggerOff);
  triggerRemaining_ -= pulse;

  for (uint32_t e = 0; e < kEnvelopeCount; ++e) envelopes_[e].Render(Lane(kSourceEnv1 + e), frames);

  std::array<float*, kOutputCount> out;
  for (uint32_t n = 0; n < kOutputCount; ++n) out[n] = outputs[n] + offset;
  WriteOutputs(out.data(), frames, pitchValue_, gateLevel_, velocityValue_, firstOutput);
  EncodeHardware(out.data(), frames);
  // Outputs 0 and 1 are left unsmoothed when they carry hardware frames or when the mix started
  // past them.
  const uint32_t firstSmoothed = firstOutput > 0 || settings_.hardwareMode != kHardwareNone ? 2 : 0;
  for (uint32_t n = firstSmoothed; n < kOutputCount; ++n) smoothing_[n].Process(out[n], frames);
}

// Each output has one row of kSourceCount weights. The steady sources are folded into one
// constant, and only lanes whose weight is above 0.001 are added sample by sample. For example, an
// offset of 0.1, a gate weight of 1 at gate 0.5 and an envelope 1 weight of 0.5 give 0.6 + 0.5 ×
// env1[i].
void VoiceCore::WriteOutputs(float* const* outputs, uint32_t frames, float pitchConstant,
                             float gateLevel, float velocityValue, uint32_t firstOutput) {
  struct LaneTerm {
    const float* lane;
    float weight;
  };
  for (uint32_t n = firstOutput; n < kOutputCount; ++n) {
    const float* w = settings_.matrix.data() + kSourceCount * n;
    float constant =
        w[kSourceOffset] + w[kSourceGate] * gateLevel + w[kSourceVelocity] * velocityValue;
    if (!glideActive_) constant += w[kSourcePitch] * pitchConstant;
    std::array<LaneTerm, 5> terms;
    uint32_t used = 0;
    auto use = [&](uint32_t source) {
      if (std::fabs(w[source]) > kLaneWeightThreshold) terms[used++] = {Lane(source), w[source]};
    };
    if (glideActive_) use(kSourcePitch);
    use(kSourceEnv1);
    use(kSourceEnv2);
    use(kSourceEnv3);
    use(kSourceTrigger);
    float* o = outputs[n];
    for (uint32_t i = 0; i < frames; ++i) {
      float v = constant;
      for (uint32_t t = 0; t < used; ++t) v += terms[t].weight * terms[t].lane[i];
      o[i] = v;
    }
  }
}

// Overwrites outputs 0 and 1 with frames carrying the other outputs. At each sample, every code is
// read from the outputs before WriteFrame writes that sample into left and right, so the order
// matters. The Durnet channels past the voice's outputs keep the idle code.
void VoiceCore::EncodeHardware(float* const* outputs, uint32_t frames) {
  const float fullScale =
      expander::FullScaleForCategory(static_cast<int32_t>(settings_.interfaceCategory));
  float* left = outputs[0];
  float* right = outputs[1];
  switch (settings_.hardwareMode) {
    case kHardwareKavlan:
      for (uint32_t i = 0; i < frames; ++i) {
        expander::FrameBytes bytes{};
        bytes[0] = expander::CvInputByte(outputs[0][i], 255.0f, 0.5f, 0);
        bytes[1] = expander::CvInputByte(outputs[1][i], 255.0f, 0.5f, 0);
        for (uint32_t b = 0; b < 3; ++b) {
          const bool bipolar = settings_.bipolar[b];
          // Bipolar outputs pass 127 and 128.5 to CvInputByte, where unipolar ones pass 255 and
          // 0.5.
          bytes[2 + b] = expander::CvInputByte(outputs[2 + b][i], bipolar ? 127.0f : 255.0f,
                                               bipolar ? 128.5f : 0.5f, 0);
        }
        expander::WriteFrame(expander::PackKavlan(bytes), fullScale, left, right, i);
      }
      break;
    case kHardwarePellow: {
      const expander::FrameLayout layout =
          expander::LayoutForTarget(static_cast<int32_t>(settings_.targetHardware));
      const int slot = static_cast<int>(settings_.targetChannel);
      pellow_.BeginSlice(false);
      std::array<int32_t, expander::kPellowChannels> codes;
      for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t k = 0; k < codes.size(); ++k)
          codes[k] = expander::SurnelCode(outputs[k][i], 0);
        const uint8_t byte = pellow_.Step(codes, false);
        expander::WriteFrame(expander::SlotWords(layout, slot, byte), fullScale, left, right, i);
      }
      break;
    }
    case kHardwareDurnet: {
      const expander::FrameLayout layout =
          expander::LayoutForTarget(static_cast<int32_t>(settings_.targetHardware));
      const int slot = static_cast<int>(settings_.targetChannel);
      durnet_.BeginSlice(false);
      std::array<int32_t, expander::kDurnetChannels> codes;
      codes.fill(kDurnetIdleCode);
      for (uint32_t i = 0; i < frames; ++i) {
        for (uint32_t k = 0; k < kOutputCount; ++k)
          codes[k] = expander::SurnelCode(outputs[k][i], 0);
        const uint8_t byte = durnet_.Step(codes, false, true);
        expander::WriteFrame(expander::SlotWords(layout, slot, byte), fullScale, left, right, i);
      }
      break;
    }
    case kHardwareNone:
    default:
      break;
  }
}

}  // namespace QvrlMirelockVoiceController
