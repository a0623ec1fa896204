/*
 * Runs one Voice Controller instance: property access, reset, and a block render that the shared
 * splitter cuts at each MIDI event, rendering each slice by run state. PreRender takes the audio
 * thread's calibration copy and reads changed parameters, and PreSlice refreshes the display and
 * the poly role. Render passes events to the core or, on a Master, to the voice dispatch, and
 * PostRender hands the copy back. Queued actions written by SetProperty reach HandleMessage on the
 * audio thread. A Master posts note batches to its ring and marks them in its first output; each
 * Voice reads those markers from its input, copies the matching record from the Master in the
 * instance registry, and plays the items aimed at it.
 */
#include "modules/voicecontroller/voicecontroller_module.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "framework/instance_registry.h"
#include "modules/envelope/envelope_parameters.h"
#include "modules/factory_presets.h"
#include "modules/shared/calibration_name_record.h"
#include "modules/shared/finite_samples.h"
#include "modules/shared/parameter_values.h"

namespace QvrlMirelockVoiceController {

namespace {

// A mono input; the main stereo output and the stems "3/4" and "5/6".
constexpr ModuleLayout kLayout{
    1, static_cast<int32_t>(kOutputCount),        0,
    2, static_cast<int32_t>(kParamOSCPortOffset), static_cast<int32_t>(kParamInterfaceCategory)};

constexpr uint8_t kStatusNoteOff = 0x80;
constexpr uint8_t kStatusNoteOn = 0x90;
constexpr uint8_t kStatusControlChange = 0xB0;
constexpr uint8_t kStatusPitchWheel = 0xE0;
// A voice the Master has just given a note counts as held even before it has played it, so two
// notes of one chord never land on the same voice.
constexpr uint32_t kAssignedScore = 30;
// A score at or above this: every envelope of the voice is past attack and sustain.
constexpr uint32_t kHeldScore = 10;
constexpr uint32_t kNoBest = 999;
constexpr uint32_t kNamePollMs = 50;
constexpr char kCalibratedName[] = "<>";

// Whole seconds of wall-clock time since the Unix epoch, stored as the calibration time when a
// non-empty name is set.
uint64_t SecondsSince1970() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// These actions are not applied on the calling thread: SetProperty queues their id for the audio
// thread, and GetPropertyInfo describes them as actions.
bool IsQueuedAction(uint32_t id) {
  return id == kPropertyCreateKavlanCalibration || id == kPropertyCreatePellowCalibration ||
         id == kPropertyCalibrateVoltsPerOctave || id == kPropertyCalibrateHzPerVolt ||
         id == kPropertyPanic;
}

// A null buffer, or one smaller than the value, returns kErrorInvalidProperty and writes nothing;
// otherwise exactly size bytes are copied.
int32_t CopyOut(void* out, uint32_t outSize, const void* value, uint32_t size) {
  if (out == nullptr || outSize < size) return kErrorInvalidProperty;
  std::memcpy(out, value, size);
  return 0;
}

}  // namespace

// The splitter works over the base's MidiEvents() list, and Reset() puts the run state, poly state
// and calibration values at their defaults.
QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("voicecontroller"),
                       VoiceControllerTable().Count(), VoiceControllerTable().Data()),
      splitter_(MidiEvents()) {
  Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                                  uint32_t outSize) {
  // An engaged result means the id is a calibration property, and its code is returned as is,
  // failures included; only unhandled ids go on to the switch and the base.
  if (const auto result = modules::GetCalibrationProperty(calibration_, id, out, outSize)) {
    return *result;
  }
  switch (id) {
    case kPropertyEnvelopeLayout:
      return modules::GetEnvelopeLayoutProperty(kVoiceEnvelopeLayout, out, outSize);
    case kPropertyPolyRole: {
      const int32_t role = PolyRole();
      return CopyOut(out, outSize, &role, sizeof role);
    }
    case kPropertyCalibrationTime: {
      const uint64_t time = calibrationTime_.load(std::memory_order_relaxed);
      return CopyOut(out, outSize, &time, sizeof time);
    }
    default:
      return QvrlMirelockBase::GetProperty(id, scope, element, out, outSize);
  }
}

