// The Trigger's parameter table (option names and value texts in its rows), where its envelope's
// parameters lie, and turning the values of a slice into the core's settings.
#pragma once

#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/envelope/envelope_parameters.h"
#include "modules/trigger/trigger_core.h"

namespace QvrlMirelockTrigger {

inline constexpr uint32_t kTriggerParameterCount = 33;

// Module indices.
inline constexpr uint32_t kParamOSCPortOffset = 0;
inline constexpr uint32_t kParamOutputMode = 1;
inline constexpr uint32_t kParamTriggerNote = 2;
inline constexpr uint32_t kParamOverrideGate = 3;
inline constexpr uint32_t kParamGate = 4;
inline constexpr uint32_t kParamMinVoltage = 5;
inline constexpr uint32_t kParamMaxVoltage = 6;
inline constexpr uint32_t kParamEnvelopeBlock = 7;  // "Env 1 Time A1" .. "Env 1 Level R1": 7..20
inline constexpr uint32_t kParamVelocityDepth = 21;
inline constexpr uint32_t kParamResetToZero = 22;
inline constexpr uint32_t kParamSmoothing = 23;
inline constexpr uint32_t kParamTriggerLength = 24;
inline constexpr uint32_t kParamCVTriggerEnable = 25;
inline constexpr uint32_t kParamCVTriggerThreshold = 26;
inline constexpr uint32_t kParamMultiplier = 27;
inline constexpr uint32_t kParamFirstSegmentType =
    28;  // "Env 1 Type A1" .. "Env 1 Type R2": 28..32

inline constexpr uint32_t kLastOutputMode = kOutputVelocity;

// Property 64015 and where the one envelope's parameters lie.
inline constexpr modules::EnvelopeLayout kTriggerEnvelopeLayout{
    kParamEnvelopeBlock, modules::kEnvelopeBlockSize, kParamFirstSegmentType,
    modules::kEnvelopeTypeCount};
inline constexpr modules::EnvelopeParameterIndices kTriggerEnvelopeIndices{
    kParamEnvelopeBlock, kParamFirstSegmentType, kParamVelocityDepth, kParamResetToZero,
    kParamMultiplier};

extern const ParameterDescription kParameterTable[kTriggerParameterCount];

// An indexed or note value as a whole number: truncated, clamped to 0..last as a float first
// (NaN gives 0).
uint32_t TriggerIndexOf(float value, uint32_t last);

// A boolean parameter is on at any value but 0 (NaN is off).
bool TriggerIsOn(float value);

// The settings of a slice from the current values, in table order.
TriggerSettings TriggerSettingsFromValues(std::span<const float, kTriggerParameterCount> values,
                                          float sampleRate);

}  // namespace QvrlMirelockTrigger
