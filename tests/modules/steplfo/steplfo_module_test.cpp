// The Step LFO in the in-process host: its generated table, option names and value texts, the
// step and weight copies behind their properties, the register-edit property, randomised steps
// written into the host parameters, and the saved state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/audio_thread_output.h"
#include "framework/cf_types.h"
#include "framework/instance_registry.h"
#include "modules/steplfo/steplfo_module.h"
#include "support/module_host.h"
#include "support/registry_lock_holder.h"

namespace {

using namespace QvrlMirelockStepLFO;

class StepLfoModuleTest : public testsupport::ModuleHostTest {
 protected:
  StepLfoModuleTest() : ModuleHostTest("steplfo", 48000, 512) {}

  // The dynamic_cast to a reference throws std::bad_cast if the hosted module is not a
  // QvrlMirelock, so a wrongly built fixture fails loudly instead of handing back a null object.
  QvrlMirelock& StepLfo() { return dynamic_cast<QvrlMirelock&>(Module()); }

  // Renders `frames` frames with silent inputs; returns output 1 (or 2).
  std::vector<float> Render(int64_t frames, int channel = 0) {
    // The host gets an empty input list and 512-frame blocks and returns one vector per output
    // channel; only the vector at `channel` is kept.
    return host_->Render({}, frames, 512)[static_cast<size_t>(channel)];
  }

  // The property writes the address of the module's own array into `p`, not a copy of the values,
  // so reads through the returned pointer later see every later change to that array.
  const float* Pointer(uint32_t id) {
    const float* p = nullptr;
    EXPECT_EQ(Module().GetProperty(id, 0, 0, &p, sizeof p), 0);
    return p;
  }

  // The two sides' registers sit 8 bytes apart in the display block, so side 0 reads at
  // kDisplayRegister and side 1 at kDisplayRegister + 8.
  uint64_t DisplayedRegister(int side) {
    return Module().GetDisplayBlock()->LoadU64(kDisplayRegister + 8 * side);
  }

  // An empty list from LoadState means the state loaded without errors; the fresh instance then
  // renders one second of 48000 frames in 512-frame blocks with silent inputs.
  std::vector<std::vector<float>> NewRestoredRender(const std::vector<std::byte>& state) {
    std::unique_ptr<host::HostInstance> instance = NewHost();
    EXPECT_TRUE(instance->LoadState(state).empty());
    return instance->Render({}, 48000, 512);
  }

