// Reporting a parameter change allocates nothing: the Learner hears every change of every
// instance on the thread that made it, MIDI learn on an audio thread included.
#include <gtest/gtest.h>


#include "framework/instance_registry.h"
#include "modules/learner/learner_module.h"
#include "support/allocation_counter.h"
#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(LearnerAllocation, ReportingAChangeAllocatesNothing) {
  testsupport::ModuleInstance learner("learner");
  testsupport::ModuleInstance lfo("lfo");
  auto& module = static_cast<QvrlMirelockLearner::QvrlMirelock&>(learner.Module());
  for (double style : {1.0, 2.0, 3.0}) {
    learner.Host().SetParameter("Send OSC", style);
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::NotifyLearners(&lfo.Module(), 1, 0.5f);  // warm-up: names and numbers
    const testsupport::AllocationScope scope;
    for (int i = 0; i < 20; ++i) InstanceRegistry::NotifyLearners(&lfo.Module(), 1, 0.25f);
    EXPECT_EQ(scope.Count(), 0) << style;
  }
  module.Sender().Stop();
}

// The Learner sending what MIDI learn changes on an audio thread: an LFO whose controller moves
// one of its parameters, and a CV To MIDI feeding its notes to the learner router, each rendered
// with MIDI handlers in its scripts. Only the registry lock is taken. Each counted block starts
// with the sender's ring drained, so that its first message wakes the sender thread.
TEST(LearnerAllocation, RenderingWhileTheLearnerSendsTakesOnlyTheRegistryLock) {
  testsupport::ModuleInstance learner("learner", 48000, 256);
  testsupport::ModuleInstance lfo("lfo", 48000, 256);
  testsupport::ModuleInstance cvtomidi("cvtomidi", 48000, 256);
  auto& module = static_cast<QvrlMirelockLearner::QvrlMirelock&>(learner.Module());
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::AddMapping({&lfo.Module(), 0, kMidiMappingCC, 7}, {&lfo.Module(), 1}, 0, 1,
                                 0);
  }
  learner.Host().SetParameter("Send OSC", 2);
  ASSERT_EQ(testsupport::AddMIDIHandlers(lfo.Module()), "");
  std::vector<float> in(256, 0.2f);
  std::vector<float> out0(256);
  std::vector<float> out1(256);
  float* inputs[2] = {in.data(), in.data()};
  float* outputs[2] = {out0.data(), out1.data()};
  const auto drained = [&] {
    return testsupport::Drained([&] { return module.Sender().Waiting(); });
  };
  const std::vector<const void*> allowed = testsupport::AllowedLocks(lfo.Module());
  for (int block = 0; block < 20; ++block) {
    // A controller that moves in every block, and a note for the handlers.
    std::vector<hostapi::MidiPacket> midi(2);
    midi[0] = {3, 3, {0xB0, 7, static_cast<uint8_t>(block * 5), 0}, 0};
    midi[1] = {60, 3, {0x90, 60, 100, 0}, 0};
    ASSERT_TRUE(drained());
    const testsupport::RealTimeScope scope(allowed);
    lfo.Host().RenderBlock(inputs, outputs, 256, midi);
    if (block == 0) continue;  // warm-up
    EXPECT_EQ(scope.Allocations(), 0) << block;
    EXPECT_EQ(scope.Locks(), 0) << block << "\n" << scope.Locked();
  }
  // The changes did reach the target.
  ASSERT_TRUE(drained());
  EXPECT_GE(module.Sender().SentCount(), 19u);

  const testsupport::ParameterSetting cvtomidiSettings[] = {
      {"Enable Note L", 1}, {"Enable CC R", 1}, {"Send To Learner", 1}};
  testsupport::ExpectRealTimeRender(cvtomidi.Host(), cvtomidi.Module(), cvtomidiSettings,
                                    testsupport::SlicingNotes());
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::ClearMappings();
  }
}

}  // namespace
