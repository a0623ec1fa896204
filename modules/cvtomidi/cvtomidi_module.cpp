/*
 * Wraps the CV To MIDI core as a host module that also acts as the core's message sink. Each
 * message is timestamped from its sample index and passed to the MIDI sender for the chosen output
 * device. When Send To Learner is on, the message is also routed into MIDI learn through the
 * instance registry. The device name is a text property saved as an extra state record and
 * restored by its property id. Reset restarts the sender, and Cleanup and the destructor stop it.
 */
#include "modules/cvtomidi/cvtomidi_module.h"

#include <array>
#include <cstdio>

#include "framework/instance_registry.h"
#include "modules/factory_presets.h"
#include "modules/shared/parameter_values.h"

namespace QvrlMirelockCVToMIDI {
namespace {

constexpr ModuleLayout kLayout{2, 2, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("cvtomidi"), kCVToMIDIParameterCount,
                       kCVToMIDIParameterTable) {
  // Kept while the registry is busy, and after the instance has left it.
  sender_.NameOwner([this] {
    // The registry's current name is taken and remembered whenever it gives one, so a later failed
    // lookup still uses the last known name. Before any name is found, the module name stands in.
    if (std::string name = InstanceRegistry::TryInstanceName(this); !name.empty())
      senderOwner_ = std::move(name);
    return senderOwner_.empty() ? std::string(GetModuleName()) : senderOwner_;
  });
  sender_.SayOpenFailures([this](const std::string& error) {
    std::printf("%s: %s\n", GetModuleName(), error.c_str());
    std::fflush(stdout);
  });
  Reset();
}

QvrlMirelock::~QvrlMirelock() {
  sender_.Stop();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                                  uint32_t outSize) {
  if (id == kPropertyMIDIDestination) return deviceName_.Copy(out, outSize);
  return QvrlMirelockBase::GetProperty(id, scope, element, out, outSize);
}

int32_t QvrlMirelock::GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                                      uint8_t* writable) {
  if (id == kPropertyMIDIDestination) {
    if (size != nullptr) *size = deviceName_.InfoSize();
    if (writable != nullptr) *writable = 1;
    return 0;
  }
  return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
}

int32_t QvrlMirelock::SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                                  uint32_t size) {
  // Other properties, and this one on a nonzero scope, go to the base class.
  if (id != kPropertyMIDIDestination || scope != 0)
    return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
  const std::string_view name = modules::PropertyText(data, size);
  // An over-long name is rejected before anything is stored or opened.
  if (name.size() > modules::kMaxPropertyTextLength) {
    std::printf("%s: a MIDI device name is at most %zu characters\n", GetModuleName(),
                modules::kMaxPropertyTextLength);
    return modules::kErrorInvalidPropertyValue;
  }
  // The name is kept even when the device is missing now, so that the project still names it.
  deviceName_.Set(name);
  std::string error;
  // A failure to open is printed, but the call still returns 0 because the name has been kept.
  if (!sender_.OpenDevice(std::string(name), &error)) {
    std::printf("%s: %s\n", GetModuleName(), error.c_str());
    std::fflush(stdout);
  }
  return 0;
}

int32_t QvrlMirelock::Reset() {
  core_.Reset();
  sender_.Start();
  return QvrlMirelockBase::Reset();
}

void QvrlMirelock::Cleanup() {
  sender_.Stop();
  QvrlMirelockBase::Cleanup();
}

bool QvrlMirelock::PreRender(uint32_t) {
  // Settings are read when they change, not every block.
  std::array<float, kCVToMIDIParameterCount> values;
  // The sample rate and the nanoseconds per sample are refreshed only together with a parameter
  // change.
  if (!ReadParametersIfChanged(values)) return true;
  const double sampleRate = GetSampleRate();
  // Init must come before PreRender, because PreRender converts lengths and rates using the stored
  // sample rate.
  core_.Init(sampleRate);
  core_.PreRender(CVToMIDIParametersFromValues(values));
  sendToLearner_ = modules::IsOn(values[kParamSendToLearner]);
  // For example, 48 kHz gives about 20833 ns per sample. A zero rate stamps every message at time
  // 0.
  nanosecondsPerSample_ = sampleRate > 0.0 ? 1e9 / sampleRate : 0.0;
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  const float* in[kCVToMIDISideCount] = {inputs[0], inputs[1]};
  float* out[kCVToMIDISideCount] = {outputs[0], outputs[1]};
  core_.ProcessSlice(in, out, frames, *this);
}

void QvrlMirelock::SendMIDI(uint32_t sample, uint8_t status, uint8_t data1, uint8_t data2) {
  // The timestamp is the offset within the slice: sample 48 at 48 kHz becomes 1000000 ns.
  sender_.Send(static_cast<uint64_t>(sample * nanosecondsPerSample_), status, data1, data2);
  if (!sendToLearner_) return;
  // The channel passed to the queue is the low nibble of the status byte.
  learnerItems_.WriteMIDI(status, status & 0x0F, data1, data2, sample);
  // Each message is read back as soon as it is written, so the queue holds at most one item when
  // it is routed.
  if (const QV::MessageQueueItem* item = learnerItems_.Read())
    InstanceRegistry::RouteMIDIMessage(*item, this);
}

bool QvrlMirelock::SaveExtraState(StateRecordList& records) {
  deviceName_.Save(records, kStateTagMIDIDestination);
  return true;
}

void QvrlMirelock::RestoreExtraState(const StateDictionary& dictionary) {
  modules::RestoreTextRecord(dictionary, kStateTagMIDIDestination, kPropertyMIDIDestination, *this);
}

}  // namespace QvrlMirelockCVToMIDI
