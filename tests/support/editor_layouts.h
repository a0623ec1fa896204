// The modules whose editors the built-in scripts lay out, with the window size each layout
// asks for. The editor tests open every module of this table; add a row with each new script.
#pragma once

#include <cstdint>

namespace testsupport {

struct EditorLayout {
  const char* module;  // the module id, as mirelock-host takes it
  int32_t width;
  int32_t height;
  bool oscShown = false;  // the "OSC" group with the port offset is on show (the Learner only)
};

inline constexpr EditorLayout kBuiltInLayouts[] = {
    {"acencoder", 510, 220},
    {"cvinput", 510, 220},
    {"cvtomidi", 525, 395},
    {"cvtoosc", 550, 269},
    {"dc", 510, 220},
    {"Function", 400, 400},
    {"durnetcombiner", 630, 200},
    {"follower", 685, 360},
    {"kavlancontroller", 723, 450},
    {"learner", 955, 300, true},
    {"lfo", 733, 360},
    {"pellowcombiner", 650, 155},
    {"quantizer", 786, 257},
    {"smux", 410, 135},
    {"soundplane", 570, 380},
    {"steplfo", 907, 415},
    {"sync", 673, 217},
    {"trigger", 714, 315},
    {"vintorcontroller", 727, 335},
    {"voicecontroller", 925, 385},
};

}  // namespace testsupport