// Run state is checked first, so a Master reports -1 whatever its Poly Mode. For example, Poly
// Mode "Voice" with Polyphony/Voice 3 reports 3, even during a calibration run.
int32_t QvrlMirelock::PolyRole() const {
  if (runState_.load(std::memory_order_relaxed) == kRunMaster) return -1;
  if (polyMode_.load(std::memory_order_relaxed) == kPolyVoice) {
    return static_cast<int32_t>(voiceNumber_.load(std::memory_order_relaxed));
  }
  return 0;
}

int32_t QvrlMirelock::GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                                      uint8_t* writable) {
  if (const auto result = modules::GetCalibrationPropertyInfo(calibration_, id, size, writable)) {
    return *result;
  }
  if (IsQueuedAction(id)) return modules::GetActionPropertyInfo(size, writable);
  switch (id) {
    case kPropertyEnvelopeLayout:
      return modules::GetEnvelopeLayoutPropertyInfo(size, writable);
    case kPropertyPolyRole:
    case kPropertyCalibrationTime:
      // The role is an int32_t (4 bytes) and the time a uint64_t (8 bytes); both are read-only.
      if (size != nullptr) *size = id == kPropertyPolyRole ? 4 : 8;
      if (writable != nullptr) *writable = 0;
      return 0;
    default:
      return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
  }
}

int32_t QvrlMirelock::SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                                  uint32_t size) {
  // Only global-scope requests are queued; other scopes fall through to the base.
  if (scope == 0 && IsQueuedAction(id)) {
    // The polling timer is created once, on the first calibration request, and then fires every 50
    // ms; the default-calibration and panic actions do not start it.
    if ((id == kPropertyCalibrateVoltsPerOctave || id == kPropertyCalibrateHzPerVolt) &&
        nameTimer_ == nullptr) {
      nameTimer_ = std::make_unique<platform::TimerQueue>("calibration-name");
      nameTimer_->CreateTimer([this] { ApplyPendingCalibrationName(); }, kNamePollMs, kNamePollMs);
    }
    // The audio thread acts at the start of the next block; a full queue drops the request with
    // its overflow line.
    Messages().Write(id);
    return 0;
  }
  if (scope == 0 && id == kPropertyCalibrationName) {
    const int32_t result = modules::SetCalibrationNameProperty(calibration_.Name(), data, size);
    // A named calibration is one another instance may take ("Transfer"); an empty name, as a state
    // saved before any calibration restores it, marks none.
    if (result == 0) {
      // An empty name stores a time of 0, so readers of the time can tell that no calibration is
      // marked.
      const bool named = !calibration_.Name().Get().empty();
      calibrationTime_.store(named ? SecondsSince1970() : 0, std::memory_order_relaxed);
    }
    return result;
  }
  return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
}

int32_t QvrlMirelock::Reset() {
  // The table's values are cleared but its valid flags and name stay, and the role returns to
  // normal before the base reset.
  core_.Reset();
  runState_.store(kRunNormal, std::memory_order_relaxed);
  polyMode_.store(kPolyOff, std::memory_order_relaxed);
  voiceNumber_.store(1, std::memory_order_relaxed);
  ring_.Reset();
  master_.Reset();
  activity_.store(0, std::memory_order_relaxed);
  calibration_.Write([](modules::CalibrationTable& table) {
    table.ClearValues();  // the valid flags and the name stay
    return true;
  });
  calibrationTime_.store(0, std::memory_order_relaxed);
  return QvrlMirelockBase::Reset();
}

hostapi::Result QvrlMirelock::ResetProcessing() {
  // No block takes the cleared values between the reset and the restore of the saved ones.
  const auto hold = calibration_.Hold();
  return QvrlMirelockBase::ResetProcessing();
}

