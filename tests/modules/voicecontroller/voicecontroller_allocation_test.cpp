// The Voice Controller renders on the audio thread, which must not allocate, nor lock but the
// registry lock to find its Master and pick voices. Every heap and lock call of this binary is
// counted.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/allocation_counter.h"
#include "support/module_allocations.h"
#include "voice_host.h"

namespace {

using voicetest::Packet;
using voicetest::VoiceHost;

// The registry and Lua locks; the calibration passes without one, defaults and auto-calibration
// included.
std::vector<const void*> AllowedLocks(VoiceHost& v) {
  return testsupport::AllowedLocks(v.Module());
}

TEST(VoiceAllocation, RenderingAllocatesNothingInAnyMode) {
  VoiceHost v;
  const std::vector<hostapi::MidiPacket> midi = {
      Packet(0, {0x90, 60, 100}),  Packet(10, {0x90, 64, 90}),  Packet(20, {0x80, 60, 0}),
      Packet(30, {0xB0, 64, 127}), Packet(40, {0x80, 64, 0}),   Packet(50, {0xE0, 3, 70}),
      Packet(60, {0xB0, 64, 0}),   Packet(70, {0x90, 72, 10}),  Packet(300, {0xB0, 123, 0}),
      Packet(301, {0x90, 61, 1}),  Packet(400, {0xB0, 120, 0}), Packet(401, {0x90, 50, 127})};
  const std::vector<hostapi::MidiPacket> none;
  const uint8_t one = 1;
  ASSERT_EQ(testsupport::AddMIDIHandlers(v.Module()), "");
  const std::vector<const void*> allowed = AllowedLocks(v);
  struct Mode {
    double hardware;
    double portamento;
    double poly;
  };
  for (const Mode mode :
       {Mode{0, 0, 0}, Mode{1, 1, 0}, Mode{2, 2, 0}, Mode{3, 3, 0}, Mode{0, 4, 1}, Mode{2, 3, 2}}) {
    v.Set("Hardware Mode", mode.hardware);
    v.Set("Portamento Mode", mode.portamento);
    v.Set("Poly Mode", mode.poly);
    v.Set("Output 3 Smoothing", mode.portamento - 2.0);
    v.Set("Pitch LFO Depth", 30);
    v.Set("Random Tuning", 5);
    v.Render(512, midi);  // the first block of a mode warms up
    int64_t count = 0;
    int64_t locks = 0;
    std::string locked;
    {
      const testsupport::RealTimeScope scope(allowed);
      for (int block = 0; block < 20; ++block) v.Render(512, block % 3 == 0 ? midi : none);
      count += scope.Allocations();
      locks += scope.Locks();
      locked += scope.Locked();
    }
    // A table and actions from the editor's thread, then the block that takes and performs them.
    v.Module().Calibration().Write([](modules::CalibrationTable& table) {
      table.points[61].value = 0.5f;
      return true;
    });
    v.Module().SetPropertyAndNotify(kPropertyCreateKavlanCalibration, &one, 1);
    v.Module().SetPropertyAndNotify(kPropertyPanic, &one, 1);
    {
      const testsupport::RealTimeScope scope(allowed);
      v.Render(512, midi);
      count += scope.Allocations();
      locks += scope.Locks();
      locked += scope.Locked();
    }
    EXPECT_EQ(count, 0) << "hardware " << mode.hardware << " portamento " << mode.portamento;
    EXPECT_EQ(locks, 0) << "hardware " << mode.hardware << " portamento " << mode.portamento << "\n"
                        << locked;
  }
}

// A Master handing a chord to two Voices that read its markers through the registry.
TEST(VoiceAllocation, MasterAndVoicesAllocateNothing) {
  VoiceHost master;
  VoiceHost voice1;
  VoiceHost voice2;
  master.Set("Poly Mode", 1);
  master.Set("Polyphony/Voice", 2);
  voice1.Set("Poly Mode", 2);
  voice1.Set("Polyphony/Voice", 1);
  voice2.Set("Poly Mode", 2);
  voice2.Set("Polyphony/Voice", 2);
  const std::vector<hostapi::MidiPacket> midi = {
      Packet(0, {0x90, 60, 100}),  Packet(0, {0x90, 64, 90}),   Packet(20, {0x90, 67, 100}),
      Packet(30, {0xB0, 64, 127}), Packet(40, {0x80, 64, 0}),   Packet(50, {0xE0, 3, 70}),
      Packet(60, {0xB0, 64, 0}),   Packet(300, {0xB0, 123, 0}), Packet(400, {0xB0, 120, 0})};
  const std::vector<hostapi::MidiPacket> none;
  auto block = [&](bool withMidi) {
    master.Render(512, withMidi ? midi : none);
    voice1.Render(512, none, master.Output(0).data());
    voice2.Render(512, none, master.Output(0).data());
  };
  block(true);  // warms up
  const testsupport::RealTimeScope scope(AllowedLocks(master));
  for (int b = 0; b < 20; ++b) block(b % 3 == 0);
  EXPECT_EQ(scope.Allocations(), 0);
  EXPECT_EQ(scope.Locks(), 0) << scope.Locked();
}

// A calibration run from its start to its end, with an oscillator on the input.
TEST(VoiceAllocation, CalibrationAllocatesNothing) {
  VoiceHost v(48000.0, 512);
  v.Action(kPropertyCalibrateVoltsPerOctave);
  std::vector<float> input(512);
  double phase = 0.0;
  const std::vector<hostapi::MidiPacket> none;
  auto block = [&] {
    for (float& x : input) {
      phase += 300.0 / 48000.0;
      x = static_cast<float>(std::sin(6.283185307179586 * phase));
    }
    v.Render(512, none, input.data());
  };
  block();
  const testsupport::RealTimeScope scope(AllowedLocks(v));
  for (int b = 0; b < 2000 && v.Module().State() != 0; ++b) block();
  EXPECT_EQ(scope.Allocations(), 0);
  EXPECT_EQ(scope.Locks(), 0) << scope.Locked();
  EXPECT_TRUE(testsupport::AllocationCounterCounts());
  EXPECT_TRUE(testsupport::LockCounterCounts());
  EXPECT_EQ(v.Module().State(), 0u);
}

}  // namespace
