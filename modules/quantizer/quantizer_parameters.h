// The Quantizer's parameter table and the core's view of its values. "Scale L" and "Scale R" get
// their range and names per instance, from the scales its scripts declare.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "framework/parameters.h"
#include "modules/quantizer/quantizer_core.h"

namespace QvrlMirelockQuantizer {

inline constexpr uint32_t kQuantizerParameterCount = 23;
inline constexpr uint32_t kParamOSCPortOffset = 0;
// Seven rows per side (Enable .. Smoothing) from these, then four scale rows per side.
inline constexpr uint32_t kFirstSideParameter[kQuantizerSides] = {1, 8};
inline constexpr uint32_t kFirstScaleParameter[kQuantizerSides] = {15, 19};
inline constexpr uint32_t kParamScale[kQuantizerSides] = {18, 22};

// "Scale L"/"R" while no script has declared a scale.
inline constexpr const char* kNoScaleNames[] = {"(none)"};

extern const ParameterDescription kQuantizerParameterTable[kQuantizerParameterCount];

std::array<QuantizerSideParameters, kQuantizerSides> QuantizerParametersFromValues(
    std::span<const float, kQuantizerParameterCount> values);

}  // namespace QvrlMirelockQuantizer