void QvrlMirelock::SetMaxFramesPerSlice(uint32_t frames) {
  QvrlMirelockBase::SetMaxFramesPerSlice(frames);
  // The core keeps this limit, and a calibration run reads it back from there when it starts.
  core_.SetMaxFrames(frames);
}

int32_t QvrlMirelock::PreSetControlsChunk(hostapi::FourCC, const hostapi::ChunkRecord*) {
  // A state from before the segment types existed lacks them and so keeps these zeros.
  modules::SetSegmentTypesParabolic(*this, kVoiceEnvelopeLayout, kEnvelopeCount);
  return 0;
}

void QvrlMirelock::ReadSettings() {
  // If no parameter has changed, the core keeps its previous settings. Otherwise all 152 values
  // are copied and converted together with the current sample rate.
  if (!ParametersChanged()) return;
  for (uint32_t i = 0; i < kVoiceParameterCount; ++i) {
    values_[i] = GetParameterValue(static_cast<int32_t>(i));
  }
  core_.SetSettings(VoiceSettingsFromValues(values_.data(), GetSampleRate()));
}

bool QvrlMirelock::PreRender(uint32_t) {
  // The calibration copy is taken before anything in the block can read it.
  calibration_.Take(playing_);
  // Events at the block's first sample come before its first slice and use these, the role
  // included.
  ReadSettings();
  UpdatePolyMode();
  return true;
}

void QvrlMirelock::PreSlice(uint32_t frames) {
  // The core prepares each slice with the audio thread's calibration copy, and then the three
  // envelope displays, the note and the calibrated pitch are written.
  core_.PrepareSlice(frames, playing_);
  ModuleDisplayBlock& display = *GetDisplayBlock();
  const VoiceSettings& settings = core_.Settings();
  for (uint32_t e = 0; e < kEnvelopeCount; ++e) {
    modules::WriteEnvelopeDisplay(display, e, core_.GetEnvelope(e), settings.envelopes[e],
                                  settings.sampleRate);
  }
  display.StoreF32(kDisplayNote, core_.Note());
  display.StoreF32(kDisplayPitchValue, core_.PitchValue());

  // The role is derived again for each slice, so a Master setting overwrites any other run state,
  // a calibration run included, before the slice renders.
  UpdatePolyMode();
}

void QvrlMirelock::UpdatePolyMode() {
  // In Master mode the number is the polyphony; in Voice mode it is this instance's voice number.
  // Leaving Master returns the state to normal, but a calibration run is left alone.
  const uint32_t polyMode = modules::IndexOf(values_[kParamPolyMode], kPolyVoice);
  const uint32_t number = modules::IndexOf(values_[kParamPolyphonyVoice], 16);
  polyMode_.store(polyMode, std::memory_order_relaxed);
  if (polyMode == kPolyMaster) {
    runState_.store(kRunMaster, std::memory_order_relaxed);
    master_.SetPolyphony(number);
  } else {
    if (polyMode == kPolyVoice) voiceNumber_.store(number, std::memory_order_relaxed);
    if (runState_.load(std::memory_order_relaxed) == kRunMaster) {
      runState_.store(kRunNormal, std::memory_order_relaxed);
    }
  }
}

void QvrlMirelock::Render(const float** inputs, float** outputs, uint32_t frames) {
  const float* input = inputs[0];
  // The slice callback gets each run of frames between events and offsets the output pointers to
  // it. The event callback sees every event at its sample.
  splitter_.Split(
      frames,
      [&](uint32_t offset, uint32_t count) {
        PreSlice(count);
        std::array<float*, kOutputCount> out;
        for (uint32_t n = 0; n < kOutputCount; ++n) out[n] = outputs[n] + offset;
        RenderSlice(input + offset, out.data(), count);
      },
      [&](const QV::MessageQueueItem& item, uint32_t, uint32_t) {
        // Lua sees every event, but in the calibrating state no event reaches the core. Activity
        // is stored after each event, so a Master's voice choice sees current values.
        LuaMIDI().HandleMIDIMessage(item);
        const uint32_t state = runState_.load(std::memory_order_relaxed);
        if (state == kRunNormal) {
          VoiceControllerHandleMIDI(item);
        } else if (state == kRunMaster) {
          MasterDispatch(item);
        }
        activity_.store(core_.Activity(), std::memory_order_relaxed);
      });
}

