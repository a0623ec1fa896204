// The Learner as the host sees it: its table and properties, parameter changes of other
// instances as OSC messages in the three address styles at a UDP socket of the test's own, the
// mapping actions, saving and restoring mappings, and the target that would loop back.
#include "modules/learner/learner_module.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/osc/osc_test_support.h"
#include "platform/ui/dialog_service.h"
#include "support/module_host.h"

namespace {

using namespace QvrlMirelockLearner;
using testsupport::ParameterRow;

// Decodes one OSC datagram into the address followed by " type text" for each argument, so a float
// 1 at an address compares as "<address> f 1". An empty optional becomes "(nothing)", which makes
// a missed message fail the string comparison readably instead of dereferencing an empty datagram.
std::string MessageText(const std::optional<std::string>& datagram) {
  if (!datagram) return "(nothing)";
  const osctest::Message m = osctest::DecodeMessage(
      osc::ReceivedMessage(osc::ReceivedPacket(datagram->data(), datagram->size())));
  std::string text = m.address;
  for (const osctest::Argument& a : m.arguments) text += std::string(" ") + a.type + " " + a.text;
  return text;
}

// The Learner runs in the fixture's host. SetUp adds an LFO as a second module instance whose
// parameter changes the Learner reports.
class LearnerHost : public testsupport::ModuleHostTest {
 protected:
  LearnerHost() : ModuleHostTest("learner") {}

  void SetUp() override {
    // The base SetUp runs first so that the Learner exists before the LFO and the instance numbers
    // in the expected addresses hold.
    ModuleHostTest::SetUp();
    // Instance 2, an LFO, whose changes are reported.
    lfoFolders_ = std::make_unique<testsupport::ModuleInstance>("lfo");
    lfo_ = &lfoFolders_->Module();
  }
  // The mappings, the learn flag and the dialog service belong to the registry and the UI
  // platform, not to one host, so they are reset here. Without that they would carry into later
  // tests. The LFO goes first so that it is torn down before the base fixture.
  void TearDown() override {
    lfoFolders_.reset();
    platform::ui::SetDialogService(nullptr);
    {
      std::lock_guard lock(InstanceRegistry::Mutex());
      InstanceRegistry::ClearMappings();
    }
    InstanceRegistry::SetLearnActive(false);
    ModuleHostTest::TearDown();
  }

  QvrlMirelock& Learner() { return static_cast<QvrlMirelock&>(Module()); }
  // The length passed includes the terminating NUL, so the module receives a C string.
  int32_t SetTarget(const std::string& target) {
    return Module().SetProperty(kPropertyOSCTarget, 0, 0, target.c_str(),
                                static_cast<uint32_t>(target.size() + 1));
  }
  // Action properties fire on a write of a single byte of 1, which matches the size 1 and the
  // writable flag checked in the first test.
  int32_t Action(uint32_t id) {
    const uint8_t one = 1;
    return Module().SetProperty(id, 0, 0, &one, 1);
  }
  // Blocks on the test's UDP socket for the next datagram and renders it through MessageText.
  std::string Received() { return MessageText(peer_.Receive()); }

