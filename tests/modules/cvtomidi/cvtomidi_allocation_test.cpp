// Rendering CV To MIDI allocates nothing and calls no MIDI driver on the audio thread, with a
// device open, notes and controllers moving and the learner feed on.
#include <gtest/gtest.h>

#include "framework/au_base.h"
#include "platform/midiout/loopback.h"
#include "support/module_allocations.h"
#include "support/module_host.h"

namespace {

TEST(CVToMIDIAllocation, RenderingAllocatesNothing) {
  platform::LoopbackMidiPort port("Counted Keys");
  testsupport::ModuleInstance instance("cvtomidi", 48000, 256);
  const char name[] = "Counted Keys";
  ASSERT_EQ(instance.Module().SetProperty(kPropertyMIDIDestination, 0, 0, name, sizeof name), 0);
  const testsupport::ParameterSetting settings[] = {
      {"Enable Note L", 1},   {"Enable CC L", 1},     {"Pitch Slope L", 100}, {"Enable Note R", 1},
      {"Note On Mode R", 1},  {"Send To Learner", 1}, {"Pitch Slope L", -80}, {"Max Rate L", 10},
      {"Note Off Mode L", 2}, {"Channel L", 5},       {"Enable Note L", 0}};
  const auto midi = testsupport::SlicingNotes();
  testsupport::ExpectRealTimeRender(instance.Host(), instance.Module(), settings, midi);
  // The audio thread never called the device: the sender thread did.
  ASSERT_TRUE(port.WaitForCount(1, std::chrono::seconds(30)));
  for (std::thread::id sender : port.SendingThreads())
    EXPECT_NE(sender, std::this_thread::get_id());
}

}  // namespace
