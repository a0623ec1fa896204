// Both controllers render on the audio thread, which must not allocate: notes, voices, SysEx,
// clock with swing, triggers, panic and a transport that starts and stops. Every global
// heap and lock call of this binary is counted.
#include <gtest/gtest.h>

#include <vector>

#include "framework/module_base.h"
#include "support/allocation_counter.h"
#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

// Builds one 512-sample block of MIDI with rising timestamps: notes on two channels, a SysEx split
// over two packets, sustain down and up, pitch bend, a clock byte, and controller 123 last.
std::vector<hostapi::MidiPacket> BusyMidi() {
  std::vector<hostapi::MidiPacket> midi;
  const auto add = [&](uint32_t time, std::initializer_list<uint8_t> bytes) {
    hostapi::MidiPacket p;
    p.timestamp = time;
    p.length = static_cast<uint32_t>(bytes.size());
    uint32_t i = 0;
    for (uint8_t b : bytes) p.data[i++] = b;
    midi.push_back(p);
  };
  add(0, {0x90, 60, 100});
  add(5, {0x90, 49, 90});
  // Both SysEx packets share time 9; the second carries no status byte, only the rest of the
  // message and its closing 0xF7.
  add(9, {0xF0, 0x7E, 0x01, 0x02});
  add(9, {0x03, 0xF7});
  add(20, {0xB0, 64, 127});
  add(30, {0x80, 60, 0});
  add(40, {0xB0, 64, 0});
  add(50, {0xE0, 0, 70});
  add(60, {0xF8});
  add(70, {0x81, 49, 0});
  add(76, {0xB0, 123, 0});
  return midi;
}

TEST(ControllerAllocation, RenderingEitherControllerAllocatesNothing) {
  // Each controller gets its own instance at 48 kHz with 512-sample blocks, so nothing carries
  // from one module to the next.
  for (const char* id : {"kavlancontroller", "vintorcontroller"}) {
    testsupport::ModuleInstance instance(id, 48000, 512);
    host::HostInstance& h = instance.Host();
    // "MIDI Out Polyphony" and "Test Signal" are each listed twice, with different values.
    const testsupport::ParameterSetting settings[] = {{"MIDI Out MIDI Channel", 17},
                                                      {"MIDI Out Polyphony", 3},
                                                      {"MIDI Out Clock", 1},
                                                      {"Use MIDI SPP", 1},
                                                      {"MIDI Clock Swing", 62},
                                                      {"Gates 1 MIDI Channel", 2},
                                                      {"Trigger 1/2 Length", 1},
                                                      {"Accent 1/2", 1},
                                                      {"Match Note Offs", 1},
                                                      {"Send", 1},
                                                      {"MIDI Out Polyphony", 1},
                                                      {"Test Signal", 3},
                                                      {"Test Signal", 0},
                                                      {"Delay Start Slice", 1},
                                                      {"Input Thru", 2}};
    const std::vector<hostapi::MidiPacket> midi = BusyMidi();
    testsupport::ExpectRealTimeRender(h, instance.Module(), settings, midi);

    // Panic from another thread's call, then the transport stopping and starting again, each
    // taking effect in a counted block.
    std::vector<std::vector<float>> in(8, std::vector<float>(512, 0.3f));
    // These buffers are allocated before any counting scope exists, so their heap use is not
    // counted.
    std::vector<std::vector<float>> out(2, std::vector<float>(512));
    std::vector<float*> inputs;
    std::vector<float*> outputs;
    for (auto& c : in) inputs.push_back(c.data());
    for (auto& c : out) outputs.push_back(c.data());
    host::TransportState t = h.Transport();
    const uint8_t one = 1;
    int64_t count = 0;
    int64_t locks = 0;
    std::string locked;
    // Step 0 raises panic and keeps playing, step 1 stops the transport, and step 2 starts it
    // again.
    for (int step = 0; step < 3; ++step) {
      if (step == 0) instance.Module().SetPropertyAndNotify(kPropertyPanic, &one, 1);
      t.playing = step != 1;
      h.SetTransport(t);
      // The scope opens after the panic and transport calls and closes at the end of each step, so
      // it counts only what the one RenderBlock does, minus the module's allowed locks.
      const testsupport::RealTimeScope scope(testsupport::AllowedLocks(instance.Module()));
      h.RenderBlock(inputs.data(), outputs.data(), 512, midi);
      count += scope.Allocations();
      locks += scope.Locks();
      locked += scope.Locked();
    }
    EXPECT_EQ(count, 0) << id;
    EXPECT_EQ(locks, 0) << id << "\n" << locked;
  }
}

}  // namespace
