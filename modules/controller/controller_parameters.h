// Parameter rows the Kavlan and Vintor controllers build alike; only the number of gate groups
// and the gate names differ.
#pragma once

#include <span>

#include "framework/parameters.h"

namespace controller {

// "Gates g MIDI Channel" and "Gates g Base Note" for each gate group.
void AddGateGroupRows(ParameterTableBuilder& t, int groups);

// The MIDI message bytes, "Send" and the MIDI out rows up to "MIDI Clock Swing Type";
// "MIDI Out Output" offers gateNames.
void AddMidiOutRows(ParameterTableBuilder& t, std::span<const char* const> gateNames);

// Trigger lengths, channelise, accents, the gate inputs and the closing MIDI out options.
void AddTriggerAndOptionRows(ParameterTableBuilder& t, int groups);

}  // namespace controller
