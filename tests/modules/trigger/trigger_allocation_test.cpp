// The envelope and the Trigger run on the audio thread, which must not allocate or lock. Every heap
// and lock call of this binary is counted.
#include <gtest/gtest.h>

#include <vector>

#include "modules/envelope/envelope.h"
#include "modules/trigger/trigger_core.h"
#include "support/allocation_counter.h"
#include "support/module_allocations.h"
#include "trigger_host.h"

namespace {

using triggertest::Packet;
using triggertest::TriggerHost;

// Runs the envelope and the Trigger core directly, with no host, and counts every heap and lock
// call made while they work.
TEST(TriggerAllocation, EnvelopeAndCoreAllocateNothing) {
  std::vector<float> in(512);
  // A square input of ±0.5 that flips every 64 samples, so it crosses 0 for the CV trigger in the
  // modes that enable it.
  for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 64) % 2 == 0 ? -0.5f : 0.5f;
  std::vector<float> out(512);
  modules::EnvelopeParameters exponential;
  modules::EnvelopeParameters parabolic;
  // The second parameter set differs from the defaults only in having every segment type at 0, so
  // a second envelope shape is exercised.
  parabolic.types.fill(0.0f);
  modules::Envelope envelope;
  QvrlMirelockTrigger::TriggerCore core;

  // The scope opens after the buffers and objects are built, so only calls made during processing
  // are counted.
  const testsupport::AllocationScope scope;
  for (const modules::EnvelopeParameters* p : {&exponential, &parabolic}) {
    envelope.Start(*p, 0.8f, 48000.0f);
    for (int block = 0; block < 30; ++block) {
      envelope.UpdateSlice(p->sustain);
      envelope.Render(out.data(), 512);
      (void)envelope.Progress(*p, 48000.0f);
    }
    envelope.Release(*p, 48000.0f);
    envelope.Render(out.data(), 512);
    envelope.Cut();
    // All four output modes: even modes enable CV triggering, mode 1 adds slew and mode 2 adds
    // lag.
    for (uint32_t mode = 0; mode < 4; ++mode) {
      QvrlMirelockTrigger::TriggerSettings s;
      s.outputMode = mode;
      s.maxVoltage = 1.0f;
      s.cvTriggerEnabled = mode % 2 == 0;
      s.smoothing.slew = mode == 1 ? 0.01f : 0.0f;
      s.smoothing.lag = mode == 2 ? 0.9f : 0.0f;
      core.SetSettings(s);
      core.NoteOn(0.5f, 40, *p, 48000.0f);
      core.UpdateSlice(p->sustain);
      core.Process(in.data(), out.data(), 512, *p, 48000.0f);
      core.AllNotesOff(*p, 48000.0f);
      core.Process(in.data(), out.data(), 512, *p, 48000.0f);
      core.AllSoundOff();
    }
  }
  core.Reset();
  EXPECT_EQ(scope.Count(), 0);
  // A count of 0 proves something only if the counter is actually counting in this binary.
  EXPECT_TRUE(testsupport::AllocationCounterCounts());
}

TEST(TriggerAllocation, RenderingTheModuleAllocatesNothing) {
  TriggerHost t;
  t.Set("Smoothing", 0.5);
  std::vector<float> input(512);  // crosses 0 every 50 samples
  for (size_t i = 0; i < input.size(); ++i) input[i] = (i / 50) % 2 == 0 ? 0.5f : -0.5f;
  // Note on and off, CC 64, CC 123, a velocity-1 note, CC 120, pitch bend and a velocity-0 note
  // on.
  const std::vector<hostapi::MidiPacket> midi = {
      Packet(0, {0x90, 60, 100}),   Packet(100, {0x80, 60, 0}),  Packet(100, {0x90, 60, 80}),
      Packet(200, {0xB0, 64, 127}), Packet(300, {0xB0, 123, 0}), Packet(301, {0x90, 60, 1}),
      Packet(400, {0xB0, 120, 0}),  Packet(450, {0xE0, 0, 64}),  Packet(460, {0x90, 60, 0})};
  const std::vector<hostapi::MidiPacket> none;
  const uint8_t one = 1;
  ASSERT_EQ(testsupport::AddMIDIHandlers(t.Module()), "");
  // Locks on these addresses are left out of the count.
  const std::vector<const void*> allowed = testsupport::AllowedLocks(t.Module());
  for (int mode = 0; mode < 4; ++mode) {
    t.Set("Output Mode", mode);
    t.Set("CV Trigger Enable", mode % 2);
    t.Render(512, midi, input);  // the first block of a mode warms up
    int64_t count = 0;
    int64_t locks = 0;
    std::string locked;
    {
      const testsupport::RealTimeScope scope(allowed);
      // MIDI arrives every third block, so blocks with and without events are both measured.
      for (int block = 0; block < 20; ++block) t.Render(512, block % 3 == 0 ? midi : none, input);
      count += scope.Allocations();
      locks += scope.Locks();
      locked += scope.Locked();
    }
    // Panic is set outside the scope, as the editor would; the render after it must handle it
    // without allocating or locking.
    t.Module().SetPropertyAndNotify(kPropertyPanic, &one, 1);  // the editor's thread
    {
      const testsupport::RealTimeScope scope(allowed);
      t.Render(512, midi, input);
      count += scope.Allocations();
      locks += scope.Locks();
      locked += scope.Locked();
    }
    EXPECT_EQ(count, 0) << "mode " << mode;
    // The locked text names the locks that were taken.
    EXPECT_EQ(locks, 0) << "mode " << mode << "\n" << locked;
  }
}

}  // namespace