  // The test's own receiver; its port becomes the Learner's OSC target.
  osctest::UdpClient peer_;
  std::unique_ptr<testsupport::ModuleInstance> lfoFolders_;
  // Points into lfoFolders_ and is valid only until TearDown resets that instance.
  QvrlMirelockBase* lfo_ = nullptr;
};

TEST_F(LearnerHost, ParametersAndPropertiesAreTheModules) {
  const std::vector<ParameterRow> expected = {
      {"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}},
      {"Send OSC", kParameterUnitIndexed, 0, 3, 0, {"Off", "Long", "Compact", "Short"}},
  };
  ASSERT_NO_FATAL_FAILURE(testsupport::ExpectParameterTable(Module(), kLearnerParameterTable,
                                                            host_->Parameters(), expected, {0}));
  EXPECT_STREQ(Module().GetGUIScriptName(), "gui_learner.lua");
  uint8_t byte = 0;
  // The learner property answers 1, and the registry then knows that a learner instance exists.
  EXPECT_EQ(Module().QueryProperty(kPropertyIsLearner, 0, &byte, 1), 0);
  EXPECT_EQ(byte, 1);
  EXPECT_TRUE(InstanceRegistry::AnyLearnerPresent());

  const uint8_t on = 1;
  // Writing the learn-active property switches the registry-wide flag, which TearDown switches off
  // again.
  EXPECT_EQ(Module().SetProperty(kPropertyLearnActive, 0, 0, &on, 1), 0);
  EXPECT_TRUE(InstanceRegistry::LearnActive());
  EXPECT_EQ(Module().QueryProperty(kPropertyLearnActive, 0, &byte, 1), 0);
  EXPECT_EQ(byte, 1);
  uint32_t size = 0;
  uint8_t writable = 0;
  // The learn switch and every mapping and copy action are one writable byte each.
  for (uint32_t id :
       {kPropertyLearnActive, kPropertyRemoveMapping, kPropertyRemoveAllMappings,
        kPropertyCopyLongOSCPath, kPropertyCopyCompactOSCPath, kPropertyCopyShortOSCPath}) {
    EXPECT_EQ(Module().GetPropertyInfo(id, 0, 0, &size, &writable), 0) << id;
    EXPECT_EQ(size, 1u) << id;
    EXPECT_EQ(writable, 1) << id;
  }
}

TEST_F(LearnerHost, ParameterChangesGoOutInTheChosenStyle) {
  ASSERT_EQ(SetTarget("127.0.0.1:" + std::to_string(peer_.Port())), 0);
  const struct {
    const char* style;
    const char* address;
  } cases[] = {
      {"Short", "/qvrl/2/3"},
      {"Compact", "/qvrl/MRLFO/1/3"},
      {"Long", "/qvrl/MRLFO/1/SyncL"},
  };
  for (const auto& c : cases) {
    // Maps a style name to its "Send OSC" index: Off 0, Long 1, Compact 2, Short 3, as in the
    // value strings checked above.
    host_->SetParameter("Send OSC", c.style == std::string("Short")     ? 3
                                    : c.style == std::string("Compact") ? 2
                                                                        : 1);
    // The Learner's own change is reported too.
    EXPECT_EQ(Received().rfind("/qvrl/", 0), 0u) << c.style;
    // Sync L is parameter 3 of the LFO. The Short address holds no module identifier, while
    // Compact and Long carry "MRLFO". Long replaces the index with the parameter's name, with its
    // space dropped.
    lfoFolders_->Host().SetParameter("Sync L", 1);
    EXPECT_EQ(Received(), std::string(c.address) + " f 1") << c.style;
  }
  // An index beyond the names: the Long address ends with the module number.
  {
    // The registry mutex is held around the direct call, as it is for the registry's own
    // notifications.
    std::lock_guard lock(InstanceRegistry::Mutex());
    Learner().ParameterChanged(lfo_, 999, 1.5f);
  }
  EXPECT_EQ(Received(), "/qvrl/MRLFO/1 f 1.5");
  // With Send OSC set to Off, a later LFO change produces nothing within 100 ms.
  host_->SetParameter("Send OSC", 0);
  lfoFolders_->Host().SetParameter("Sync L", 0);
  EXPECT_FALSE(peer_.Receive(std::chrono::milliseconds(100)));
}

TEST_F(LearnerHost, CopyingAddressesBuildsTheTouchedParametersThreeForms) {
  // Each copy action builds its address from the last touched parameter, here the LFO's Sync L. It
  // gives the same three forms as the sent messages.
  InstanceRegistry::SetLastTouchedParameter(lfo_, 3);
  const std::pair<uint32_t, const char*> cases[] = {
      {kPropertyCopyLongOSCPath, "/qvrl/MRLFO/1/SyncL"},
      {kPropertyCopyCompactOSCPath, "/qvrl/MRLFO/1/3"},
      {kPropertyCopyShortOSCPath, "/qvrl/2/3"},
  };
  for (const auto& [id, address] : cases) {
    EXPECT_EQ(Action(id), 0);
    EXPECT_STREQ(Learner().LastCopiedAddress().data(), address);
  }
}

TEST_F(LearnerHost, RemovingMappingsAsksFirstAndKeepsEverythingOnNo) {
  // A second host acts as the MIDI source of two mappings onto LFO parameters 1 and 2.
  std::unique_ptr<host::HostInstance> source = NewHost();
  auto& sourceModule = dynamic_cast<QvrlMirelockBase&>(source->Instance());
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::AddMapping({&sourceModule, 0, kMidiMappingCC, 7}, {lfo_, 1}, 0, 1, 0);
    InstanceRegistry::AddMapping({&sourceModule, 0, kMidiMappingCC, 8}, {lfo_, 2}, 0, 1, 0);
  }
  // Removing a mapping acts on the last touched parameter, so only the mapping onto parameter 1
  // goes.
  InstanceRegistry::SetLastTouchedParameter(lfo_, 1);
  EXPECT_EQ(Action(kPropertyRemoveMapping), 0);
  ASSERT_EQ(InstanceRegistry::Mappings().size(), 1u);
  EXPECT_EQ(InstanceRegistry::Mappings()[0].target.parameter, 2);

  // The reference stays valid after ownership moves, because moving the unique_ptr does not move
  // the service object. The answers are queued No, then Yes: the first Remove All keeps the
  // mapping and the second clears it. The same question is asked both times.
  auto scripted = std::make_unique<platform::ui::ScriptedDialogService>();
  platform::ui::ScriptedDialogService& dialogs = *scripted;
  platform::ui::SetDialogService(std::move(scripted));
  dialogs.QueueYesNo(false);
  dialogs.QueueYesNo(true);
  EXPECT_EQ(Action(kPropertyRemoveAllMappings), 0);
  EXPECT_EQ(InstanceRegistry::Mappings().size(), 1u);
  EXPECT_EQ(Action(kPropertyRemoveAllMappings), 0);
  EXPECT_TRUE(InstanceRegistry::Mappings().empty());
  const std::string question =
      "question|Remove All Mappings|This will completely remove all currently set up MIDI "
      "mappings.\nAre you sure?";
  EXPECT_EQ(dialogs.Asked(), (std::vector<std::string>{question, question}));
}

TEST_F(LearnerHost, MappingsAndTheTargetAreKeptWithTheState) {
  const std::string target = "127.0.0.1:" + std::to_string(peer_.Port());
  ASSERT_EQ(SetTarget(target), 0);
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::AddMapping({lfo_, 3, kMidiMappingCC, 74}, {lfo_, 1}, 0.05f, 20, 0);
  }
  // The saved state carries the target and the mapping. Clearing the mappings afterwards means
  // that only the load can bring them back.
  const std::vector<std::byte> state = host_->SaveState();
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::ClearMappings();
  }
  std::unique_ptr<host::HostInstance> other = NewHost();
  // An empty result from LoadState is taken as a clean load.
  ASSERT_TRUE(other->LoadState(state).empty());
  auto& restored = dynamic_cast<QvrlMirelockBase&>(other->Instance());
  char text[64] = {};
  EXPECT_EQ(restored.QueryProperty(kPropertyOSCTarget, 0, text, sizeof text), 0);
  EXPECT_EQ(std::string(text), target);
  // Restored mappings stay pending until they are resolved against live instances. The LFO still
  // exists, so the mapping's target resolves to lfo_.
  std::lock_guard lock(InstanceRegistry::Mutex());
  InstanceRegistry::ResolvePendingMappings();
  const std::vector<MidiMapping> mappings = InstanceRegistry::Mappings();
  ASSERT_EQ(mappings.size(), 1u);
  EXPECT_EQ(mappings[0].source.number, 74u);
  EXPECT_EQ(mappings[0].target.instance, lfo_);
}

