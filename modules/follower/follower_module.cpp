/*
 * Wraps FollowerCore as a host effect that reads two inputs and writes two outputs, with the
 * "follower" factory presets and a user calibration table. Calibration properties in scope 0 are
 * answered before the base class. PreRender takes the calibration into playing_ and rebuilds the
 * core's coefficients only when parameters changed. ProcessSlice runs the core with playing_ and
 * copies its eased display values into the display block, and the calibration is saved and
 * restored with the state as extra records.
 */
#include "modules/follower/follower_module.h"

#include "modules/factory_presets.h"
#include "modules/shared/calibration_name_record.h"
#include "modules/shared/parameter_values.h"

namespace QvrlMirelockFollower {

namespace {

constexpr ModuleLayout kLayout{2, 2, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("follower"), kFollowerParameterCount,
                       kFollowerParameterTable) {
  Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                                  uint32_t outSize) {
  if (scope == 0) {
    // When this yields nothing, the id is not a calibration property and the base class answers
    // it.
    if (const auto result = modules::GetCalibrationProperty(calibration_, id, out, outSize)) {
      return *result;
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
  }
  return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
}

int32_t QvrlMirelock::SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                                  uint32_t size) {
  // Only the calibration's name is written here; every other id goes to the base class.
  if (scope == 0 && id == kPropertyCalibrationName) {
    return modules::SetCalibrationNameProperty(calibration_.Name(), data, size);
  }
  return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
}

int32_t QvrlMirelock::Reset() {
  // The calibration is the user's and stays.
  core_.Reset();
  return QvrlMirelockBase::Reset();
}

void QvrlMirelock::SetMaxFramesPerSlice(uint32_t frames) {
  QvrlMirelockBase::SetMaxFramesPerSlice(frames);
  // The core's filtered block is sized to the host's largest slice; the core still splits any
  // longer slice into pieces.
  core_.SetMaxFrames(frames);
}

bool QvrlMirelock::PreRender(uint32_t) {
  // Runs before the early return, so the calibration is taken into playing_ every block, whether
  // or not parameters changed.
  calibration_.Take(playing_);
  // Settings are read when they change, not every block.
  if (!ReadParametersIfChanged(values_)) return true;
  const FollowerParameters parameters = FollowerParametersFromValues(values_.data());
  // Kept here so that ProcessSlice knows whether to publish the calibrated note and value.
  pitchMode_ = modules::IndexOf(parameters.pitchMode, kPitchCalibrated);
  core_.PreRender(parameters, GetSampleRate());
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  core_.ProcessSlice(inputs[0], inputs[1], outputs[0], outputs[1], frames, playing_);
  const FollowerDisplay& d = core_.Display();
  ModuleDisplayBlock& display = *GetDisplayBlock();
  if (pitchMode_ == kPitchCalibrated) {
    display.StoreF32(kDisplayCalibratedNote, d.calibratedNote);
    display.StoreF32(kDisplayCalibratedValue, d.calibratedValue);
  }
  display.StoreF32(kDisplayFrequency, d.frequency);
  display.StoreF32(kDisplayLevel, d.level);
  display.StoreF32(kDisplayEnvelope, d.envelope);
  display.StoreU8(kDisplayNoPitch, d.noPitch ? 1 : 0);
  display.StoreF32(kDisplayPitch, d.pitch);
  display.StoreF32(kDisplayOutputPitch, d.outputPitch);
}

bool QvrlMirelock::SaveExtraState(StateRecordList& records) {
  modules::AddCalibrationRecords(records, calibration_);
  return true;
}

void QvrlMirelock::RestoreExtraState(const StateDictionary& dictionary) {
  modules::RestoreCalibrationFrom(dictionary, calibration_, *this);
}

}  // namespace QvrlMirelockFollower
