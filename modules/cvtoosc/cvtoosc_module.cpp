/*
 * Hosts the CV To OSC core as a module. The module is itself the core's LevelSink, so each
 * reported level goes straight to the channel OSC sender. The target text and the two channel
 * paths are served as properties and are saved to and restored from state by tag. Reset sets the
 * default target and starts the sender; the destructor and Cleanup stop it.
 */
#include "modules/cvtoosc/cvtoosc_module.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "modules/factory_presets.h"

namespace QvrlMirelockCVToOSC {
namespace {

constexpr ModuleLayout kLayout{2, 2, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

// Maps the two path property ids to channels 0 and 1. Any other id gives -1, and callers then pass
// the call on to the base class.
int32_t PathChannel(uint32_t id) {
  if (id == kPropertyOSCPath1) return 0;
  if (id == kPropertyOSCPath2) return 1;
  return -1;
}

// Both arrays are indexed by channel and pair each path's state tag with its property id for
// RestoreExtraState.
constexpr StateTag kPathTags[OSCSender::kChannelCount] = {kStateTagOSCPath1, kStateTagOSCPath2};
constexpr uint32_t kPathProperties[OSCSender::kChannelCount] = {kPropertyOSCPath1,
                                                                kPropertyOSCPath2};

}  // namespace

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("cvtoosc"), kCVToOSCParameterCount,
                       kCVToOSCParameterTable) {
  // Reset also sets the target and starts the sender, so a new instance begins with the sender
  // running and the default target.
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
  if (id == kPropertyOSCTarget) return target_.Copy(out, outSize);
  if (const int32_t channel = PathChannel(id); channel >= 0) {
    const std::string path = sender_.Address(channel);
    // The caller's buffer must hold the path plus its terminating zero. A 10-character address
    // needs outSize of at least 11, the size GetPropertyInfo reports.
    if (out == nullptr || outSize < path.size() + 1) return kErrorInvalidProperty;
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
  }
  return QvrlMirelockBase::GetProperty(id, scope, element, out, outSize);
}

int32_t QvrlMirelock::GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                                      uint8_t* writable) {
  uint32_t needed = 0;
  if (id == kPropertyOSCTarget) {
    needed = target_.InfoSize();
  } else if (const int32_t channel = PathChannel(id); channel >= 0) {
    needed = static_cast<uint32_t>(sender_.Address(channel).size() + 1);
  } else {
    return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
  }
  // Both out-pointers are optional, and every property handled here is reported as writable.
  if (size != nullptr) *size = needed;
  if (writable != nullptr) *writable = 1;
  return 0;
}

int32_t QvrlMirelock::SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                                  uint32_t size) {
  // Only scope 0 is handled here; a target or path set in any other scope goes to the base class.
  if (scope == 0 && id == kPropertyOSCTarget)
    return modules::SetOSCTargetProperty(GetModuleName(), target_, sender_, data, size);
  if (const int32_t channel = PathChannel(id); scope == 0 && channel >= 0) {
    // A longer address is cut to its first 255 characters.
    sender_.SetAddress(channel, modules::PropertyText(data, size));
    return 0;
  }
  return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
}

int32_t QvrlMirelock::Reset() {
  core_.Reset();
  target_.Set(modules::kDefaultOSCTarget);
  sender_.Start();
  return QvrlMirelockBase::Reset();
}

void QvrlMirelock::Cleanup() {
  sender_.Stop();
  QvrlMirelockBase::Cleanup();
}

bool QvrlMirelock::PreRender(uint32_t) {
  // Settings are read when they change, not every block.
  std::array<float, kCVToOSCParameterCount> values;
  if (ReadParametersIfChanged(values)) {
    core_.Init(GetSampleRate());
    // Init runs again on each change and before PreRender, which reads the sample rate to work out
    // the interval, so the interval follows a new rate.
    core_.PreRender(CVToOSCParametersFromValues(values));
  }
  return true;
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  const float* in[kCVToOSCChannelCount] = {inputs[0], inputs[1]};
  float* out[kCVToOSCChannelCount] = {outputs[0], outputs[1]};
  core_.ProcessSlice(in, out, frames, *this);
}

bool QvrlMirelock::SaveExtraState(StateRecordList& records) {
  target_.Save(records, kStateTagOSCTarget);
  for (int32_t c = 0; c < OSCSender::kChannelCount; ++c) {
    const std::string path = sender_.Address(c);
    // Each path is stored with its terminating zero, the same size GetPropertyInfo reports.
    StateChunk::AddRecord(records, kPathTags[c], path.c_str(), path.size() + 1);
  }
  return true;
}

void QvrlMirelock::RestoreExtraState(const StateDictionary& dictionary) {
  const std::pair<StateTag, uint32_t> records[] = {{kStateTagOSCTarget, kPropertyOSCTarget},
                                                   {kPathTags[0], kPathProperties[0]},
                                                   {kPathTags[1], kPathProperties[1]}};
  // The target and both paths are each restored by pairing the state tag with the property it
  // belongs to, with this module passed as the receiver.
  for (const auto& [tag, property] : records)
    modules::RestoreTextRecord(dictionary, tag, property, *this);
}

}  // namespace QvrlMirelockCVToOSC
