// A module type of a test as the in-process host sees it: one stereo component whose instances
// the given procedure makes.
#pragma once

#include <string>
#include <utility>

#include "host/core/host_collection.h"
#include "platform/hostapi/instrument.h"
#include "platform/hostapi/interfaces.h"

namespace testsupport {

class StereoTestEffect {
 public:
  StereoTestEffect(std::string id, hostapi::CreateEffectParametersProc create) {
    descriptor_.createParameters = create;
    hostapi::ComponentDescription component;
    component.inputStemFormat = hostapi::kStemFormatStereo;
    component.outputStemFormat = hostapi::kStemFormatStereo;
    component.process = &hostapi::InstrumentParameters::StaticRender;
    descriptor_.components.push_back(component);
    effect_.id = std::move(id);
    effect_.descriptor = &descriptor_;
  }
  StereoTestEffect(const StereoTestEffect&) = delete;
  StereoTestEffect& operator=(const StereoTestEffect&) = delete;

  const host::HostEffect& Effect() const { return effect_; }

 private:
  host::HostEffectDescriptor descriptor_;
  host::HostEffect effect_;
};

}  // namespace testsupport
