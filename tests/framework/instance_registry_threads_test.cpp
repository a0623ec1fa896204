// Threads that walk the instance registry (voice choice, Transfer, the learners, OSC "/qvrl/")
// while hosts make and destroy instances on other threads: every instance they meet is whole,
// its module part included, and none is met once its host has begun to take it down.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "framework/instance_registry.h"
#include "probe_module.h"

namespace {

using testsupport::ProbeConfig;
using testsupport::ProbeModule;

// A module that finishes its own set-up after the base's EffectInit, as the Quantizer does, and
// hears every parameter change as a Learner does.
class LateModule : public ProbeModule, public IQvrlParameterNotificationReceiver {
 public:
  LateModule() : ProbeModule(ProbeConfig{}) {}
  ~LateModule() override { whole.store(false); }

  static hostapi::IEffectParameters* Create() { return new LateModule(); }

  static constexpr int kTableSize = 4096;
  // Whole from the end of EffectInit to the start of Uninitialize.
  std::atomic<bool> whole{false};
  std::vector<int> tables;  // made last, read by whoever meets the instance

  bool Check() const {
    return whole.load() && tables.size() == static_cast<size_t>(kTableSize) &&
           tables.back() == kTableSize - 1;
  }

  void ParameterChanged(QvrlMirelockBase*, int32_t, float) override {
    if (!Check()) halfMade().fetch_add(1);
    heard().fetch_add(1);
  }
  hostapi::Result Uninitialize() override {
    const hostapi::Result result = ProbeModule::Uninitialize();
    // Out of the registry now: nobody may meet it from here on.
    whole.store(false);
    tables.clear();
    return result;
  }

  static std::atomic<int>& heard() {
    static std::atomic<int> count{0};
    return count;
  }
  static std::atomic<int>& halfMade() {
    static std::atomic<int> count{0};
    return count;
  }

 protected:
  hostapi::Result EffectInit() override {
    const hostapi::Result result = ProbeModule::EffectInit();
    for (int i = 0; i < kTableSize; ++i) tables.push_back(i);
    whole.store(true);
    return result;
  }
};

TEST(InstanceRegistryThreadsTest, WalkersMeetOnlyWholeInstances) {
  host::HostEffectDescriptor descriptor;
  descriptor.createParameters = &LateModule::Create;
  hostapi::ComponentDescription component;
  component.inputStemFormat = hostapi::kStemFormatStereo;
  component.outputStemFormat = hostapi::kStemFormatStereo;
  component.process = &hostapi::InstrumentParameters::StaticRender;
  descriptor.components.push_back(component);
  host::HostEffect effect;
  effect.id = "com.quorvel.mirelock.late";
  effect.descriptor = &descriptor;
  LateModule::halfMade().store(0);

  std::atomic<bool> stop{false};
  std::atomic<int> visits{0};
  std::vector<std::thread> walkers;
  // Walks the instance list as voice choice and Transfer do.
  walkers.emplace_back([&] {
    while (!stop.load()) {
      InstanceRegistry::ForEachInstance([&](QvrlMirelockBase* instance) {
        if (auto* late = dynamic_cast<LateModule*>(instance)) {
          if (!late->Check()) LateModule::halfMade().fetch_add(1);
          visits.fetch_add(1);
        }
        return true;
      });
    }
  });
  // Sets parameters by port as "/qvrl/" and the scripts do; each change reaches the learners.
  walkers.emplace_back([&] {
    float value = 0;
    while (!stop.load()) {
      InstanceRegistry::SetParameterByPort(0, 3, value);
      value = value > 5 ? 0 : value + 1;
    }
  });

  constexpr int kRounds = 15;
  std::vector<std::thread> hosts;
  for (int h = 0; h < 2; ++h) {
    hosts.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        auto instance = std::make_unique<host::HostInstance>(effect, 48000.0, 64);
        instance->SetParameter("Level", round % 3);
        instance.reset();
      }
    });
  }
  // One instance that stays, so that the walkers always have one to meet.
  auto stays = std::make_unique<host::HostInstance>(effect, 48000.0, 64);
  for (std::thread& thread : hosts) thread.join();
  stop.store(true);
  for (std::thread& thread : walkers) thread.join();
  stays.reset();

  EXPECT_GT(visits.load(), 0);
  EXPECT_GT(LateModule::heard().load(), 0);  // a learner from its registration on
  EXPECT_EQ(LateModule::halfMade().load(), 0);
  EXPECT_TRUE(InstanceRegistry::Entries().empty());
}

}  // namespace