void QvrlMirelock::RenderSlice(const float* input, float* const* outputs, uint32_t frames) {
  // Precedence: calibration, then Master, then Voice, then plain rendering from the core.
  const uint32_t state = runState_.load(std::memory_order_relaxed);
  if (state == kRunCalibrating) {
    CalibrationRender(input, outputs, frames);
  } else if (state == kRunMaster) {
    MasterRender(input, outputs, frames);
  } else if (polyMode_.load(std::memory_order_relaxed) == kPolyVoice) {
    VoiceRender(input, outputs, frames);
  } else {
    core_.Render(outputs, frames);
  }
  activity_.store(core_.Activity(), std::memory_order_relaxed);
}

void QvrlMirelock::CalibrationRender(const float* input, float* const* outputs, uint32_t frames) {
  uint32_t done = 0;
  // The calibrator picks each run length; each run plays a test level and feeds the matching input
  // frames back. The loop stops at the slice end or once the calibrator stops or starts finishing.
  while (done < frames && calibrator_.Running() && !calibrator_.Finishing()) {
    const uint32_t m = calibrator_.RunLength(frames - done);
    std::array<float*, kOutputCount> out;
    for (uint32_t n = 0; n < kOutputCount; ++n) out[n] = outputs[n] + done;
    core_.RenderTestLevel(out.data(), m, calibrator_.Level());
    calibrator_.Consume(input + done, m, playing_);
    done += m;
  }
  calibration_.MarkOwnChanged();  // the points measured so far show in the editor
  // A run ending exactly at a slice's end is handled at the next slice, where the loop does no
  // work. For example, with 64 frames and 40 consumed before finishing, the results are written
  // and the last 24 frames render normally.
  if (done == frames) return;
  if (calibrator_.Finishing()) {
    calibrator_.Finish(playing_);
    // The timer thread picks this up, since naming notifies listeners and is done off the audio
    // thread.
    calibrationNamePending_.store(true, std::memory_order_release);
  }
  runState_.store(kRunNormal, std::memory_order_relaxed);
  std::array<float*, kOutputCount> out;
  for (uint32_t n = 0; n < kOutputCount; ++n) out[n] = outputs[n] + done;
  core_.Render(out.data(), frames - done);
}

void QvrlMirelock::ApplyPendingCalibrationName() {
  // The exchange clears the flag, so each finished run is named once; acquire/release pairs it
  // with the store made when the run finishes.
  if (!calibrationNamePending_.exchange(false, std::memory_order_acq_rel)) return;
  SetPropertyAndNotify(kPropertyCalibrationName, kCalibratedName, sizeof kCalibratedName);
}

void QvrlMirelock::MasterRender(const float* input, float* const* outputs, uint32_t frames) {
  const float limit = MasterPassLimit();
  // Output 0 carries the input, with non-finite samples made 0 and everything capped at the pass
  // limit; output 1 is zeroed before the marker goes into its first sample.
  for (uint32_t i = 0; i < frames; ++i) {
    outputs[0][i] = std::min(modules::FiniteOrZero(input[i]), limit);
  }
  std::fill_n(outputs[1], frames, 0.0f);
  // A batch posted before this slice (at its first sample, or after the last sample of the
  // previous block) is marked here, so none is ever dropped for want of a frame.
  if (ring_.BatchOpen()) outputs[0][0] = MarkerSample(ring_.CloseBatch());
  core_.Render(outputs, frames, 2);
}

