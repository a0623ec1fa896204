// How a module is described to the host. The list of the modules themselves sits above the
// framework (modules/module_list.h), so the framework knows no module.
#pragma once

#include <cstdint>
#include <span>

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

inline constexpr const char* kEffectIDPrefix = "com.quorvel.mirelock.";
inline constexpr hostapi::FourCC kManufacturerID = hostapi::MakeFourCC("Qvrl");
inline constexpr uint32_t kPackageVersion = 0x20601;

hostapi::Result DescribeModule(hostapi::ICollection& collection, const ModuleDescription& module);

// The editor layer sits above the framework: the plug-in file installs its editor factory here
// when it loads. Without one, every module's editor procedure answers null.
void SetEditorFactory(hostapi::CreateEffectGUIProc factory);

// Describes the modules in the given order, which is the order a host lists them, then the
// collection's names and version. The result is that of the last module: a failing module does
// not stop the others.
hostapi::Result DescribeModules(hostapi::ICollection* collection,
                                std::span<const ModuleDescription> modules);
