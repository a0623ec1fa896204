/*
 * Turns the Trigger's MIDI and host calls into calls on its TriggerCore. Render uses the event
 * splitter to cut each block at its MIDI events. Each slice goes through PreSlice, which rebuilds
 * the cached envelope parameters and core settings when parameters changed, and then through the
 * core's Process. Each event goes to the Lua MIDI handler and then to TriggerHandleMIDI. Note
 * events read the envelope parameters and trigger length straight from the current parameter
 * values, not from the slice cache. A host panic is queued and later reaches HandleMessage, where
 * it silences the core.
 */
#include "modules/trigger/trigger_module.h"

#include <array>

#include "modules/factory_presets.h"

namespace QvrlMirelockTrigger {

namespace {

// The OSC port offset parameter sits where the Vintor layout puts its OSC port offset index; the
// last field is -1 where the Vintor layout passes its interface category parameter.
constexpr ModuleLayout kLayout{1, 1, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

// These status values have a zero low nibble and are compared with item.Status() as they stand, so
// they match only a status that carries no channel.
constexpr uint8_t kStatusNoteOff = 0x80;
constexpr uint8_t kStatusNoteOn = 0x90;
constexpr uint8_t kStatusControlChange = 0xB0;
constexpr uint8_t kControllerAllSoundOff = 120;
constexpr uint8_t kControllerAllNotesOff = 123;
// Note numbers above this are clamped to it before they are compared with the trigger note.
constexpr uint32_t kLastNote = 127;

}  // namespace

// The splitter is built on the base's MIDI event queue, so Render sees the same events as the
// base. Reset at the end puts the core and the base into their starting state before first use.
QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("trigger"), kTriggerParameterCount,
                       kParameterTable),
      splitter_(MidiEvents()) {
  Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                                  uint32_t outSize) {
  // Only the envelope layout property is answered here, from the Trigger's one envelope layout;
  // every other id goes to the base.
  if (id == kPropertyEnvelopeLayout) {
    return modules::GetEnvelopeLayoutProperty(kTriggerEnvelopeLayout, out, outSize);
  }
  return QvrlMirelockBase::GetProperty(id, scope, element, out, outSize);
}

int32_t QvrlMirelock::GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                                      uint8_t* writable) {
  switch (id) {
    case kPropertyEnvelopeLayout:
      return modules::GetEnvelopeLayoutPropertyInfo(size, writable);
    // Panic is reported as a one-byte, writable property, matching the handling of its scope 0 in
    // SetProperty.
    case kPropertyPanic:
      if (size != nullptr) *size = 1;
      if (writable != nullptr) *writable = 1;
      return 0;
    default:
      return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
  }
}

int32_t QvrlMirelock::SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                                  uint32_t size) {
  // The data and size of a panic write are ignored; any write at scope 0 counts. A panic at
  // another scope falls through to the base.
  if (id == kPropertyPanic && scope == 0) {
    // The audio thread silences the output at the start of the next block; a full queue drops
    // the request with its overflow line.
    Messages().Write(kPropertyPanic);
    return 0;
  }
  return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
}

int32_t QvrlMirelock::Reset() {
  // The core is reset before the base. The core keeps its envelope's level, velocity scale and
  // segments.
  core_.Reset();
  return QvrlMirelockBase::Reset();
}

int32_t QvrlMirelock::PreSetControlsChunk(hostapi::FourCC, const hostapi::ChunkRecord*) {
  // A state from before the segment types existed lacks them and so keeps these zeros.
  modules::SetSegmentTypesParabolic(*this, kTriggerEnvelopeLayout, 1);
  return 0;
}