void QvrlMirelock::VoiceRender(const float* input, float* const* outputs, uint32_t frames) {
  // Renders the core over [from, to) with the output pointers shifted to from; an empty range does
  // nothing.
  auto produce = [&](uint32_t from, uint32_t to) {
    if (to <= from) return;
    std::array<float*, kOutputCount> out;
    for (uint32_t n = 0; n < kOutputCount; ++n) out[n] = outputs[n] + from;
    core_.Render(out.data(), to - from);
  };
  uint32_t start = 0;
  // Frames before each marker are rendered before its batch is applied. For example, markers at 10
  // and 40 in 64 frames give renders over 0–10, 10–40 and 40–64, each batch applied at its marker.
  for (uint32_t i = 0; i < frames; ++i) {
    const std::optional<uint32_t> record = MarkerRecord(input[i]);
    if (!record) continue;
    produce(start, i);
    start = i;  // the marker frame already plays the notes it brings
    // If no Master is found, the marker still splits the render, but no notes are applied.
    if (!CopyMasterRecord(*record)) continue;
    const uint8_t voice = static_cast<uint8_t>(voiceNumber_.load(std::memory_order_relaxed));
    for (uint32_t k = 0; k < batch_.count; ++k) {
      const PolyItem& item = batch_.items[k];
      if (item.target == kPolyAllVoices || item.target == voice) {
        core_.HandleMIDI(item.status, item.data1, item.data2);
      }
    }
    // Levels are refreshed once per batch, after all its items.
    core_.RefreshLevels(playing_);
  }
  produce(start, frames);
}

bool QvrlMirelock::CopyMasterRecord(uint32_t record) {
  bool found = false;
  // The copy is made under the lock, so the Master cannot go away while it is read.
  InstanceRegistry::ForEachInstance([&](QvrlMirelockBase* instance) {
    auto* other = dynamic_cast<QvrlMirelock*>(instance);
    if (other == nullptr || other->PolyRole() != -1) return true;
    other->ring_.CopyRecord(record, batch_);
    found = true;
    return false;
  });
  return found;
}

// Scores each Voice whose role lies in 1..count by its activity, raised to 30 while the Master
// still has a note on it; the lowest score wins, and the first one found wins a tie.
uint32_t QvrlMirelock::PickVoice(uint32_t current, uint32_t count) {
  std::array<int64_t, kMaxVoices + 1> scores;
  scores.fill(-1);
  uint32_t best = kNoBest;
  uint32_t result = 1;
  bool keepCurrent = false;
  InstanceRegistry::ForEachInstance([&](QvrlMirelockBase* instance) {
    auto* other = dynamic_cast<QvrlMirelock*>(instance);
    if (other == nullptr) return true;
    const int32_t role = other->PolyRole();
    if (role < 1 || role > static_cast<int32_t>(count)) return true;
    const uint32_t voice = static_cast<uint32_t>(role);
    uint32_t score = other->activity_.load(std::memory_order_relaxed);
    if (master_.VoiceNote(voice) >= 0) score = std::max(score, kAssignedScore);
    scores[voice] = score;
    // An idle current voice ends the search at once, so a repeated note stays on the same voice.
    if (score == 0 && voice == current) {
      keepCurrent = true;
      return false;
    }
    if (score < best) {
      best = score;
      result = voice;
    }
    return true;
  });
  // If no candidate is found, best stays 999 and the current voice is kept; a best of 10 or more
  // means every candidate is held, so the current voice is kept too. For example, scores 30, 5, 5
  // for voices 1–3 with current 3 keep 3, because it ties the best.
  if (keepCurrent || best >= kHeldScore) return current;
  if (scores[current] == static_cast<int64_t>(best)) return current;
  return result;
}

