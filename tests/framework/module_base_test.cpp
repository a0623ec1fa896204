// The module base: properties, listeners, parameter updates, presets, registry and state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "framework/audio_thread_output.h"
#include "framework/instance_registry.h"
#include "platform/prefs/prefs.h"
#include "probe_module.h"
#include "support/registry_lock_holder.h"

namespace {

using testsupport::ProbeConfig;
using testsupport::ProbeEffect;
using testsupport::ProbeModule;

// Every test gets its own empty preference folder.
class ModuleBaseTest : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test's name, so runs in parallel processes or in
  // sequence never share preference files. remove_all clears anything left from an earlier run
  // before the environment variable points preference storage at the folder.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("mirelock-base-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    ::setenv("MIRELOCK_CONFIG_DIR", dir_.c_str(), 1);
  }
  // Drops the variable, then deletes the folder, so each test begins with no stored preferences.
  void TearDown() override {
    ::unsetenv("MIRELOCK_CONFIG_DIR");
    std::filesystem::remove_all(dir_);
  }
  // Set in SetUp and removed in TearDown; it is only valid between the two.
  std::filesystem::path dir_;
};

// GetPropertyInfo is checked on every row of the table first, then the values QueryProperty
// writes, then the refusals of undersized outputs and unknown ids.
TEST_F(ModuleBaseTest, PropertyTable) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& m = ProbeEffect::Module(*host);
  m.OSC().ListenOnAnyFreePort(true);  // not a fixed port: tests may run side by side

  // What GetPropertyInfo should report for one id: its return code, the output size in bytes and
  // the writable flag. Refused ids expect 0 for both.
  struct Info {
    uint32_t id;
    int32_t result;
    uint32_t size;
    uint8_t writable;
  };
  const Info infos[] = {
      {kPropertySampleRate, kErrorInvalidProperty, 0, 0},
      {kPropertyParameterStringFromValue, 0, 24, 0},
      {kPropertyDisplayBlock, 0, 8, 0},
      {kPropertyModuleIdentifier, 0, 8, 0},
      {kPropertyParameterCount, 0, 4, 0},
      {kPropertyRestartOSC, 0, 1, 1},
      {kPropertyOSCPort, 0, 4, 0},
      {kPropertyIsLearner, 0, 1, 0},
      {kPropertyIsLogicMode, 0, 1, 0},
      {kPropertyPanic, kErrorInvalidProperty, 0, 0},
  };
  // size and writable start at 0, so an id that is refused and leaves them untouched still matches
  // its zero row.
  for (const Info& info : infos) {
    uint32_t size = 0;
    uint8_t writable = 0;
    EXPECT_EQ(m.GetPropertyInfo(info.id, 0, 0, &size, &writable), info.result) << info.id;
    EXPECT_EQ(size, info.size) << info.id;
    EXPECT_EQ(writable, info.writable) << info.id;
  }

  double rate = 0;
  // GetPropertyInfo refused the sample rate above, yet QueryProperty still answers it with 48000.
  EXPECT_EQ(m.QueryProperty(kPropertySampleRate, 0, &rate, sizeof rate), 0);
  EXPECT_EQ(rate, 48000.0);

  const char* text = nullptr;
  // Text properties write a const char* into the output, so the size given is the size of a
  // pointer, not of the text.
  ASSERT_EQ(m.QueryProperty(kPropertyModuleIdentifier, 0, &text, sizeof text), 0);
  EXPECT_STREQ(text, "MRProbe");
  ASSERT_EQ(m.QueryProperty(kPropertyModuleName, 0, &text, sizeof text), 0);
  EXPECT_STREQ(text, "Mirelock Probe");
  ASSERT_EQ(m.QueryProperty(kPropertyGUIScriptName, 0, &text, sizeof text), 0);
  EXPECT_STREQ(text, "gui_probe.lua");

  // The output receives a pointer to the module's own name vector rather than a copy of the names.
  const std::vector<std::string>* names = nullptr;
  ASSERT_EQ(m.QueryProperty(kPropertyParameterNames, 0, &names, sizeof names), 0);
  EXPECT_EQ((*names)[1], "EnableL");
  EXPECT_EQ((*names)[0], "OSCPortOffset");

  uint32_t count = 0;
  EXPECT_EQ(m.QueryProperty(kPropertyParameterCount, 0, &count, sizeof count), 0);
  EXPECT_EQ(count, testsupport::kProbeParameterCount);

  // The port property then answers 12 for an offset of 12.7, so the fraction is dropped.
  host->SetParameter("OSC Port Offset", 12.7);
  int32_t port = 0;
  EXPECT_EQ(m.QueryProperty(kPropertyOSCPort, 0, &port, sizeof port), 0);
  EXPECT_EQ(port, 12);

  // Outputs that are too small are refused, never overrun.
  uint8_t small = 0;
  // One byte is less than the 4 bytes the count needs, so the query is refused. Id 64999 has no
  // entry, so it is refused by both the query and the set.
  EXPECT_EQ(m.QueryProperty(kPropertyParameterCount, 0, &small, 1), kErrorInvalidProperty);
  EXPECT_EQ(m.QueryProperty(64999, 0, &count, sizeof count), kErrorInvalidProperty);
  EXPECT_EQ(m.SetPropertyAndNotify(64999, &small, 1), kErrorInvalidProperty);
}

