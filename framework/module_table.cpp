/*
 * Describes each module to the host: one descriptor per module with two names, the generator
 * category, the instrument setup (MIDI input, transport, stem formats, side-chain inputs and aux
 * stems) and two procedure pointers, which is then added under the effect id prefix followed by
 * the module id. All modules share one editor procedure. That procedure reads a factory stored
 * atomically at call time, so a factory installed after the modules are described still takes
 * effect.
 */
#include "framework/module_table.h"

#include <atomic>
#include <string>

#include "platform/hostapi/instrument.h"

namespace {

// A function-local static is initialised on first use, so storing a factory works whatever the
// order of static initialisation across files.
std::atomic<hostapi::CreateEffectGUIProc>& EditorFactory() {
  static std::atomic<hostapi::CreateEffectGUIProc> factory{nullptr};
  return factory;
}

hostapi::IEffectGUI* CreateEditor() {
  // Loaded at each call, so the answer is null until SetEditorFactory has stored a factory.
  const hostapi::CreateEffectGUIProc factory = EditorFactory().load();
  return factory != nullptr ? factory() : nullptr;
}

// Only two names exist, so the loop below stops at two aux stems; any stem past the second gets no
// name or format.
constexpr const char* kAuxStemNames[] = {"3/4", "5/6"};

}  // namespace

void SetEditorFactory(hostapi::CreateEffectGUIProc factory) {
  EditorFactory().store(factory);
}

hostapi::Result DescribeModule(hostapi::ICollection& collection, const ModuleDescription& module) {
  hostapi::IEffectDescriptor* descriptor = collection.NewDescriptor();
  if (descriptor == nullptr) return hostapi::kResultNullObject;

  // Every step still runs after one fails. Their codes are OR'd together, so any nonzero code
  // keeps the effect from being added, but the merged value may not match any single code.
  hostapi::Result combined = 0;
  combined |= descriptor->AddName((std::string("Mirelock ") + module.displayName).c_str());
  combined |= descriptor->AddName((std::string("MR ") + module.displayName).c_str());
  combined |= descriptor->AddCategory(hostapi::kPluginCategorySWGenerators);

  hostapi::InstrumentSetupInfo info;
  info.needsInputMIDI = true;
  info.inputMIDINodeName = module.displayName;
  // All sixteen bits set, one for each MIDI channel.
  info.inputMIDIChannelMask = 0xFFFF;
  info.needsTransport = true;
  info.transportMIDINodeName = "Transport";
  info.inputStemFormat = module.inputStemFormat;
  info.outputStemFormat = module.outputStemFormat;
  info.numSideChainInputs = module.sideChainInputCount;
  info.numAuxOutputStems = module.auxOutputStemCount;
  for (int32_t i = 0; i < module.auxOutputStemCount && i < 2; ++i) {
    info.auxOutputStemNames[i] = kAuxStemNames[i];
    info.auxOutputStemFormats[i] = module.outputStemFormat;
  }
  info.wantsMultiMono = false;
  info.manufacturerID = kManufacturerID;
  info.productID = module.pluginID;
  info.pluginID = module.pluginID;
  combined |= hostapi::DescribeInstrument(*descriptor, info);

  combined |= descriptor->AddProcPtr(reinterpret_cast<hostapi::GenericProc>(module.create),
                                     hostapi::ProcPtrSlot::kEffectParameters);
  combined |= descriptor->AddProcPtr(reinterpret_cast<hostapi::GenericProc>(&CreateEditor),
                                     hostapi::ProcPtrSlot::kEffectGUI);
  if (combined != 0) return combined;
  return collection.AddEffect((std::string(kEffectIDPrefix) + module.moduleID).c_str(), descriptor);
}

hostapi::Result DescribeModules(hostapi::ICollection* collection,
                                std::span<const ModuleDescription> modules) {
  if (collection == nullptr) return hostapi::kResultNullArgument;
  hostapi::Result result = 0;
  // Each result overwrites the last, so only the final module's result is returned.
  for (const ModuleDescription& module : modules) result = DescribeModule(*collection, module);
  collection->SetManufacturerName("Quorvel");
  collection->AddPackageName("Mirelock");
  collection->AddPackageName("Mrlk");
  collection->SetPackageVersion(kPackageVersion);
  return result;
}
