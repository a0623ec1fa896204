#include "modules/quantizer/quantizer_module.h"

#include <cstring>

#include "modules/factory_presets.h"
#include "modules/shared/calibration_name_record.h"

namespace QvrlMirelockQuantizer {

namespace {

constexpr ModuleLayout kLayout{2, 2, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("quantizer"), kQuantizerParameterCount,
                       kQuantizerParameterTable) {
  Reset();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                                  uint32_t outSize) {
  if (scope == 0 && id == kPropertyCalibrationName) {
    return modules::GetCalibrationNameProperty(calibrationName_, out, outSize);
  }
  return QvrlMirelockBase::GetProperty(id, scope, element, out, outSize);
}

int32_t QvrlMirelock::GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                                      uint8_t* writable) {
  if (scope == 0) {
    if (modules::DefaultCalibrationForProperty(id)) {
      return modules::GetActionPropertyInfo(size, writable);
    }
    if (id == kPropertyQuantizerCalibration) {
      if (size != nullptr) *size = sizeof(modules::QuantizerCalibration);
      if (writable != nullptr) *writable = 1;
      return 0;
    }
    if (id == kPropertyCalibrationName) {
      return modules::GetCalibrationNamePropertyInfo(calibrationName_, size, writable);
    }
  }
  return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
}

int32_t QvrlMirelock::SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                                  uint32_t size) {
  if (scope == 0) {
    if (const auto which = modules::DefaultCalibrationForProperty(id)) {
      const modules::QuantizerCalibration calibration =
          modules::DefaultQuantizerCalibration(*which);
      const int32_t result =
          SetPropertyAndNotify(kPropertyQuantizerCalibration, &calibration, sizeof calibration);
      if (result != 0) return result;
      const char* name = modules::DefaultCalibrationName(*which);
      return SetPropertyAndNotify(kPropertyCalibrationName, name,
                                  static_cast<uint32_t>(std::strlen(name) + 1));
    }
    if (id == kPropertyQuantizerCalibration) {
      const bool taken = calibration_.Write([&](modules::QuantizerCalibration& calibration) {
        return modules::QuantizerCalibrationFromBytes(data, size, &calibration);
      });
      return taken ? 0 : kErrorInvalidProperty;
    }
    if (id == kPropertyCalibrationName) {
      return modules::SetCalibrationNameProperty(calibrationName_, data, size);
    }
  }
  return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
}

int32_t QvrlMirelock::Reset() {
  resetRequested_.store(true, std::memory_order_release);
  calibration_.Write([](modules::QuantizerCalibration& calibration) {
    calibration.count = 0;
    return true;
  });
  // The scale list stays: the scripts run on through a reset and do not declare it again.
  return QvrlMirelockBase::Reset();
}

hostapi::Result QvrlMirelock::ResetProcessing() {
  // The audio thread takes the calibration as it is restored, never the cleared one between.
  const auto hold = calibration_.Hold();
  return QvrlMirelockBase::ResetProcessing();
}

hostapi::Result QvrlMirelock::EffectInit() {
  const hostapi::Result result = QvrlMirelockBase::EffectInit();  // runs the scripts
  FixScales();
  return result;
}

void QvrlMirelock::FixScales() {
  std::lock_guard lock(scalesMutex_);
  scalesFixed_.store(true, std::memory_order_release);
  masks_.clear();
  scaleNames_.clear();
  for (const ScaleRecord& scale : scales_) {
    masks_.push_back(scale.mask);
    scaleNames_.push_back(scale.name.c_str());
  }
  if (scales_.empty()) return;
  const float last = static_cast<float>(scales_.size() - 1);
  for (uint32_t parameter : kParamScale) SetParameterMaxAndOptions(parameter, last, scaleNames_);
}

void QvrlMirelock::AddScale(const char* name, uint32_t mask) {
  // Once the instance is made its scale parameters keep their range: a script that declares a
  // scale later (from a handler or a timer) changes nothing.
  if (scalesFixed_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(scalesMutex_);
  if (scalesFixed_.load(std::memory_order_relaxed)) return;
  // A name declared again is another scale after the first: a project that chose a scale keeps
  // its index, and so the notes it chose. Bits above the twelve semitones stay, so that a scale
  // of none of them keeps no note rather than reading as the empty mask, which keeps every note.
  scales_.push_back({name != nullptr ? name : "", static_cast<uint16_t>(mask & 0xFFFFu)});
}

bool QvrlMirelock::PreRender(uint32_t) {
  if (resetRequested_.exchange(false, std::memory_order_acq_rel)) core_.Reset();
  if (calibration_.Take(renderCalibration_)) core_.MarkRebuild();
  ReadParametersIfChanged(values_);
  core_.PreRender(QuantizerParametersFromValues(values_), renderCalibration_,
                  {masks_.data(), static_cast<uint32_t>(masks_.size())}, GetSampleRate());
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  core_.ProcessSlice(inputs, outputs, frames);
  ModuleDisplayBlock& display = *GetDisplayBlock();
  for (int s = 0; s < kQuantizerSides; ++s) {
    display.StoreU32(kDisplayLastNote[s], static_cast<uint32_t>(core_.LastNote(s)));
  }
}

bool QvrlMirelock::SaveExtraState(StateRecordList& records) {
  modules::AddCalibrationNameRecord(records, calibrationName_);
  calibration_.Read([&](const modules::QuantizerCalibration& calibration) {
    modules::AddQuantizerCalibrationRecord(records, calibration);
  });
  return true;
}

void QvrlMirelock::RestoreExtraState(const StateDictionary& dictionary) {
  modules::RestoreCalibrationNameFrom(dictionary, *this);
  if (dictionary.count(kStateTagQuantizerCalibration) == 0) return;
  calibration_.Write([&](modules::QuantizerCalibration& calibration) {
    return modules::RestoreQuantizerCalibrationFrom(dictionary, calibration, GetModuleName());
  });
}

}  // namespace QvrlMirelockQuantizer
