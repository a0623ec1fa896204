// The list of the twenty modules and how each is described to the host. This is the only place
// that knows every module.
#pragma once

#include <array>
#include <cstdint>

#include "platform/hostapi/interfaces.h"

struct ModuleDescription {
  const char* displayName;  // also the name of the module's MIDI input node
  const char* moduleID;     // suffix of the effect id
  hostapi::FourCC pluginID;
  hostapi::CreateEffectParametersProc create;
  uint32_t inputStemFormat;
  uint32_t outputStemFormat;
  int32_t sideChainInputCount;
  int32_t auxOutputStemCount;
};

inline constexpr int kModuleCount = 20;
inline constexpr const char* kEffectIDPrefix = "com.quorvel.mirelock.";
inline constexpr hostapi::FourCC kManufacturerID = hostapi::MakeFourCC("Qvrl");
inline constexpr uint32_t kPackageVersion = 0x20601;

// The modules in the order they are described, which is the order a host lists them.
const std::array<ModuleDescription, kModuleCount>& ModuleTable();

hostapi::Result DescribeModule(hostapi::ICollection& collection, const ModuleDescription& module);

// Describes every module, then the collection's names and version. The result is that of the
// last module: a failing module does not stop the others.
hostapi::Result GetEffectDescriptions(hostapi::ICollection* collection);