TEST_F(ModuleBaseTest, ValueTextsThroughProperty33AndOptionNames) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& m = ProbeEffect::Module(*host);
  m.OSC().ListenOnAnyFreePort(true);  // not a fixed port: tests may run side by side
  // GetParameterValueText fills this caller-owned buffer of kParameterValueTextSize bytes.
  char out[kParameterValueTextSize] = {};
  // Offset 0 shows as "Off", but once it is set to 3 the number itself shows. Level formats with
  // three decimals, so -2.5 becomes "-2.500".
  m.GetParameterValueText(0, out);
  EXPECT_STREQ(out, "Off");
  host->SetParameter("OSC Port Offset", 3);
  m.GetParameterValueText(0, out);
  EXPECT_STREQ(out, "3");
  m.GetParameterValueText(1, out);
  EXPECT_STREQ(out, "On");
  m.GetParameterValueText(2, out);
  EXPECT_STREQ(out, "Medium");
  host->SetParameter("Level", -2.5);
  m.GetParameterValueText(3, out);
  EXPECT_STREQ(out, "-2.500");
  EXPECT_STREQ(m.GetParameterUnitText(3), "");

  // Property 16 answers 0 and leaves the output alone for a parameter without names.
  CFArray* array = nullptr;
  // Level (3) has no value names, so the call returns 0 and array stays null. Mode (2) yields a
  // three-element array that the caller must Release.
  EXPECT_EQ(m.QueryProperty(kPropertyParameterValueStrings, 3, &array, sizeof array), 0);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(m.QueryProperty(kPropertyParameterValueStrings, 2, &array, sizeof array), 0);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array->Count(), 3u);
  array->Release();
  array = nullptr;
  // A first argument of 1, or an index equal to the parameter count, is refused and leaves array
  // null. A null output with valid arguments still returns 0.
  EXPECT_EQ(m.GetParameterValueStrings(1, 2, &array), kErrorInvalidParameter);
  EXPECT_EQ(m.GetParameterValueStrings(0, testsupport::kProbeParameterCount, &array),
            kErrorInvalidParameter);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(m.GetParameterValueStrings(0, 3, nullptr), 0);

  // Flags and property 33 follow the rows' value-text rules, past the table included.
  for (uint32_t p = 0; p <= testsupport::kProbeParameterCount; ++p) {
    // Only parameter 0 carries kParameterFlagValuesHaveStrings. The loop runs one index past the
    // table, where the flags are 0 and property 33 answers kErrorInvalidParameter.
    EXPECT_EQ(m.GetParameterFlags(p), p == 0 ? kParameterFlagValuesHaveStrings : 0u) << p;
    ParameterStringFromValue record;
    record.parameter = p;
    EXPECT_EQ(m.QueryProperty(kPropertyParameterStringFromValue, 0, &record, sizeof record),
              p == 0 ? 0 : kErrorInvalidParameter)
        << p;
    EXPECT_EQ(record.text, nullptr) << p;  // the port is at 3 now: no text, the number shows
  }

  // What the host shows.
  std::string shown;
  // Value 2 of Mode maps to its third name, "Fast". The host lists Mode at index 3, while the
  // module addresses it as 2.
  EXPECT_EQ(host->Instance().GetParameterStringFromValue("Mode", 2, &shown), 0);
  EXPECT_EQ(shown, "Fast");
  const auto mode = host->FindParameter("Mode");
  ASSERT_TRUE(mode.has_value());
  EXPECT_EQ(mode->info.valueStrings, (std::vector<std::string>{"Slow", "Medium", "Fast"}));
  EXPECT_EQ(mode->index, 3);
}

