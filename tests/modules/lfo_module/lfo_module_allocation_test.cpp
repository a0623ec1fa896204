// The whole render road of a real LFO instance — host MIDI intake, slicing, note hooks, the
// waveforms, swing and smoothing — allocates nothing and takes no lock once it runs, with MIDI
// handlers in its scripts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(LfoModuleAllocationTest, RenderingWithMidiAndTransportAllocatesNothing) {
  testsupport::ModuleInstance instance("lfo", 48000, 512);
  host::HostInstance& lfo = instance.Host();
  for (const char* side : {" L", " R"}) {
    for (const char* wave : {"Sine", "Triangle", "Square", "Saw", "Random", "Noise"}) {
      lfo.SetParameter(std::string(wave) + side, 0.3);
    }
    lfo.SetParameter(std::string("Reset By Note") + side, 1);
  }
  lfo.SetParameter("Sync L", 2);  // Transport
  lfo.SetParameter("Sync R", 1);  // Tempo
  lfo.SetParameter("Swing L", 66);
  lfo.SetParameter("Swing R", 58);
  lfo.SetParameter("Smoothing L", 3);
  lfo.SetParameter("Smoothing R", -3);
  lfo.SetParameter("Input Mode R", 2);

  std::vector<std::vector<float>> in(2, std::vector<float>(512, 0.5f));
  std::vector<std::vector<float>> out(2, std::vector<float>(512));
  float* inputs[2] = {in[0].data(), in[1].data()};
  float* outputs[2] = {out[0].data(), out[1].data()};
  std::vector<hostapi::MidiPacket> midi(3);
  midi[0] = {10, 3, {0x90, 60, 100, 0}, 0};
  midi[1] = {200, 3, {0x80, 60, 0, 0}, 0};
  midi[2] = {300, 3, {0xB0, 1, 64, 0}, 0};

  ASSERT_EQ(testsupport::AddMIDIHandlers(instance.Module()), "");
  lfo.RenderBlock(inputs, outputs, 512, midi);  // warm-up
  const testsupport::RealTimeScope scope(testsupport::AllowedLocks(instance.Module()));
  for (int block = 0; block < 200; ++block) {
    lfo.RenderBlock(inputs, outputs, block % 2 == 0 ? 512 : 64, midi);
  }
  EXPECT_EQ(scope.Allocations(), 0);
  EXPECT_EQ(scope.Locks(), 0) << scope.Locked();

  // The counters do count on this thread.
  EXPECT_TRUE(testsupport::AllocationCounterCounts());
  EXPECT_TRUE(testsupport::LockCounterCounts());
}

}  // namespace
