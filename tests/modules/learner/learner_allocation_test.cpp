// Reporting a parameter change allocates nothing: the Learner hears every change of every
// instance on the thread that made it, MIDI learn on an audio thread included.
#include <gtest/gtest.h>

#include "framework/instance_registry.h"
#include "modules/learner/learner_module.h"
#include "support/allocation_counter.h"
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

}  // namespace
