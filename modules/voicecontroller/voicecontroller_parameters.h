// The Voice Controller's 152 parameters: where each lies, the table (built once from loops where
// its rows repeat: three envelopes, the 6 x 8 output matrix, per-output smoothing) and the
// layout of its envelopes for the editor.
#pragma once

#include <cstdint>

#include "framework/parameters.h"
#include "modules/envelope/envelope_parameters.h"

namespace QvrlMirelockVoiceController {

inline constexpr uint32_t kVoiceParameterCount = 152;
inline constexpr uint32_t kEnvelopeCount = 3;
inline constexpr uint32_t kOutputCount = 6;
inline constexpr uint32_t kSourceCount = 8;

// Module indices.
inline constexpr uint32_t kParamGateClosedVoltage = 0;
inline constexpr uint32_t kParamGateOpenVoltage = 1;
inline constexpr uint32_t kParamTriggerOffVoltage = 2;
inline constexpr uint32_t kParamTriggerOnVoltage = 3;
inline constexpr uint32_t kParamOverridePitch = 4;
inline constexpr uint32_t kParamPitch = 5;
inline constexpr uint32_t kParamOverrideGate = 6;
inline constexpr uint32_t kParamGate = 7;
inline constexpr uint32_t kParamPitchWheelRange = 8;
inline constexpr uint32_t kParamDetune = 9;
inline constexpr uint32_t kParamPitchLFODepth = 10;
inline constexpr uint32_t kParamPitchLFOSpeed = 11;
inline constexpr uint32_t kParamFirstEnvelopeBlock = 12;  // envelope e at 12 + 14e
inline constexpr uint32_t kParamOSCPortOffset = 54;
inline constexpr uint32_t kParamFirstMatrixWeight = 55;  // output n, source k at 55 + 8n + k
inline constexpr uint32_t kParamVelocityMinVoltage = 103;
inline constexpr uint32_t kParamVelocityMaxVoltage = 104;
inline constexpr uint32_t kParamFirstVelocityDepth = 105;
inline constexpr uint32_t kParamNotePriority = 108;
inline constexpr uint32_t kParamRetriggerMode = 109;
inline constexpr uint32_t kParamPolyMode = 110;
inline constexpr uint32_t kParamPolyphonyVoice = 111;
inline constexpr uint32_t kParamFirstResetToZero = 112;
inline constexpr uint32_t kParamFirstOutputSmoothing = 115;
inline constexpr uint32_t kParamPortamentoMode = 121;
inline constexpr uint32_t kParamPortamentoTime = 122;
inline constexpr uint32_t kParamPortamentoShape = 123;
inline constexpr uint32_t kParamRandomTuning = 124;
inline constexpr uint32_t kParamFirstMultiplier = 125;
inline constexpr uint32_t kParamHardwareMode = 128;
inline constexpr uint32_t kParamFirstBipolar = 129;  // "Bipolar 3" .. "Bipolar 5"
inline constexpr uint32_t kParamTranspose = 132;
inline constexpr uint32_t kParamTriggerLength = 133;
inline constexpr uint32_t kParamInterfaceCategory = 134;
inline constexpr uint32_t kParamTargetHardware = 135;
inline constexpr uint32_t kParamTargetChannel = 136;
inline constexpr uint32_t kParamFirstSegmentType = 137;  // envelope e at 137 + 5e

// Sources of the output matrix, in weight order.
enum VoiceSource : uint32_t {
  kSourceOffset = 0,
  kSourcePitch = 1,
  kSourceGate = 2,
  kSourceEnv1 = 3,
  kSourceEnv2 = 4,
  kSourceEnv3 = 5,
  kSourceTrigger = 6,
  kSourceVelocity = 7,
};

enum NotePriority : uint32_t { kPriorityNewest = 0, kPriorityLowest = 1, kPriorityHighest = 2 };
enum PolyMode : uint32_t { kPolyOff = 0, kPolyMaster = 1, kPolyVoice = 2 };
enum PortamentoMode : uint32_t {
  kPortamentoOff = 0,
  kPortamentoAuto = 1,
  kPortamentoFingered = 2,
  kPortamentoCTAuto = 3,
  kPortamentoCTFingered = 4,
};
enum HardwareMode : uint32_t {
  kHardwareNone = 0,
  kHardwareKavlan = 1,
  kHardwarePellow = 2,
  kHardwareDurnet = 3,
};

inline constexpr uint32_t MatrixIndex(uint32_t output, uint32_t source) {
  return kParamFirstMatrixWeight + kSourceCount * output + source;
}

// Property 64015: blocks at 12 + 14e, types at 137 + 5e.
inline constexpr modules::EnvelopeLayout kVoiceEnvelopeLayout{
    kParamFirstEnvelopeBlock, modules::kEnvelopeBlockSize, kParamFirstSegmentType,
    modules::kEnvelopeTypeCount};

inline constexpr modules::EnvelopeParameterIndices EnvelopeIndices(uint32_t e) {
  return {kParamFirstEnvelopeBlock + modules::kEnvelopeBlockSize * e,
          kParamFirstSegmentType + modules::kEnvelopeTypeCount * e, kParamFirstVelocityDepth + e,
          kParamFirstResetToZero + e, kParamFirstMultiplier + e};
}

// The table, built on first use and kept for the process.
const ParameterTableBuilder& VoiceControllerTable();

}  // namespace QvrlMirelockVoiceController
