/*
 * Checks an InstrumentSetupInfo's counts, turns it into a ComponentDescription and registers the
 * shared process procedure, which forwards each block to the instance's RenderAudio.
 */
#include "platform/hostapi/instrument.h"

#include <algorithm>

namespace hostapi {

void InstrumentParameters::StaticRender(IEffectParameters& instance, RenderRecord& record) {
  // Downcasts without a check, so the host must pass an instance of a class derived from
  // InstrumentParameters.
  static_cast<InstrumentParameters&>(instance).RenderAudio(record);
}

Result DescribeInstrument(IEffectDescriptor& descriptor, const InstrumentSetupInfo& info) {
  // Bounding numAuxOutputStems by kMaxAuxOutputStems keeps the loop below inside the name and
  // format arrays.
  if (info.numAuxOutputStems < 0 || info.numAuxOutputStems > kMaxAuxOutputStems ||
      info.numSideChainInputs < 0 || info.numMeters < 0) {
    return kResultInvalidArgument;
  }
  ComponentDescription component;
  if (info.needsGlobalMIDI) {
    component.midiNodes.push_back(
        {MidiNodeKind::kGlobal, info.globalMIDINodeName, info.globalMIDIEventMask});
  }
  if (info.needsInputMIDI) {
    component.midiNodes.push_back(
        {MidiNodeKind::kInput, info.inputMIDINodeName, info.inputMIDIChannelMask});
  }
  if (info.needsTransport) {
    component.midiNodes.push_back({MidiNodeKind::kTransport, info.transportMIDINodeName, 0});
  }
  component.inputStemFormat = info.inputStemFormat;
  component.outputStemFormat = info.outputStemFormat;
  // More side-chain inputs than kMaxSideChainInputs are clamped, not refused.
  component.sideChainFields = std::min(info.numSideChainInputs, kMaxSideChainInputs);
  for (int32_t i = 0; i < info.numAuxOutputStems; ++i) {
    const char* name = info.auxOutputStemNames[i];
    const uint32_t format = info.auxOutputStemFormats[i];
    component.auxOutputStems.push_back(
        {name != nullptr ? name : "", format != 0 ? format : kStemFormatMono});
  }
  component.meterCount = info.numMeters;
  component.canBypass = info.canBypass;
  component.multiMono = info.wantsMultiMono;
  component.hostGeneratedGUI = info.useHostGeneratedGUI;
  component.manufacturerID = info.manufacturerID;
  component.productID = info.productID;
  component.pluginID = info.pluginID;
  component.process = &InstrumentParameters::StaticRender;
  return descriptor.AddComponent(component);
}

}  // namespace hostapi
