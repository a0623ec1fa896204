#include "modules/voicecontroller/voicecontroller_module.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "modules/envelope/envelope_parameters.h"
#include "modules/factory_presets.h"
#include "modules/shared/finite_samples.h"
#include "modules/shared/parameter_values.h"

namespace QvrlMirelockVoiceController {

namespace {

// A mono input; the main stereo output and the stems "3/4" and "5/6".
constexpr ModuleLayout kLayout{
    1, static_cast<int32_t>(kOutputCount),        0,
    2, static_cast<int32_t>(kParamOSCPortOffset), static_cast<int32_t>(kParamInterfaceCategory)};

// The master passes its input on through output 1, but never as high as a marker.
constexpr float kMasterPassLimit = 2.0f;

uint64_t SecondsSince1970() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

bool IsQueuedAction(uint32_t id) {
  return id == kPropertyCreateKavlanCalibration || id == kPropertyCreatePellowCalibration ||
         id == kPropertyCalibrateVoltsPerOctave || id == kPropertyCalibrateHzPerVolt ||
         id == kPropertyPanic;
}

int32_t CopyOut(void* out, uint32_t outSize, const void* value, uint32_t size) {
  if (out == nullptr || outSize < size) return kErrorInvalidProperty;
  std::memcpy(out, value, size);
  return 0;
}

}  // namespace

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
  if (modules::IsCalibrationTableProperty(id)) {
    return modules::GetCalibrationTableProperty(calibration_, id, out, outSize);
  }
  switch (id) {
    case kPropertyEnvelopeLayout:
      return modules::GetEnvelopeLayoutProperty(kVoiceEnvelopeLayout, out, outSize);
    case kPropertyPolyRole: {
      int32_t role = 0;
      if (runState_.load(std::memory_order_relaxed) == kRunMaster) {
        role = -1;
      } else if (polyMode_.load(std::memory_order_relaxed) == kPolyVoice) {
        role = static_cast<int32_t>(voiceNumber_.load(std::memory_order_relaxed));
      }
      return CopyOut(out, outSize, &role, sizeof role);
    }
    case kPropertyCalibrationTime: {
      const uint64_t time = calibrationTime_.load(std::memory_order_relaxed);
      return CopyOut(out, outSize, &time, sizeof time);
    }
    case kPropertyCalibrationName:
      return modules::GetCalibrationNameProperty(calibration_.name, out, outSize);
    default:
      return QvrlMirelockBase::GetProperty(id, scope, element, out, outSize);
  }
}

int32_t QvrlMirelock::GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                                      uint8_t* writable) {
  if (modules::IsCalibrationTableProperty(id)) {
    return modules::GetCalibrationTablePropertyInfo(id, size, writable);
  }
  if (IsQueuedAction(id)) return modules::GetActionPropertyInfo(size, writable);
  switch (id) {
    case kPropertyEnvelopeLayout:
      return modules::GetEnvelopeLayoutPropertyInfo(size, writable);
    case kPropertyPolyRole:
    case kPropertyCalibrationTime:
      if (size != nullptr) *size = id == kPropertyPolyRole ? 4 : 8;
      if (writable != nullptr) *writable = 0;
      return 0;
    case kPropertyCalibrationName:
      return modules::GetCalibrationNamePropertyInfo(calibration_.name, size, writable);
    default:
      return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
  }
}

int32_t QvrlMirelock::SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                                  uint32_t size) {
  if (scope == 0 && IsQueuedAction(id)) {
    // The audio thread acts at the start of the next block; a full queue drops the request with
    // its overflow line.
    Messages().Write(id);
    return 0;
  }
  if (scope == 0 && id == kPropertyCalibrationName) {
    const int32_t result = modules::SetCalibrationNameProperty(calibration_.name, data, size);
    if (result == 0) calibrationTime_.store(SecondsSince1970(), std::memory_order_relaxed);
    return result;
  }
  return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
}

int32_t QvrlMirelock::Reset() {
  core_.Reset();
  runState_.store(kRunNormal, std::memory_order_relaxed);
  polyMode_.store(kPolyOff, std::memory_order_relaxed);
  voiceNumber_.store(1, std::memory_order_relaxed);
  polyphony_ = 1;
  calibration_.ClearValues();  // the valid flags and the name stay
  calibrationTime_.store(0, std::memory_order_relaxed);
  return QvrlMirelockBase::Reset();
}

void QvrlMirelock::SetMaxFramesPerSlice(uint32_t frames) {
  QvrlMirelockBase::SetMaxFramesPerSlice(frames);
  core_.SetMaxFrames(frames);
}