TEST_F(LearnerHost, AStateWithoutATargetStillLoadsItsMappings) {
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::AddMapping({lfo_, 0, kMidiMappingCC, 1}, {lfo_, 1}, 0, 1, 0);
  }
  // This builds a state chunk from the mapping records alone, with no target record. Restoring it
  // must still queue the mapping as pending.
  StateRecordList records;
  {
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::SaveMappings(records);
    InstanceRegistry::ClearMappings();
  }
  const std::vector<uint8_t> chunk = StateChunk::Build(records);
  StateDictionary dictionary;
  ASSERT_TRUE(StateChunk::Parse(dictionary, chunk.data(), chunk.size()));
  Module().RestoreExtraState(dictionary);
  EXPECT_EQ(InstanceRegistry::PendingMappings().size(), 1u);
}

TEST_F(LearnerHost, ATargetThatLoopsBackIsRefused) {
  const int port = osctest::FreeUdpPort();
  // With the base port set to port − 5 and the LFO's offset at 5, the LFO's OSC port is `port`. A
  // target at that port would send the Learner's messages back into this process. The property
  // write still returns 0, but the module prints a warning and leaves the sender's target off.
  OSCBasePort().store(static_cast<uint32_t>(port - 5));
  // The LFO's port is `port`; its server listens where the system says, so as not to race
  // other tests for `port`.
  lfoFolders_->Module().OSC().ListenOnAnyFreePort(true);
  lfoFolders_->Host().SetParameter("OSC Port Offset", 5);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(SetTarget("localhost:" + std::to_string(port)), 0);
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("is this process's own OSC port"), std::string::npos) << said;
  EXPECT_FALSE(Learner().Sender().Target().On());
  // Puts the offset back so that the LFO no longer claims `port`.
  lfoFolders_->Host().SetParameter("OSC Port Offset", 0);
}

}  // namespace
