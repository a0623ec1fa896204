// The CV To MIDI module as the host sees it: its table, its device property and saved state,
// notes through the MIDI sender onto a loopback device, and controllers into MIDI learn.
#include "modules/cvtomidi/cvtomidi_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/instance_registry.h"
#include "platform/midiout/loopback.h"
#include "platform/threads/stderr_capture.h"
#include "support/module_host.h"

namespace {

using namespace QvrlMirelockCVToMIDI;
using namespace std::chrono_literals;
using Message = platform::LoopbackMidiPort::Message;
using testsupport::ParameterRow;

// Fixture for one CV To MIDI instance under the test host, with helpers that write and read the
// MIDI destination property as null-terminated text.
class CVToMIDIHost : public testsupport::ModuleHostTest {
 protected:
  CVToMIDIHost() : ModuleHostTest("cvtomidi") {}

  // The size passed counts the terminating null, so a name of n characters is sent as n + 1 bytes;
  // the module's return code is handed back unchanged.
  int32_t SetDevice(const std::string& name) {
    return Module().SetProperty(kPropertyMIDIDestination, 0, 0, name.c_str(),
                                static_cast<uint32_t>(name.size() + 1));
  }
  // Asks the property's size first, then reads that many bytes and returns the text up to its
  // first null; it also checks that the property reports itself writable.
  std::string Device() {
    uint32_t size = 0;
    uint8_t writable = 0;
    EXPECT_EQ(Module().GetPropertyInfo(kPropertyMIDIDestination, 0, 0, &size, &writable), 0);
    EXPECT_EQ(writable, 1);
    std::vector<char> text(size);
    EXPECT_EQ(Module().GetProperty(kPropertyMIDIDestination, 0, 0, text.data(), size), 0);
    return text.data();
  }
  // Left input `x`, right input `gate`, for `frames` frames.
  void Render(float x, float gate, int64_t frames) {
    host_->Render({std::vector<float>(static_cast<size_t>(frames), x),
                   std::vector<float>(static_cast<size_t>(frames), gate)},
                  frames, 64);
  }
};

// The table is OSC Port Offset, then the same 14 rows for L and then for R, then both Max Rate
// rows and Send To Learner: 1 + 28 + 3 rows in all.
TEST_F(CVToMIDIHost, ParametersAreTheModulesTable) {
  const std::vector<std::string> noteOn = {"Continuous", "Gate Only", "Gated"};
  const std::vector<std::string> noteOff = {"None", "Normal", "Legato"};
  const std::vector<std::string> gateClose = {"None", "Note Off"};
  std::vector<ParameterRow> expected = {{"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}}};
  // Each row's name ends in a space, so appending the side gives names such as "Enable Note L".
  for (const char* side : {"L", "R"}) {
    const ParameterRow rows[] = {
        {"Enable ", kParameterUnitBoolean, 0, 1, 1, {}},
        {"Channel ", kParameterUnitIndexed, 1, 16, 1, {}},
        {"Enable CC ", kParameterUnitBoolean, 0, 1, 0, {}},
        {"Send CC ", kParameterUnitIndexed, 0, 127, 1, {}},
        {"CC Min ", kParameterUnitGeneric, -1, 1, -1, {}},
        {"CC Max ", kParameterUnitGeneric, -1, 1, 1, {}},
        {"Enable Note ", kParameterUnitBoolean, 0, 1, 0, {}},
        {"Note On Mode ", kParameterUnitIndexed, 0, 2, 0, noteOn},
        {"Note Off Mode ", kParameterUnitIndexed, 0, 2, 1, noteOff},
        {"Gate Close Msg ", kParameterUnitIndexed, 0, 1, 1, gateClose},
        {"Pitch Centre ", kParameterUnitGeneric, 0, 128, 48, {}},
        {"Pitch Slope ", kParameterUnitGeneric, -128, 128, 48, {}},
        {"Gate Threshold ", kParameterUnitGeneric, -1, 1, 0.01f, {}},
        {"Max Note Length ", kParameterUnitMilliseconds, 0, 1000, 0, {}},
    };
    // Taken by value because the array is const; only the copy gets the side appended.
    for (ParameterRow r : rows) {
      r.name += side;
      expected.push_back(r);
    }
  }
  expected.push_back({"Max Rate L", kParameterUnitHertz, 10, 1000, 1000, {}});
  expected.push_back({"Max Rate R", kParameterUnitHertz, 10, 1000, 1000, {}});
  expected.push_back({"Send To Learner", kParameterUnitBoolean, 0, 1, 0, {}});
  // Checks the count first, so a row added to or missing from the module fails here rather than
  // somewhere in the row-by-row comparison.
  ASSERT_EQ(expected.size(), kCVToMIDIParameterCount);
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectParameterTable(
      Module(), kCVToMIDIParameterTable, host_->Parameters(), expected, {0, 14, 28}));
  EXPECT_EQ(Text("Max Note Length R", 0), "Off");
  EXPECT_EQ(Text("Note Off Mode L", 2), "Legato");
  EXPECT_STREQ(Module().GetModuleName(), "Mirelock CV To MIDI");
  EXPECT_STREQ(Module().GetGUIScriptName(), "gui_cvtomidi.lua");
}

// The property is empty until set, notes go to the named loopback port, and the left input reaches
// the left output unchanged.
TEST_F(CVToMIDIHost, NotesReachTheChosenDeviceAndThePassThroughIsExact) {
  platform::LoopbackMidiPort port("CV Keys");
  EXPECT_EQ(Device(), "");
  ASSERT_EQ(SetDevice("CV Keys"), 0);
  EXPECT_EQ(Device(), "CV Keys");
  host_->SetParameter("Enable Note L", 1);
  host_->SetParameter("Channel L", 2);
  // The right input is passed as an empty vector.
  const auto out = host_->Render({std::vector<float>(200, 0.5f), {}}, 200, 64);
  EXPECT_EQ(out[0], std::vector<float>(200, 0.5f));
  // Notes are delivered from the sender's own thread, so the test waits for them rather than
  // checking at once.
  ASSERT_TRUE(port.WaitForCount(1, 30s));
  // Status 0x91 is a MIDI note-on on channel 2, as set by "Channel L". Note 72 is the default
  // Pitch Centre 48 plus the level 0.5 times the default Pitch Slope 48.
  EXPECT_EQ(port.Received().front(), (Message{0x91, 72, 64}));
}

TEST_F(CVToMIDIHost, DeviceNamesAreBoundedAndAMissingDeviceIsSaidAndKept) {
  {
    // Looked for on the sender's thread, which says it.
    platform::testing::StdoutCapture capture;
    // A name with no device behind it is still accepted with code 0; the notice comes later from
    // the sender's thread, so it is read with a timeout.
    EXPECT_EQ(SetDevice("Nowhere"), 0);
    EXPECT_EQ(capture.ReadLine(30s),
              "Mirelock CV To MIDI: no MIDI output device named \"Nowhere\"");
    // Nothing else is printed after the notice.
    EXPECT_EQ(capture.Finish(), "");
  }
  EXPECT_EQ(Device(), "Nowhere");
  EXPECT_FALSE(static_cast<QvrlMirelock&>(Module()).Sender().DeviceOpen());

  ::testing::internal::CaptureStdout();
  // 256 characters plus the terminator make 257 bytes, and that is rejected. The check that
  // follows shows the earlier name is kept.
  EXPECT_EQ(SetDevice(std::string(256, 'x')), modules::kErrorInvalidPropertyValue);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Device(), "Nowhere");
  // Unterminated data is read up to its size only.
  const char raw[4] = {'a', 'b', 'c', 'd'};
  ::testing::internal::CaptureStdout();
  // Three bytes with no null in them are stored as three characters.
  Module().SetProperty(kPropertyMIDIDestination, 0, 0, raw, 3);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(Device(), "abc");
}

// The line for a full sender queue names the instance whose messages were dropped.
TEST_F(CVToMIDIHost, TheOverflowLineNamesTheInstance) {
  platform::LoopbackMidiPort port("Busy Keys");
  std::unique_ptr<host::HostInstance> other = NewHost();
  auto& module = dynamic_cast<QvrlMirelock&>(other->Instance());
  // Instance numbers 7 and 3 are the ones shown as "7 (3)" in the expected line.
  InstanceRegistry::SetInstanceNumbers(&module, 7, 3);
  // Opened and filled while the sender is stopped, so that the ring is full before it drains.
  module.Sender().Stop();
  ASSERT_TRUE(module.Sender().OpenDevice("Busy Keys", nullptr));
  platform::testing::StderrCapture capture;
  // 64 messages go to a queue that takes 63, so exactly one is dropped and reported once the
  // sender starts.
  for (int i = 0; i < 64; ++i) module.Sender().Send(0, 0xB0, 7, static_cast<uint8_t>(i));
  module.Sender().Start();
  EXPECT_EQ(capture.ReadLine(30s),
            "Mirelock CV To MIDI 7 (3): MIDISender::MessageQueue::Write() overflow: 1 dropped");
  // The 63 queued messages still arrive after the drop.
  ASSERT_TRUE(port.WaitForCount(63, 30s));
}

TEST_F(CVToMIDIHost, TheDeviceIsSavedAndOpenedAgainOnRestore) {
  platform::LoopbackMidiPort port("Saved Keys");
  ASSERT_EQ(SetDevice("Saved Keys"), 0);
  const std::vector<std::byte> state = host_->SaveState();
  std::unique_ptr<host::HostInstance> other = NewHost();
  ASSERT_TRUE(other->LoadState(state).empty());
  // One open comes from the first instance and one from the restored instance, which shows that
  // restoring opens the device again.
  EXPECT_EQ(port.OpenCount(), 2);
  other->SetParameter("Enable Note R", 1);
  // Only the right input carries a level. It plays on channel 1 (status 0x90), the default Channel
  // R.
  other->Render({{}, std::vector<float>(64, 0.5f)}, 64, 64);
  ASSERT_TRUE(port.WaitForCount(1, 30s));
  EXPECT_EQ(port.Received().front(), (Message{0x90, 72, 64}));
}

TEST_F(CVToMIDIHost, ControllersFeedMIDILearnAsIfFromTheHost) {
  std::unique_ptr<host::HostInstance> target = NewHost();
  auto& targetModule = dynamic_cast<QvrlMirelockBase&>(target->Instance());
  // Learning requires a last-touched parameter on another instance and learn mode turned on before
  // the controller is sent.
  InstanceRegistry::SetLastTouchedParameter(&targetModule, 12);  // "Pitch Slope L", -128..128
  InstanceRegistry::SetLearnActive(true);
  host_->SetParameter("Enable CC L", 1);
  host_->SetParameter("Send CC L", 74);
  host_->SetParameter("Send To Learner", 1);
  // With the default CC Min -1 and CC Max 1, level 1.0 maps to the top controller value.
  Render(1.0f, 0.0f, 64);  // controller value 127
  InstanceRegistry::SetLearnActive(false);
  // Controller value 127 sets the target to the top of its range.
  EXPECT_FLOAT_EQ(targetModule.GetParameterValue(12), 128.0f);
  // Learned: a later controller value drives the parameter without learning.
  Render(-1.0f, 0.0f, 64);  // value 0
  EXPECT_FLOAT_EQ(targetModule.GetParameterValue(12), -128.0f);
  const std::vector<MidiMapping> mappings = InstanceRegistry::Mappings();
  ASSERT_EQ(mappings.size(), 1u);
  EXPECT_EQ(mappings[0].source.number, 74u);
  // The mapping records the instance that sent the controller as its source.
  EXPECT_EQ(mappings[0].source.instance, &Module());
  // The mappings are cleared while holding the registry's mutex, so the learned mapping does not
  // carry over into later tests.
  std::lock_guard lock(InstanceRegistry::Mutex());
  InstanceRegistry::ClearMappings();
}

}  // namespace