int32_t QvrlMirelock::PreSetControlsChunk(hostapi::FourCC, const hostapi::ChunkRecord*) {
  // A state from before the segment types existed lacks them and so keeps these zeros.
  modules::SetSegmentTypesParabolic(*this, kVoiceEnvelopeLayout, kEnvelopeCount);
  return 0;
}

void QvrlMirelock::ReadSettings() {
  for (uint32_t i = 0; i < kVoiceParameterCount; ++i) {
    values_[i] = GetParameterValue(static_cast<int32_t>(i));
  }
  core_.SetSettings(VoiceSettingsFromValues(values_.data(), GetSampleRate()));
}

bool QvrlMirelock::PreRender(uint32_t) {
  // Events at the block's first sample come before its first slice and use these.
  ReadSettings();
  return true;
}

void QvrlMirelock::PreSlice(uint32_t frames) {
  core_.PrepareSlice(frames, calibration_);
  ModuleDisplayBlock& display = *GetDisplayBlock();
  const VoiceSettings& settings = core_.Settings();
  for (uint32_t e = 0; e < kEnvelopeCount; ++e) {
    modules::WriteEnvelopeDisplay(display, e, core_.GetEnvelope(e), settings.envelopes[e],
                                  settings.sampleRate);
  }
  display.StoreF32(kDisplayNote, core_.Note());
  display.StoreF32(kDisplayPitchValue, core_.PitchValue());

  const uint32_t polyMode = modules::IndexOf(values_[kParamPolyMode], kPolyVoice);
  const uint32_t number = modules::IndexOf(values_[kParamPolyphonyVoice], 16);
  polyMode_.store(polyMode, std::memory_order_relaxed);
  if (polyMode == kPolyMaster) {
    runState_.store(kRunMaster, std::memory_order_relaxed);
    polyphony_ = std::max<uint32_t>(number, 1);
  } else {
    if (polyMode == kPolyVoice) voiceNumber_.store(number, std::memory_order_relaxed);
    if (runState_.load(std::memory_order_relaxed) == kRunMaster) {
      runState_.store(kRunNormal, std::memory_order_relaxed);
    }
  }
}

void QvrlMirelock::Render(const float** inputs, float** outputs, uint32_t frames) {
  const float* input = inputs[0];
  splitter_.Split(
      frames,
      [&](uint32_t offset, uint32_t count) {
        PreSlice(count);
        std::array<float*, kOutputCount> out;
        for (uint32_t n = 0; n < kOutputCount; ++n) out[n] = outputs[n] + offset;
        RenderSlice(input + offset, out.data(), count);
      },
      [&](const QV::MessageQueueItem& item, uint32_t, uint32_t) {
        LuaMIDI().HandleMIDIMessage(item);
        if (runState_.load(std::memory_order_relaxed) == kRunNormal)
          VoiceControllerHandleMIDI(item);
      });
}

void QvrlMirelock::RenderSlice(const float* input, float* const* outputs, uint32_t frames) {
  if (runState_.load(std::memory_order_relaxed) == kRunMaster) {
    for (uint32_t i = 0; i < frames; ++i) {
      outputs[0][i] = std::min(modules::FiniteOrZero(input[i]), kMasterPassLimit);
    }
    std::fill_n(outputs[1], frames, 0.0f);
    core_.Render(outputs, frames, 2);
    return;
  }
  core_.Render(outputs, frames);
}

void QvrlMirelock::HandleMessage(const QV::MessageQueueItem& item) {
  if (item.Type() != QV::kMessageItemValue) return;
  const uint32_t id = item.Value();
  if (const auto which = modules::DefaultCalibrationForProperty(id)) {
    modules::BuildDefaultCalibration(*which, calibration_);
  } else if (id == kPropertyPanic) {
    core_.AllSoundOff();
  }
}

void QvrlMirelock::VoiceControllerHandleMIDI(const QV::MessageQueueItem& item) {
  if (item.Type() != QV::kMessageItemMIDI) return;
  core_.HandleMIDI(item.Status(), item.Data1(), item.Data2());
}

bool QvrlMirelock::SaveExtraState(StateRecordList& records) {
  modules::AddCalibrationTableRecord(records, calibration_);
  return true;
}

void QvrlMirelock::RestoreExtraState(const StateDictionary& dictionary) {
  modules::RestoreCalibrationTableFrom(dictionary, calibration_, GetModuleName());
}

}  // namespace QvrlMirelockVoiceController