// Appends each id it is called for; userData must point to a std::vector<uint32_t>.
void CountingListener(void* userData, QvrlAuBase*, uint32_t id, uint32_t, uint32_t) {
  static_cast<std::vector<uint32_t>*>(userData)->push_back(id);
}
// Counts its calls through an int that userData points to.
void OtherListener(void* userData, QvrlAuBase*, uint32_t, uint32_t, uint32_t) {
  ++*static_cast<int*>(userData);
}

TEST_F(ModuleBaseTest, ListenersHearOnlySuccessfulSetsOfTheirId) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& m = ProbeEffect::Module(*host);
  std::vector<uint32_t> heard;
  int other = 0;
  // The same function and data registered twice give two entries, so a single set calls it twice.
  m.AddPropertyListener(64200, &CountingListener, &heard);
  m.AddPropertyListener(64200, &CountingListener, &heard);  // twice: called twice
  // This listener's id is never set successfully, so other staying 0 shows that calls are filtered
  // by id. The failed set on 64998 calls no listener at all.
  m.AddPropertyListener(64008, &OtherListener, &other);
  const uint8_t one = 1;
  EXPECT_EQ(m.SetPropertyAndNotify(64200, &one, 1), 0);
  EXPECT_EQ(heard, (std::vector<uint32_t>{64200, 64200}));
  EXPECT_EQ(m.SetPropertyAndNotify(64998, &one, 1), kErrorInvalidProperty);
  EXPECT_EQ(heard.size(), 2u);
  EXPECT_EQ(other, 0);
  m.RemovePropertyListener(64200, &CountingListener);  // removes both
  EXPECT_EQ(m.SetPropertyAndNotify(64200, &one, 1), 0);
  EXPECT_EQ(heard.size(), 2u);
}

// After InstanceRegistry::AddLearner it receives ParameterChanged calls, which it keeps as (index,
// value) pairs in arrival order.
class RecordingLearner : public IQvrlParameterNotificationReceiver {
 public:
  void ParameterChanged(QvrlMirelockBase*, int32_t parameter, float value) override {
    changes.emplace_back(parameter, value);
  }
  std::vector<std::pair<int32_t, float>> changes;
};

TEST_F(ModuleBaseTest, ParameterUpdatesReachOscPortAndLearnersButNotForBypass) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& m = ProbeEffect::Module(*host);
  m.OSC().ListenOnAnyFreePort(true);  // not a fixed port: tests may run side by side
  RecordingLearner learner;
  InstanceRegistry::AddLearner(&learner);
  // The listening port is the stored base plus the offset parameter, so 7000 + 5 = 7005. Offset 0
  // gives port 0, meaning not listening.
  OSCBasePort().store(7000);
  host->SetParameter("OSC Port Offset", 5);
  EXPECT_EQ(m.OSC().Port(), 7005u);
  host->SetParameter("Level", 1.5);
  host->SetParameter("Level", 1.5);  // unchanged values are delivered too
  host->SetParameter("Master Bypass", 1);
  host->SetParameter("OSC Port Offset", 0);
  EXPECT_EQ(m.OSC().Port(), 0u);
  InstanceRegistry::RemoveLearner(&learner);
  // Master Bypass never reaches the learner, while both identical Level sets do. The learner is
  // removed before the comparison, so no later change can add to the list.
  EXPECT_EQ(learner.changes,
            (std::vector<std::pair<int32_t, float>>{{0, 5.0f}, {3, 1.5f}, {3, 1.5f}, {0, 0.0f}}));
  // A name that matches no parameter returns kResultParameterNotFound instead of setting anything.
  EXPECT_EQ(host->Instance().UpdateParameterNormalizedValue("Nope", 0.5),
            hostapi::kResultParameterNotFound);
}

