// The Kavlan controller's parameter table and where its parameters lie.
#pragma once

#include <cstdint>

#include "framework/parameters.h"
#include "modules/controller/controller_module.h"

namespace QvrlMirelockKavlanController {

inline constexpr uint32_t kKavlanParameterCount = 133;

// "OSC Port Offset" comes right after the five output rows at 0..4.
inline constexpr int32_t kParamOSCPortOffset = 5;
inline constexpr int32_t kParamInterfaceCategory = 127;

// Each field is the index of the first row of its group in KavlanParameterTable. A change to the
// table's row order has to be matched here.
inline constexpr controller::ControllerParameterMap kKavlanParameterMap{
    .output1 = 0,
    .testSignal = 6,
    .noteChannel1 = 7,
    .gates1Channel = 21,
    .byte1 = 31,
    .midiOutChannel = 36,
    .inputThru = 45,
    .cvInput1 = 46,
    .cvMode1 = 51,
    .clockOffset = 56,
    .trigger1Length = 58,
    .channelise = 98,
    .accent1 = 99,
    .inputToGate1 = 119,
    .interfaceCategory = kParamInterfaceCategory,
    .polyphony = 128,
};

const ParameterTableBuilder& KavlanParameterTable();

}  // namespace QvrlMirelockKavlanController
