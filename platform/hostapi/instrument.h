// Instruments: the set-up record that describes an instrument's component, and the base of an
// instrument instance, whose process procedure renders one block.
#pragma once

#include "platform/hostapi/effect_parameters.h"
#include "platform/hostapi/interfaces.h"

namespace hostapi {

struct InstrumentSetupInfo {
  bool needsGlobalMIDI = false;
  const char* globalMIDINodeName = "GlobalMIDI";
  uint32_t globalMIDIEventMask = 0xFFFF;
  bool needsInputMIDI = false;
  const char* inputMIDINodeName = "InputMIDI";
  uint32_t inputMIDIChannelMask = 0xFFFF;
  bool needsTransport = false;
  const char* transportMIDINodeName = "Transport";
  int32_t numAdditionalInputMIDINodes = 0;
  int32_t numMeters = 0;
  int32_t numAuxOutputStems = 0;
  const char* auxOutputStemNames[kMaxAuxOutputStems] = {};
  uint32_t auxOutputStemFormats[kMaxAuxOutputStems] = {};  // 0 reads as mono
  int32_t numSideChainInputs = 0;
  uint32_t inputStemFormat = kStemFormatMono;
  uint32_t outputStemFormat = kStemFormatMono;
  bool useHostGeneratedGUI = false;
  bool canBypass = true;
  bool wantsMultiMono = true;
  FourCC manufacturerID = MakeFourCC("none");
  FourCC productID = MakeFourCC("none");
  FourCC pluginID = MakeFourCC("none");
};

class InstrumentParameters : public EffectParameters {
 public:
  virtual void RenderAudio(RenderRecord& record) = 0;
  // The process procedure every instrument component registers.
  static void StaticRender(IEffectParameters& instance, RenderRecord& record);
};

// Adds the instrument's component to the descriptor: MIDI nodes, stems, side-chain fields (at
// most six), aux stems, ids and the instrument process procedure.
Result DescribeInstrument(IEffectDescriptor& descriptor, const InstrumentSetupInfo& info);

}  // namespace hostapi