// A host that applies its controls while it renders (LV2) makes its set requests as from the
// audio thread: with the registry lock held elsewhere the value still lands at once, and the
// learners miss it with a line rather than the audio thread waiting.
TEST_F(ModuleBaseTest, SetRequestsFromTheAudioThreadNeverWaitForTheRegistry) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& m = ProbeEffect::Module(*host);
  RecordingLearner learner;
  InstanceRegistry::AddLearner(&learner);
  std::string err;
  {
    // The registry mutex is held for the whole scope, so the audio-thread set cannot reach the
    // learners and must report instead of waiting.
    const testsupport::RegistryLockHolder holder;
    testing::internal::CaptureStderr();
    EXPECT_EQ(host->Instance().SetParameterNormalizedValueFromAudioThread("Level", 1.0),
              hostapi::kResultSuccess);
    QV::FlushAudioThreadOutput();  // the line goes out through the audio thread's ring
    err = testing::internal::GetCapturedStderr();
  }
  EXPECT_NE(err.find("registry busy"), std::string::npos) << err;
  EXPECT_FLOAT_EQ(m.GetParameterValue(3), 10.0f);  // the top of -10 .. 10
  // The set made while the lock was held never reached the learner.
  EXPECT_TRUE(learner.changes.empty());
  // Off the audio thread again, the learners hear of changes.
  host->SetParameter("Level", 1.5);
  InstanceRegistry::RemoveLearner(&learner);
  EXPECT_EQ(learner.changes, (std::vector<std::pair<int32_t, float>>{{3, 1.5f}}));
}

// Each case writes the preference, then builds a fresh instance. Stored 7 gives 1, and the
// unsigned form of -3 gives 0, so the default always lands in 0..1.
TEST_F(ModuleBaseTest, InterfaceCategoryDefaultComesFromThePreferenceClamped) {
  const struct {
    uint32_t stored;
    float expected;
  } cases[] = {{7, 1.0f}, {static_cast<uint32_t>(-3), 0.0f}, {1, 1.0f}, {0, 0.0f}};
  // "Defaults" has no values and "Two" has two. After creation both hold five: their own leading
  // values followed by the instance's defaults for the rest.
  FactoryPresetTable presets = {{CFStringMakeConstantString("Defaults"), 0, {}},
                                {CFStringMakeConstantString("Two"), 2, {9, 0}}};
  for (const auto& c : cases) {
    platform::WritePrefDWORD(platform::kPrefDefaultInterfaceCategory, c.stored);
    ProbeConfig config;
    // Makes parameter 4 the interface category, so its default is read from the preference.
    config.layout.interfaceCategoryParameter = 4;
    config.presets = &presets;
    ProbeEffect effect{config};
    auto host = effect.Create();
    const auto category = host->FindParameter("Interface Category");
    ASSERT_TRUE(category.has_value());
    EXPECT_EQ(category->info.defaultValue, c.expected) << c.stored;
    EXPECT_EQ(ProbeEffect::Module(*host).GetParameterValue(4), c.expected);
    // Presets are completed with this instance's defaults.
    EXPECT_EQ(presets[0].values, (std::vector<float>{0, 1, 1, 0, c.expected}));
    // The table is shared by every pass, yet each pass expects its last entry to match that pass's
    // default.
    EXPECT_EQ(presets[1].values, (std::vector<float>{9, 0, 1, 0, c.expected}));
  }
}

