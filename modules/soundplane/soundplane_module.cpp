/*
 * Hosts the Soundplane core as a module with no audio inputs and six outputs. On the audio thread,
 * PreRender takes the calibration table from the handover into playing_, refreshes the settings
 * when parameters change, reads the chosen touch's note for the pitch and publishes note and pitch
 * to the display block. ProcessSlice then reads the whole touch for each slice, and PostRender
 * gives the table back. Scope-0 property calls handle the calibration, its default choices and the
 * process-wide Learn Active flag before deferring to the base. Choosing a default only queues a
 * message, which HandleMessage turns into a rebuilt table on the audio thread.
 */
#include "modules/soundplane/soundplane_module.h"

#include <cstring>

#include "framework/instance_registry.h"
#include "framework/osc/touch_table.h"
#include "modules/factory_presets.h"
#include "modules/shared/calibration_name_record.h"
#include "modules/shared/finite_samples.h"

namespace QvrlMirelockSoundplane {

namespace {

constexpr ModuleLayout kLayout{0, static_cast<int32_t>(kSoundplaneOutputs),  0,
                               2, static_cast<int32_t>(kParamOSCPortOffset), -1};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("soundplane"),
                       SoundplaneTable().Count(), SoundplaneTable().Data()) {
  Reset();
  // Its editor's "Learn Active" button shows the process's switch as it draws.
  Share().ShowFlag(kPropertyLearnActive, InstanceRegistry::LearnActiveFlag());
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                                  uint32_t outSize) {
  if (scope == 0) {
    // A result means the calibration code handled the id. Otherwise the checks below, and then the
    // base, get it.
    if (const auto result = modules::GetCalibrationProperty(calibration_, id, out, outSize)) {
      return *result;
    }
    if (id == kPropertyLearnActive) {
      // The flag is written as one byte, 1 or 0, so at least one byte of room is needed.
      if (out == nullptr || outSize < 1) return kErrorInvalidProperty;
      *static_cast<uint8_t*>(out) = InstanceRegistry::LearnActive() ? 1 : 0;
      return 0;
    }
  }
  return QvrlMirelockBase::GetProperty(id, scope, element, out, outSize);
}

int32_t QvrlMirelock::GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                                      uint8_t* writable) {
  if (scope == 0) {
    if (const auto result = modules::GetCalibrationPropertyInfo(calibration_, id, size, writable)) {
      return *result;
    }
    // The default-calibration choices and Learn Active report the action property's size and
    // writability.
    if (modules::DefaultCalibrationForProperty(id) || id == kPropertyLearnActive) {
      return modules::GetActionPropertyInfo(size, writable);
    }
  }
  return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
}

int32_t QvrlMirelock::SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                                  uint32_t size) {
  if (scope == 0) {
    if (const auto which = modules::DefaultCalibrationForProperty(id)) {
      // The table is rebuilt on the audio thread at the start of the next block.
      Messages().Write(id);
      // The name changes at once to the default's name, with its terminating zero counted in the
      // size, and listeners are told. The table itself follows at the next block.
      const char* name = modules::DefaultCalibrationName(*which);
      return SetPropertyAndNotify(kPropertyCalibrationName, name,
                                  static_cast<uint32_t>(std::strlen(name) + 1));
    }
    if (id == kPropertyCalibrationName) {
      // A name from the editor goes into the handover's name; the table is not touched.
      return modules::SetCalibrationNameProperty(calibration_.Name(), data, size);
    }
    if (id == kPropertyLearnActive) {
      if (data == nullptr || size < 1) return kErrorInvalidProperty;
      // Any nonzero byte switches learning on. The flag belongs to the process, so every instance
      // sees the change.
      InstanceRegistry::SetLearnActive(*static_cast<const uint8_t*>(data) != 0);
      return 0;
    }
  }
  return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
}

int32_t QvrlMirelock::Reset() {
  // The calibration is the user's and stays; only the outputs start again from 0.
  core_.Reset();
  return QvrlMirelockBase::Reset();
}

TouchSnapshot QvrlMirelock::ReadTouch() const {
  TouchSnapshot snapshot;
  const uint32_t voice = core_.Voice();
  // Voice 0 (off), or a number past the touch table, gives an all-zero snapshot with the gate off.
  if (voice < 1 || voice > static_cast<uint32_t>(QV::kTouchCount)) return snapshot;
  const QV::Touch& touch = QV::SoundplaneTouchTable()[voice - 1];
  // Each field is a separate relaxed load, so one snapshot may combine values from different
  // writes to the touch.
  constexpr auto kRelaxed = std::memory_order_relaxed;
  snapshot.gate = touch.gate.load(kRelaxed) != 0;
  snapshot.x = modules::FiniteOrZero(touch.x.load(kRelaxed));
  snapshot.y = modules::FiniteOrZero(touch.y.load(kRelaxed));
  snapshot.z = modules::FiniteOrZero(touch.z.load(kRelaxed));
  snapshot.note = modules::FiniteOrZero(touch.note.load(kRelaxed));
  return snapshot;
}

bool QvrlMirelock::PreRender(uint32_t) {
  // The handover's table is taken into playing_ before anything reads it this block; PostRender
  // gives it back.
  calibration_.Take(playing_);
  // Settings are read when they change, not every block; the touch every block.
  if (ReadParametersIfChanged(values_)) {
    // Settings are applied before the voice is read below, so a new Voice ID takes effect in this
    // same block.
    core_.SetSettings(SoundplaneSettingsFromValues(values_.data()), GetSampleRate());
  }
  const uint32_t voice = core_.Voice();
  TouchSnapshot touch;
  if (voice >= 1) {
    const QV::Touch& t = QV::SoundplaneTouchTable()[voice - 1];
    // Only the note is needed here, for the pitch; the rest of the touch is read slice by slice.
    touch.note = modules::FiniteOrZero(t.note.load(std::memory_order_relaxed));
  }
  core_.PreRender(touch, playing_);
  if (voice >= 1) {
    // Note and pitch are stored only while a voice is chosen; with voice 0 nothing is written.
    ModuleDisplayBlock& display = *GetDisplayBlock();
    display.StoreF32(kDisplayNote, core_.Note());
    display.StoreF32(kDisplayPitchValue, core_.Pitch());
  }
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const*, float* const* outputs, uint32_t frames) {
  // The touch is read again for every slice, so the outputs follow it at slice resolution within a
  // block.
  core_.ProcessSlice(ReadTouch(), outputs, frames);
}

void QvrlMirelock::HandleMessage(const QV::MessageQueueItem& item) {
  // Only value items are handled; their value is the property id that SetProperty queued.
  if (item.Type() != QV::kMessageItemValue) return;
  if (const auto which = modules::DefaultCalibrationForProperty(item.Value())) {
    // The table is built into playing_, the audio thread's copy, and MarkOwnChanged then flags the
    // change to the handover.
    modules::BuildDefaultCalibration(*which, playing_);
    calibration_.MarkOwnChanged();
  }
}

void QvrlMirelock::PostRender(uint32_t) {
  calibration_.GiveBack(playing_);
}

bool QvrlMirelock::SaveExtraState(StateRecordList& records) {
  modules::AddCalibrationRecords(records, calibration_);
  return true;
}

void QvrlMirelock::RestoreExtraState(const StateDictionary& dictionary) {
  // Restoring works on the handover. playing_ picks up the result when PreRender next takes the
  // table.
  modules::RestoreCalibrationFrom(dictionary, calibration_, *this);
}

}  // namespace QvrlMirelockSoundplane