// Called from Render before every slice's Process. It runs at each slice, not each block, so a
// change of parameters between MIDI events takes effect at the next event boundary.
void QvrlMirelock::PreSlice(uint32_t) {
  sampleRate_ = GetSampleRate();
  // All 33 values are copied into one array only when something changed, so the envelope
  // parameters and the core settings come from the same values.
  if (ParametersChanged()) {
    std::array<float, kTriggerParameterCount> values;
    for (uint32_t i = 0; i < kTriggerParameterCount; ++i) {
      values[i] = GetParameterValue(static_cast<int32_t>(i));
    }
    // Kept for the slice's Process, where CV crossings start and release notes with it.
    envelope_ = modules::EnvelopeParametersFromValues(values, kTriggerEnvelopeIndices);
    core_.SetSettings(TriggerSettingsFromValues(values, sampleRate_));
  }
  // The sustain level is updated on every slice, even when no parameter changed.
  core_.UpdateSlice(envelope_.sustain);
  // The display gets the core's live envelope with the cached parameters after each update.
  modules::WriteEnvelopeDisplay(*GetDisplayBlock(), 0, core_.GetEnvelope(), envelope_, sampleRate_);
}

void QvrlMirelock::Render(const float** inputs, float** outputs, uint32_t frames) {
  const float* input = inputs[0];
  float* output = outputs[0];
  // The splitter calls the first lambda for each run of frames between events, with its offset
  // into the block, and the second at each MIDI event, so a note acts at its sample.
  splitter_.Split(
      frames,
      [&](uint32_t offset, uint32_t count) {
        PreSlice(count);
        core_.Process(input + offset, output + offset, count, envelope_, sampleRate_);
      },
      [&](const QV::MessageQueueItem& item, uint32_t, uint32_t) {
        LuaMIDI().HandleMIDIMessage(item);
        TriggerHandleMIDI(item);
      });
}

// Queued MIDI reaches the core directly here, without the Lua handler. A value item acts only when
// it carries the panic id; every other item is dropped.
void QvrlMirelock::HandleMessage(const QV::MessageQueueItem& item) {
  if (item.Type() == QV::kMessageItemMIDI) {
    TriggerHandleMIDI(item);
  } else if (item.Type() == QV::kMessageItemValue && item.Value() == kPropertyPanic) {
    core_.AllSoundOff();
  }
}

void QvrlMirelock::TriggerHandleMIDI(const QV::MessageQueueItem& item) {
  if (item.Type() != QV::kMessageItemMIDI) return;
  // The status carries no channel: every channel counts.
  switch (item.Status()) {
    case kStatusNoteOn:
      if (item.Data2() > 0) {
        TriggerNoteOn(item.Data1(), static_cast<float>(item.Data2()) / 127.0f);
      } else {
        TriggerNoteOff(item.Data1());
      }
      break;
    case kStatusNoteOff:
      TriggerNoteOff(item.Data1());
      break;
    case kStatusControlChange:
      if (item.Data1() == kControllerAllSoundOff) {
        core_.AllSoundOff();
      } else if (item.Data1() == kControllerAllNotesOff) {
        // All Notes Off reads the live envelope parameters and sample rate, so it needs no slice
        // to have run first.
        core_.AllNotesOff(CurrentEnvelopeParameters(), GetSampleRate());
      }
      break;
    default:
      break;
  }
}

// The parameter value is truncated and clamped by TriggerIndexOf: a Trigger Note of 60.7 matches
// only note 60.
bool QvrlMirelock::IsTriggerNote(uint8_t note) const {
  const uint32_t key = note > kLastNote ? kLastNote : note;
  return key == TriggerIndexOf(GetParameterValue(kParamTriggerNote), kLastNote);
}

// Unlike envelope_, which is refreshed only by PreSlice, this reads the parameters as they are
// now.
modules::EnvelopeParameters QvrlMirelock::CurrentEnvelopeParameters() const {
  return modules::ReadEnvelopeParameters(*this, kTriggerEnvelopeIndices);
}

void QvrlMirelock::TriggerNoteOn(uint8_t note, float velocity) {
  if (!IsTriggerNote(note)) return;
  // The pulse length is read here too: a note at a block's first sample comes before that
  // block's first slice.
  const float sampleRate = GetSampleRate();
  core_.NoteOn(velocity, TriggerSamplesOf(GetParameterValue(kParamTriggerLength), sampleRate),
               CurrentEnvelopeParameters(), sampleRate);
}

void QvrlMirelock::TriggerNoteOff(uint8_t note) {
  // Notes other than the trigger note never close the gate.
  if (!IsTriggerNote(note)) return;
  core_.NoteOff(CurrentEnvelopeParameters(), GetSampleRate());
}

}  // namespace QvrlMirelockTrigger
