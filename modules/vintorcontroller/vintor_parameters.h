// The Vintor controller's parameter table and where its parameters lie.
#pragma once

#include <cstdint>

#include "framework/parameters.h"
#include "modules/controller/controller_module.h"

namespace QvrlMirelockVintorController {

// This must equal the number of rows VintorParameterTable adds.
inline constexpr uint32_t kVintorParameterCount = 119;

// The OSC offset is row 6, the first after the six output rows.
inline constexpr int32_t kParamOSCPortOffset = 6;
inline constexpr int32_t kParamInterfaceCategory = 113;

// Each field is the table row where a group starts. A -1 marks a group the Vintor does not have,
// such as note channels and CV inputs.
inline constexpr controller::ControllerParameterMap kVintorParameterMap{
    .output1 = 0,
    .testSignal = 7,
    .noteChannel1 = -1,
    .gates1Channel = 8,
    .byte1 = 20,
    .midiOutChannel = 25,
    .inputThru = 30,
    .cvInput1 = -1,
    .cvMode1 = -1,
    .clockOffset = 31,
    .trigger1Length = 32,
    .channelise = 80,
    .accent1 = 81,
    .inputToGate1 = 105,
    .interfaceCategory = kParamInterfaceCategory,
    .polyphony = 114,
};

const ParameterTableBuilder& VintorParameterTable();

}  // namespace QvrlMirelockVintorController
