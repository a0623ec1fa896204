// The modules that calibrate, each set up so that its first output reads its calibration: the
// Follower in "Calibrated" mode on a sine, the Voice Controller playing a note from the start of
// every render, the Soundplane following a touch that lies between two notes, and the Quantizer's
// left side on its calibrated steps.
#pragma once

#include <cmath>
#include <cstddef>
#include <functional>
#include <vector>

#include "framework/osc/touch_table.h"
#include "host/core/host_instance.h"
#include "support/module_host.h"

namespace calibrationtest {

struct CalibratingModule {
  const char* module;
  bool quantizer;  // keeps a 'cals' list rather than a 'calt' table
  // Settings, made after any state restore (which brings the saved ones).
  std::function<void(host::HostInstance&)> setUp;
  std::vector<std::vector<float>> inputs;
  std::vector<host::TimedMidiPacket> midi;
};

inline std::vector<float> Sine(float hz, size_t frames) {
  std::vector<float> out(frames);
  for (size_t i = 0; i < frames; ++i) {
    out[i] = 0.8f * std::sin(2.0f * static_cast<float>(M_PI) * hz * static_cast<float>(i) / 48000);
  }
  return out;
}

// Inputs of `frames` samples.
inline std::vector<CalibratingModule> CalibratingModules(size_t frames) {
  const std::vector<float> sine = Sine(440, frames);
  return {
      {"follower",
       false,
       [](host::HostInstance& h) {
         h.SetParameter("Input Source", 1);
         h.SetParameter("Pitch Mode", 2);
       },
       {sine, sine},
       {}},
      {"voicecontroller",
       false,
       [](host::HostInstance&) {},
       {},
       testsupport::MidiAt({0}, 0x90, 60, 100)},
      {"soundplane",
       false,
       [](host::HostInstance& h) {
         QV::Touch& t = QV::SoundplaneTouchTable()[0];
         t.gate = 1;
         t.note = 61.5f;
         h.SetParameter("Voice ID", 1);
       },
       {},
       {}},
      {"quantizer",
       true,
       [](host::HostInstance& h) {
         h.SetParameter("Enable L", 1);
         h.SetParameter("Mode L", 1);
       },
       {sine, sine},
       {}},
  };
}

}  // namespace calibrationtest