  // A failed call leaves `names` empty, so table rows without options compare equal to {}; CFRef
  // owns the returned array and releases it.
  std::vector<std::string> Names(uint32_t parameter) {
    CFRef<CFArray> array;
    std::vector<std::string> names;
    if (Module().GetParameterValueStrings(0, parameter, array.OutPointer()) != 0) return names;
    for (size_t i = 0; i < array->Count(); ++i) names.push_back(array->StringAt(i)->Text());
    return names;
  }
};

// The rows sample each generated block: 21 per-side settings for L (1 to 21) and R (22 to 42),
// then 96 steps for L (43 to 138) and R (139 to 234), and later blocks follow the same L-then-R
// pattern, for example Trigger Note Max L at 239 and R at 244.
TEST_F(StepLfoModuleTest, TableIsGeneratedInBlocksPerSide) {
  ASSERT_EQ(Module().ParameterCount(), 321u);
  EXPECT_EQ(host_->Parameters().size(), 322u);  // with "Master Bypass"
  struct Row {
    uint32_t index;
    const char* name;
    uint32_t unit;
    float min, max, def;
    std::vector<std::string> options;
  };
  const std::vector<std::string> inputs = {"Off", "1", "2", "3", "4", "5", "6"};
  const Row rows[] = {
      {0, "OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}},
      {1, "Speed Mode L", kParameterUnitIndexed, 0, 1, 1, {"Cycle", "Step"}},
      {4,
       "Sync L",
       kParameterUnitIndexed,
       0,
       5,
       2,
       {"Free", "Tempo", "Transport", "Quadrature", "Trig Free", "Trig Tempo"}},
      {5,
       "Beat Divisor L",
       kParameterUnitIndexed,
       0,
       5,
       4,
       {"1/1", "1/2", "1/4", "1/8", "1/16", "1/32"}},
      {6, "Beats L", kParameterUnitBeats, 0, 128, 1, {}},
      {19, "Smoothing L", kParameterUnitMilliseconds, -500, 500, 0, {}},
      {21, "Swing Type L", kParameterUnitIndexed, 0, 1, 0, {"16", "8"}},
      {22, "Speed Mode R", kParameterUnitIndexed, 0, 1, 1, {"Cycle", "Step"}},
      {23, "Speed R", kParameterUnitHertz, 0.05f, 20, 5, {}},
      {40, "Smoothing R", kParameterUnitMilliseconds, -500, 500, 0, {}},
      {42, "Swing Type R", kParameterUnitIndexed, 0, 1, 0, {"16", "8"}},
      {43, "Step 1 L", kParameterUnitGeneric, -1, 1, 0, {}},
      {138, "Step 96 L", kParameterUnitGeneric, -1, 1, 0, {}},
      {139, "Step 1 R", kParameterUnitGeneric, -1, 1, 0, {}},
      {234, "Step 96 R", kParameterUnitGeneric, -1, 1, 0, {}},
      {235,
       "Reset By Note L",
       kParameterUnitIndexed,
       0,
       4,
       0,
       {"Off", "On", "Delayed", "Instant", "Closest"}},
      {239, "Trigger Note Max L", kParameterUnitMIDINoteNumber, 0, 127, 127, {}},
      {244, "Trigger Note Max R", kParameterUnitMIDINoteNumber, 0, 127, 127, {}},
      {245, "Signal Input L", kParameterUnitIndexed, 0, 6, 1, inputs},
      {248, "Signal Input R", kParameterUnitIndexed, 0, 6, 2, inputs},
      {250, "Reset Input R", kParameterUnitIndexed, 0, 6, 0, inputs},
      {252, "Gate Length R", kParameterUnitPercent, 0, 100, 100, {}},
      {253, "Random Enable L", kParameterUnitBoolean, 0, 1, 0, {}},
      {260, "Random Mode R", kParameterUnitIndexed, 0, 1, 0, {"Rotate Right", "Rotate Left"}},
      {262, "Register Length R", kParameterUnitIndexed, 1, 48, 8, {}},
      {264, "Randomness R", kParameterUnitGeneric, -1, 1, 0, {}},
      {265, "DAC Bit 1 L", kParameterUnitGeneric, -1, 1, 0, {}},
      {312, "DAC Bit 24 R", kParameterUnitGeneric, -1, 1, 0, {}},
      {313, "DAC Enable L", kParameterUnitBoolean, 0, 1, 0, {}},
      {318, "DAC Scale Mode R", kParameterUnitIndexed, 0, 2, 0, {"Manual", "Automatic", "Dynamic"}},
      {319, "DAC Scale R", kParameterUnitGeneric, 1, 24, 8, {}},
      {320, "DAC Range Mode R", kParameterUnitIndexed, 0, 1, 1, {"Unipolar", "Bipolar"}},
  };
  const ParameterDescription* table = Module().ParameterTable();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ParameterDescription& d = table[r.index];
    EXPECT_STREQ(d.name, r.name);
    EXPECT_EQ(d.unit, r.unit);
    EXPECT_EQ(d.min, r.min);
    EXPECT_EQ(d.max, r.max);
    EXPECT_EQ(d.default_value, r.def);
    EXPECT_EQ(Names(r.index), r.options);
    // Host indexes are the module index plus one: there are 322 host entries, and the last is the
    // module's last parameter, so the extra "Master Bypass" entry takes index 0.
    EXPECT_EQ(host_->FindParameter(r.name)->index, static_cast<int32_t>(r.index + 1));
  }
  // Names are unique (the host keys parameters by them).
  EXPECT_EQ(host_->Parameters().back().id, "DAC Range Mode R");
  // Only parameters 0, 19 and 40 (OSC Port Offset and the two Smoothings, whose texts the next
  // test reads) are handed to the value-text check.
  testsupport::ExpectValueTextFlags(Module(), 321, {0, 19, 40});
}

TEST_F(StepLfoModuleTest, OptionArraysAreFreshAndTextsFollowTheirRules) {
  CFArray* a = nullptr;
  CFArray* b = nullptr;
  ASSERT_EQ(Module().GetParameterValueStrings(0, 260, &a), 0);
  ASSERT_EQ(Module().GetParameterValueStrings(0, 260, &b), 0);
  // Each call builds a new array, so both pointers differ and each must get its own CFRelease.
  EXPECT_NE(a, b);  // each caller owns its array
  EXPECT_EQ(a->StringAt(1)->Text(), "Rotate Left");
  EXPECT_EQ(b->StringAt(1)->Text(), "Rotate Left");
  CFRelease(a);
  CFRelease(b);
  CFArray* none = nullptr;
  // Step 1 L (43) has no options and element 1 is not valid, so both calls fail, and `none` stays
  // null because nothing is written on failure.
  EXPECT_EQ(Module().GetParameterValueStrings(0, 43, &none), kErrorInvalidParameter);
  EXPECT_EQ(Module().GetParameterValueStrings(1, 260, &none), kErrorInvalidParameter);
  EXPECT_EQ(none, nullptr);

  // Both 0.5 and -0.5 ms read "Off", while 0.6 ms does not.
  EXPECT_EQ(Text("Smoothing L", 0.5), "Off");
  EXPECT_EQ(Text("Smoothing R", -0.5), "Off");
  EXPECT_NE(Text("Smoothing L", 0.6), "Off");
  EXPECT_EQ(Text("OSC Port Offset", 0), "Off");
  // Index 4 of the Sync option list is "Trig Free", the same text shown in the table row for Sync
  // L.
  EXPECT_EQ(Text("Sync R", 4), "Trig Free");
}

TEST_F(StepLfoModuleTest, CopiesFollowTheHostParametersBehindTheirProperties) {
  const float* left = Pointer(kPropertyStepValuesLeft);
  const float* right = Pointer(kPropertyStepValuesRight);
  const float* bitsLeft = Pointer(kPropertyDACBitsLeft);
  const float* bitsRight = Pointer(kPropertyDACBitsRight);
  ASSERT_NE(left, nullptr);
  // No block is rendered between these writes and the checks: the host writes reach the copies at
  // once, and Step 96 L lands in left[95] and DAC Bit 24 R in bitsRight[23].
  host_->SetParameter("Step 1 R", 0.5);
  host_->SetParameter("Step 96 L", -0.25);
  host_->SetParameter("DAC Bit 24 R", 0.75);
  host_->SetParameter("DAC Bit 1 L", -1);
  EXPECT_EQ(right[0], 0.5f);
  EXPECT_EQ(left[0], 0.0f);
  EXPECT_EQ(left[95], -0.25f);
  EXPECT_EQ(bitsRight[23], 0.75f);
  EXPECT_EQ(bitsLeft[0], -1.0f);

  uint32_t size = 0;
  // The 9 is neither 0 nor 1, so a call that left `writable` untouched would fail both the 0 and
  // the 1 checks below.
  uint8_t writable = 9;
  for (uint32_t id : {kPropertyStepValuesLeft, kPropertyStepValuesRight, kPropertyDACBitsLeft,
                      kPropertyDACBitsRight}) {
    EXPECT_EQ(Module().GetPropertyInfo(id, 0, 0, &size, &writable), 0);
    // The four array properties report 8 bytes, the pointer they carry, and are read-only; the
    // register edit below reports 12 bytes, the size of one RegisterEdit.
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(writable, 0);
  }
  EXPECT_EQ(Module().GetPropertyInfo(kPropertyRegisterEdit, 0, 0, &size, &writable), 0);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(writable, 1);
  // Base ids still answer.
  EXPECT_EQ(Module().GetPropertyInfo(kPropertyParameterCount, 0, 0, &size, &writable), 0);

  // R plays step 1 R at once ("Free", Signal Input R off).
  host_->SetParameter("Sync R", 0);
  host_->SetParameter("Signal Input R", 0);
  // With the signal input off and Sync R at "Free", sample 5 of output 2 already carries Step 1
  // R's 0.5.
  EXPECT_EQ(Render(10, 1)[5], 0.5f);

  // A reset keeps what the parameters hold.
  Module().Reset();
  EXPECT_EQ(right[0], 0.5f);
  EXPECT_EQ(bitsRight[23], 0.75f);
}

// The edit's three fields are side, bit and operation: side must be 0 or 1 and bit 0 to 47, and
// operations 4 and -3 are refused, so each entry here breaks exactly one of these rules.
TEST_F(StepLfoModuleTest, BadRegisterEditsAreRefusedAndChangeNothing) {
  Render(512);
  const RegisterEdit bad[] = {{-1, 0, 2},   {2, 0, 2}, {0, -1, 2}, {0, 48, 2},
                              {0, 1000, 2}, {0, 0, 4}, {1, 0, -3}};
  for (const RegisterEdit& e : bad) {
    EXPECT_EQ(Module().SetProperty(kPropertyRegisterEdit, 0, 0, &e, sizeof e),
              kErrorInvalidParameter);
  }
  const RegisterEdit good{1, 5, kRegisterEditSet};
  // A size of 11 bytes and a null buffer both count as bad parameters, while element 1 gives the
  // separate kErrorInvalidProperty.
  EXPECT_EQ(Module().SetProperty(kPropertyRegisterEdit, 0, 0, &good, 11), kErrorInvalidParameter);
  EXPECT_EQ(Module().SetProperty(kPropertyRegisterEdit, 0, 0, nullptr, 12), kErrorInvalidParameter);
  EXPECT_EQ(Module().SetProperty(kPropertyRegisterEdit, 1, 0, &good, 12), kErrorInvalidProperty);
  // A block is rendered so that any edit that had slipped through would show; both registers still
  // read zero.
  Render(512);
  EXPECT_EQ(DisplayedRegister(0), 0u);
  EXPECT_EQ(DisplayedRegister(1), 0u);

  EXPECT_EQ(Module().SetProperty(kPropertyRegisterEdit, 0, 0, &good, sizeof good), 0);
  const RegisterEdit toggle{0, 47, kRegisterEditToggle};
  EXPECT_EQ(Module().SetProperty(kPropertyRegisterEdit, 0, 0, &toggle, sizeof toggle), 0);
  // The accepted edits show in the display registers only after a block: {1, 5, Set} gives bit 5
  // on side 1, and toggling bit 47 of an empty side 0 gives 1 << 47.
  Render(512);
  EXPECT_EQ(DisplayedRegister(1), uint64_t{1} << 5);
  EXPECT_EQ(DisplayedRegister(0), uint64_t{1} << 47);
}

TEST_F(StepLfoModuleTest, RandomisedStepsBecomeHostParametersWhenSwitchedOff) {
  host_->SetParameter("Sync L", 0);  // Free, 5 steps a second
  host_->SetParameter("Random Enable L", 1);
  host_->SetParameter("Randomness L", -0.2);
  Render(48000);
  const float* left = Pointer(kPropertyStepValuesLeft);
  int changed = 0;
  // Only the first 16 step copies are checked for randomised values.
  for (int k = 0; k < 16; ++k) changed += left[k] != 0.0f ? 1 : 0;
  EXPECT_GT(changed, 0);
  // Until switched off the parameters keep their values.
  EXPECT_EQ(Module().GetParameterValue(43), 0.0f);
  // The snapshot is taken while randomising, before switching off, so it shows what the next block
  // must commit.
  const std::vector<float> copies(left, left + 96);

  host_->SetParameter("Random Enable L", 0);
  Render(512);
  for (int k = 0; k < 96; ++k) {
    // StepParameter(0, k) maps side 0, step k to its parameter index; for k = 0 that is 43, Step 1
    // L.
    EXPECT_FLOAT_EQ(Module().GetParameterValue(static_cast<int32_t>(StepParameter(0, k))),
                    copies[static_cast<size_t>(k)])
        << k;
  }

  // The state round trip keeps them: every parameter and both copies come back identical, and
  // two restored instances play identically from the same start.
  const std::vector<std::byte> state = host_->SaveState();
  std::unique_ptr<host::HostInstance> restored = NewHost();
  EXPECT_TRUE(restored->LoadState(state).empty());
  auto& restoredModule = dynamic_cast<QvrlMirelock&>(restored->Instance());
  // All 321 module parameters must match exactly, including the 96 committed steps.
  for (int32_t i = 0; i < 321; ++i) {
    ASSERT_EQ(restoredModule.GetParameterValue(i), Module().GetParameterValue(i)) << i;
  }
  for (int side = 0; side < kStepLfoSideCount; ++side) {
    for (int k = 0; k < kStepLfoStepCount; ++k) {
      ASSERT_EQ(restoredModule.Core().Step(side, k), StepLfo().Core().Step(side, k)) << k;
    }
  }
  // Two separate instances restored from the same bytes, one here and one in NewRestoredRender,
  // must produce identical first seconds on every channel.
  std::unique_ptr<host::HostInstance> again = NewHost();
  EXPECT_TRUE(again->LoadState(state).empty());
  EXPECT_EQ(again->Render({}, 48000, 512), NewRestoredRender(state));
  // A new instance from the same start plays the steps it restored (the transport's position
  // differs, so the values played are compared, not their order).
  std::vector<float> replayed = restored->Render({}, 48000 * 4, 512)[0];
  std::sort(replayed.begin(), replayed.end());
  replayed.erase(std::unique(replayed.begin(), replayed.end()), replayed.end());
  std::vector<float> committed(copies.begin(), copies.begin() + 16);
  std::sort(committed.begin(), committed.end());
  committed.erase(std::unique(committed.begin(), committed.end()), committed.end());
  EXPECT_EQ(replayed, committed);
}

TEST_F(StepLfoModuleTest, TransportStopWritesTheStepsOfBothSides) {
  // The current transport is copied so that only `playing` changes when it is set back.
  host::TransportState transport = host_->Transport();
  host_->SetParameter("Random Enable R", 1);
  host_->SetParameter("Randomness R", -0.5);
  Render(48000);
  const float* right = Pointer(kPropertyStepValuesRight);
  const std::vector<float> copies(right, right + 96);
  // While R randomises, Step 1 R's parameter (StepParameter(1, 0)) still holds its default 0.
  EXPECT_EQ(Module().GetParameterValue(static_cast<int32_t>(StepParameter(1, 0))), 0.0f);
  transport.playing = false;
  host_->SetTransport(transport);
  Render(512);
  for (int k = 0; k < 96; ++k) {
    EXPECT_FLOAT_EQ(Module().GetParameterValue(static_cast<int32_t>(StepParameter(1, k))),
                    copies[static_cast<size_t>(k)]);
  }
  // Stopped, "Transport" passes the signal input alone.
  std::vector<std::vector<float>> in(6, std::vector<float>(100, 0.25f));
  const auto out = host_->Render(in, 100, 100);
  EXPECT_EQ(out[0][50], 0.25f);
  EXPECT_EQ(out[1][50], 0.25f);
}

TEST_F(StepLfoModuleTest, WritingStepsFromTheAudioThreadNeverWaitsForTheRegistry) {
  host_->SetParameter("Sync L", 0);
  host_->SetParameter("Random Enable L", 1);
  host_->SetParameter("Randomness L", -0.5);
  Render(48000);
  // Switching off only marks the steps for writing; the write happens in the block rendered while
  // the lock is held.
  host_->SetParameter("Random Enable L", 0);
  const float* left = Pointer(kPropertyStepValuesLeft);
  const std::vector<float> copies(left, left + 96);

  // Another thread holds the registry lock while the next block writes the steps.
  std::string err;
  {
    // The holder keeps the registry lock until the end of this scope, so the whole block renders
    // against a busy registry.
    const testsupport::RegistryLockHolder holder;
    testing::internal::CaptureStderr();
    Render(512);
    QV::FlushAudioThreadOutput();  // the line goes out through the audio thread's ring
    err = testing::internal::GetCapturedStderr();
  }

  // The "registry busy" line is printed, yet every step parameter still receives its copy, so the
  // block's write went ahead without waiting for the lock.
  EXPECT_NE(err.find("registry busy"), std::string::npos) << err;
  for (int k = 0; k < 96; ++k) {
    EXPECT_FLOAT_EQ(Module().GetParameterValue(static_cast<int32_t>(StepParameter(0, k))),
                    copies[static_cast<size_t>(k)]);
  }
}

TEST_F(StepLfoModuleTest, AFullEditQueueDropsTheEditWithALine) {
  const RegisterEdit toggle{0, 0, kRegisterEditToggle};
  // 63 edits fill the queue; the 64th, a set of bit 9, is refused by the queue, while SetProperty
  // still returns 0 and only the overflow line on stderr tells of it.
  for (int k = 0; k < 63; ++k) {
    ASSERT_EQ(Module().SetProperty(kPropertyRegisterEdit, 0, 0, &toggle, sizeof toggle), 0);
  }
  testing::internal::CaptureStderr();
  const RegisterEdit set{0, 9, kRegisterEditSet};
  EXPECT_EQ(Module().SetProperty(kPropertyRegisterEdit, 0, 0, &set, sizeof set), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "MessageQueue::WriteSysEx() overflow\n");
  // Rendering drains the queue: 63 toggles of bit 0 leave bit 0 set, and no bit 9 appears.
  Render(64);
  // 63 toggles of bit 0 leave it set; the dropped edit never arrived.
  EXPECT_EQ(DisplayedRegister(0), 1u);
}

}  // namespace