void QvrlMirelock::MasterDispatch(const QV::MessageQueueItem& item) {
  if (item.Type() != QV::kMessageItemMIDI) return;
  // Each posted item starts aimed at all voices; the Master's bookkeeping decides any single
  // target.
  const PolyItem posted{item.Status(), item.Data1(), item.Data2(), kPolyAllVoices};
  switch (item.Status()) {
    case kStatusNoteOn:
      // A note-on with velocity 0 falls through and is treated as a note-off. The Master also
      // plays each note on its own core, at velocity / 127.
      if (item.Data2() > 0) {
        master_.NoteOn(posted, ring_, [this](uint32_t current, uint32_t count) {
          return PickVoice(current, count);
        });
        core_.PlayNote(item.Data1(), static_cast<float>(item.Data2()) / 127.0f);
        break;
      }
      [[fallthrough]];
    case kStatusNoteOff:
      if (master_.NoteOff(posted, ring_)) core_.CloseGate();
      break;
    case kStatusControlChange:
      // Controller 64 is sustain (on at 64 or more), 120 is all sound off and 123 is all notes
      // off; other controllers are ignored.
      if (item.Data1() == 64) {
        master_.Sustain(item.Data2() >= 64, ring_);
      } else if (item.Data1() == 120) {
        MasterAllSoundOff();
      } else if (item.Data1() == 123) {
        master_.AllNotesOff(ring_);
        if (core_.Gate()) core_.CloseGate();
      }
      break;
    case kStatusPitchWheel:
      // Pitch wheel goes unchanged to every voice.
      ring_.Post(posted);
      break;
    default:
      break;
  }
}

void QvrlMirelock::HandleMessage(const QV::MessageQueueItem& item) {
  if (item.Type() == QV::kMessageItemMIDI) {
    // Injected notes play as the host's do, but not during a calibration run or on a Master.
    if (runState_.load(std::memory_order_relaxed) == kRunNormal) {
      VoiceControllerHandleMIDI(item);
      activity_.store(core_.Activity(), std::memory_order_relaxed);
    }
    return;
  }
  // Other value items carry the id of a queued action written by SetProperty.
  if (item.Type() != QV::kMessageItemValue) return;
  const uint32_t id = item.Value();
  if (const auto which = modules::DefaultCalibrationForProperty(id)) {
    // Default tables are built in the audio thread's copy and marked, so editors show them after
    // the handback.
    modules::BuildDefaultCalibration(*which, playing_);
    calibration_.MarkOwnChanged();
  } else if (id == kPropertyCalibrateVoltsPerOctave || id == kPropertyCalibrateHzPerVolt) {
    calibrator_.Start(id == kPropertyCalibrateHzPerVolt ? VoiceCalibration::Law::kHzPerVolt
                                                        : VoiceCalibration::Law::kVoltsPerOctave,
                      GetSampleRate(), core_.MaxFrames(), playing_);
    calibration_.MarkOwnChanged();
    // A Master keeps its role: selecting "Master" ends a run.
    if (runState_.load(std::memory_order_relaxed) != kRunMaster) {
      runState_.store(kRunCalibrating, std::memory_order_relaxed);
    }
  } else if (id == kPropertyPanic) {
    if (runState_.load(std::memory_order_relaxed) == kRunMaster) {
      MasterAllSoundOff();
    } else {
      core_.AllSoundOff();
    }
  }
}

void QvrlMirelock::PostRender(uint32_t) {
  // Hands the audio thread's copy, with any measured or default points, back for the other threads
  // to read.
  calibration_.GiveBack(playing_);
}

void QvrlMirelock::MasterAllSoundOff() {
  core_.AllSoundOff();
  master_.Clear();
  // Controller 120 is posted for all voices so every Voice silences as well.
  ring_.Post({kStatusControlChange, 120, 0, kPolyAllVoices});
}

void QvrlMirelock::VoiceControllerHandleMIDI(const QV::MessageQueueItem& item) {
  if (item.Type() != QV::kMessageItemMIDI) return;
  core_.HandleMIDI(item.Status(), item.Data1(), item.Data2());
}

// The name travels with the table, so a project shows which calibration it holds after a reload.
bool QvrlMirelock::SaveExtraState(StateRecordList& records) {
  // Saving always reports success.
  modules::AddCalibrationRecords(records, calibration_);
  return true;
}

void QvrlMirelock::RestoreExtraState(const StateDictionary& dictionary) {
  // The instance itself is passed along with the table and the saved dictionary.
  modules::RestoreCalibrationFrom(dictionary, calibration_, *this);
}

}  // namespace QvrlMirelockVoiceController
