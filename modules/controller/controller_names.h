// Option names of the controllers' indexed parameters, shared by the Kavlan and Vintor tables.
#pragma once

namespace controller {

// Index 0 is Off, 1..16 are the channels and 17 is Omni, matching the 0..17 range ReadSettings
// reads.
inline constexpr const char* kMidiOutChannelNames[] = {"Off", "1",  "2",  "3",  "4",  "5",
                                                       "6",   "7",  "8",  "9",  "10", "11",
                                                       "12",  "13", "14", "15", "16", "Omni"};
// Indices 0..16: Off or one channel.
inline constexpr const char* kChanneliseNames[] = {
    "Off", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"};
// Index 0 is Off, 1..5 select a whole output byte, and 6..45 select the gate bit index − 6; group
// g gate k sits at 6 + 8(g − 1) + k − 1, so "Gates 2/3" is index 16, gate bit 10.
inline constexpr const char* kGateOutputNames[] = {
    "Off",       "Output 1",  "Output 2",  "Output 3",  "Output 4",  "Output 5",  "Gates 1/1",
    "Gates 1/2", "Gates 1/3", "Gates 1/4", "Gates 1/5", "Gates 1/6", "Gates 1/7", "Gates 1/8",
    "Gates 2/1", "Gates 2/2", "Gates 2/3", "Gates 2/4", "Gates 2/5", "Gates 2/6", "Gates 2/7",
    "Gates 2/8", "Gates 3/1", "Gates 3/2", "Gates 3/3", "Gates 3/4", "Gates 3/5", "Gates 3/6",
    "Gates 3/7", "Gates 3/8", "Gates 4/1", "Gates 4/2", "Gates 4/3", "Gates 4/4", "Gates 4/5",
    "Gates 4/6", "Gates 4/7", "Gates 4/8", "Gates 5/1", "Gates 5/2", "Gates 5/3", "Gates 5/4",
    "Gates 5/5", "Gates 5/6", "Gates 5/7", "Gates 5/8"};
// Off or one of five output bytes, indices 0..5, read as velocityOutput.
inline constexpr const char* kVelocityOutputNames[] = {"Off",      "Output 1", "Output 2",
                                                       "Output 3", "Output 4", "Output 5"};
// Indices 0..2, the range ReadSettings reads for priority.
inline constexpr const char* kNotePriorityNames[] = {"Newest", "Lowest", "Highest"};
inline constexpr const char* kRetriggerModeNames[] = {"Retrig On", "Retrig Off"};
// "MIDI Out Output": gate bits of a Kavlan (40) or Vintor (48) frame.
inline constexpr const char* kKavlanGateNames[] = {
    "Gates 1/1", "Gates 1/2", "Gates 1/3", "Gates 1/4", "Gates 1/5", "Gates 1/6", "Gates 1/7",
    "Gates 1/8", "Gates 2/1", "Gates 2/2", "Gates 2/3", "Gates 2/4", "Gates 2/5", "Gates 2/6",
    "Gates 2/7", "Gates 2/8", "Gates 3/1", "Gates 3/2", "Gates 3/3", "Gates 3/4", "Gates 3/5",
    "Gates 3/6", "Gates 3/7", "Gates 3/8", "Gates 4/1", "Gates 4/2", "Gates 4/3", "Gates 4/4",
    "Gates 4/5", "Gates 4/6", "Gates 4/7", "Gates 4/8", "Gates 5/1", "Gates 5/2", "Gates 5/3",
    "Gates 5/4", "Gates 5/5", "Gates 5/6", "Gates 5/7", "Gates 5/8"};
// Each index is the gate bit itself: group g gate k at 8(g − 1) + k − 1, so "Gates 6/8" is bit 47;
// AddMidiOutRows makes the last index the row's maximum.
inline constexpr const char* kVintorGateNames[] = {
    "Gates 1/1", "Gates 1/2", "Gates 1/3", "Gates 1/4", "Gates 1/5", "Gates 1/6", "Gates 1/7",
    "Gates 1/8", "Gates 2/1", "Gates 2/2", "Gates 2/3", "Gates 2/4", "Gates 2/5", "Gates 2/6",
    "Gates 2/7", "Gates 2/8", "Gates 3/1", "Gates 3/2", "Gates 3/3", "Gates 3/4", "Gates 3/5",
    "Gates 3/6", "Gates 3/7", "Gates 3/8", "Gates 4/1", "Gates 4/2", "Gates 4/3", "Gates 4/4",
    "Gates 4/5", "Gates 4/6", "Gates 4/7", "Gates 4/8", "Gates 5/1", "Gates 5/2", "Gates 5/3",
    "Gates 5/4", "Gates 5/5", "Gates 5/6", "Gates 5/7", "Gates 5/8", "Gates 6/1", "Gates 6/2",
    "Gates 6/3", "Gates 6/4", "Gates 6/5", "Gates 6/6", "Gates 6/7", "Gates 6/8"};
// ApplySwing turns index 0 into a swing period of 12 clocks and index 1 into one of 24.
inline constexpr const char* kSwingTypeNames[] = {"16", "8"};
// ReadSettings subtracts one: "Off" becomes -1 and "5/6" becomes pair 2, inputs 4 and 5 counted
// from 0.
inline constexpr const char* kInputThruNames[] = {"Off", "1/2", "3/4", "5/6", "7/8"};
// Index minus one is the input counted from 0; "Off" becomes -1.
inline constexpr const char* kCvInputNames[] = {"Off", "1", "2", "3", "4", "5", "6", "7", "8"};
// Index 1 sets cvBipolar.
inline constexpr const char* kInputModeNames[] = {"Unipolar", "Bipolar"};
// "Input k To Gate": gate bits 0..39 on both controllers.
inline constexpr const char* kInputToGateNames[] = {
    "Off",       "Gates 1/1", "Gates 1/2", "Gates 1/3", "Gates 1/4", "Gates 1/5", "Gates 1/6",
    "Gates 1/7", "Gates 1/8", "Gates 2/1", "Gates 2/2", "Gates 2/3", "Gates 2/4", "Gates 2/5",
    "Gates 2/6", "Gates 2/7", "Gates 2/8", "Gates 3/1", "Gates 3/2", "Gates 3/3", "Gates 3/4",
    "Gates 3/5", "Gates 3/6", "Gates 3/7", "Gates 3/8", "Gates 4/1", "Gates 4/2", "Gates 4/3",
    "Gates 4/4", "Gates 4/5", "Gates 4/6", "Gates 4/7", "Gates 4/8", "Gates 5/1", "Gates 5/2",
    "Gates 5/3", "Gates 5/4", "Gates 5/5", "Gates 5/6", "Gates 5/7", "Gates 5/8"};
// Index 0 is Off, and each later index k is labelled k + 1.
inline constexpr const char* kPolyphonyNames[] = {"Off", "2", "3", "4", "5", "6", "7", "8"};

}  // namespace controller