// The first number counts instances of one module name, and the second counts instances across the
// whole registry.
TEST_F(ModuleBaseTest, RegistryNumbersInstancesAndReusesTheSmallestFree) {
  ProbeConfig lfo;
  lfo.name = "Mirelock LFO";
  ProbeEffect lfoEffect{lfo};
  auto a = lfoEffect.Create();
  auto b = lfoEffect.Create();
  ProbeConfig sync;
  sync.name = "Mirelock Sync";
  ProbeEffect syncEffect{sync};
  auto c = syncEffect.Create();
  auto numbers = [](host::HostInstance& h) {
    uint32_t module = 0, instance = 0;
    InstanceRegistry::GetInstanceNumbers(&ProbeEffect::Module(h), &module, &instance);
    return std::pair(module, instance);
  };
  // a and b share the LFO name and get module numbers 1 and 2. c is the first Sync instance, so
  // its module number is 1, but it takes overall number 3.
  EXPECT_EQ(numbers(*a), std::pair(1u, 1u));
  EXPECT_EQ(numbers(*b), std::pair(2u, 2u));
  EXPECT_EQ(numbers(*c), std::pair(1u, 3u));

  ProbeModule* gone = &ProbeEffect::Module(*a);
  a.reset();
  // Looking up a destroyed module finds nothing, and the returned lock does not own the mutex.
  // try_lock followed by unlock proves the mutex was not left held.
  EXPECT_FALSE(InstanceRegistry::LockAndFind(gone).owns_lock());
  EXPECT_TRUE(InstanceRegistry::Mutex().try_lock());  // left free
  InstanceRegistry::Mutex().unlock();
  auto d = lfoEffect.Create();
  // Once a is gone, d takes the smallest free number in both counts.
  EXPECT_EQ(numbers(*d), std::pair(1u, 1u));

  // Restoring numbers held by others renumbers the others.
  InstanceRegistry::SetInstanceNumbers(&ProbeEffect::Module(*d), 2, 3);
  // b held module number 2 and takes d's old 1. c held overall number 3 and takes d's old 1.
  EXPECT_EQ(numbers(*d), std::pair(2u, 3u));
  EXPECT_EQ(numbers(*b), std::pair(1u, 2u));
  EXPECT_EQ(numbers(*c), std::pair(1u, 1u));
}

TEST_F(ModuleBaseTest, RegistryReachesOnlyInitialisedInstancesAndSetsByPort) {
  ProbeEffect effect{ProbeConfig{}};
  {
    // Only a host's initialisation registers a module, so a module that is merely constructed is
    // unknown to the registry.
    ProbeModule bare{ProbeConfig{}};  // constructed, never initialised by a host
    EXPECT_FALSE(InstanceRegistry::IsRegistered(&bare));
  }
  auto a = effect.Create();
  auto b = effect.Create();
  EXPECT_TRUE(InstanceRegistry::IsRegistered(&ProbeEffect::Module(*a)));
  // Both have offset 0, so both match id 0.
  InstanceRegistry::SetParameterByPort(0, 3, 4.0f);
  EXPECT_EQ(ProbeEffect::Module(*a).GetParameterValue(3), 4.0f);
  EXPECT_EQ(ProbeEffect::Module(*b).GetParameterValue(3), 4.0f);
  InstanceRegistry::SetParameterByPort(0, 99, 4.0f);  // outside the table: ignored
  ProbeEffect::Module(*b).OSC().ListenOnAnyFreePort(true);
  b->SetParameter("OSC Port Offset", 9);
  b->SetParameter("Level", -1);
  EXPECT_EQ(InstanceRegistry::GetParameterByPort(9, 3), -1.0f);
  // An id that no instance has reads back as 0.
  EXPECT_EQ(InstanceRegistry::GetParameterByPort(42, 3), 0.0f);
  // The indicator goes into b's display block at kDisplayIndicatorOffset plus the index. a, on
  // port id 0, still reads 0.
  InstanceRegistry::SetIndicator(9, 2, true);
  EXPECT_EQ(InstanceRegistry::GetIndicator(9, 2), 1);
  EXPECT_EQ(InstanceRegistry::GetIndicator(0, 2), 0);
  EXPECT_EQ(ProbeEffect::Module(*b).GetDisplayBlock()->LoadU8(kDisplayIndicatorOffset + 2), 1);

  ProbeModule* bModule = &ProbeEffect::Module(*b);
  // Uninitialize removes the module from the registry, even though the object still exists.
  b->Instance().Uninitialize();
  EXPECT_FALSE(InstanceRegistry::IsRegistered(bModule));
}

}  // namespace
