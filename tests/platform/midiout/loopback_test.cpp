/*
 * Checks the loopback MIDI port against the output-device API. While a LoopbackMidiPort object
 * lives, its name is listed, and OpenMidiOutputDevice can open it by exactly that name. Bytes sent
 * through the opened device are recorded on the port, which also counts the devices currently open
 * on it. Once the port is destroyed, its name is no longer listed, old devices fail their sends,
 * and opening by that name throws MidiOutputError.
 */
#include "platform/midiout/loopback.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/midiout/midi_output.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Lists the devices afresh on each call, so the result reflects ports created or destroyed since
// the last call.
bool Listed(const std::string& name) {
  const std::vector<std::string> names = ListMidiOutputDevices();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(LoopbackMidiTest, IsListedAndOpenedByItsExactName) {
  LoopbackMidiPort port("Loopback Keys");
  EXPECT_TRUE(Listed("Loopback Keys"));

  std::unique_ptr<MidiOutputDevice> device = OpenMidiOutputDevice("Loopback Keys");
  EXPECT_EQ(device->Name(), "Loopback Keys");
  EXPECT_EQ(port.OpenCount(), 1);
  const uint8_t on[] = {0x90, 48, 64};
  const uint8_t off[] = {0x80, 48, 0};
  EXPECT_TRUE(device->Send(on, 3));
  EXPECT_TRUE(device->Send(off, 3));
  // Waits up to one second for two messages before comparing, so the check does not depend on when
  // delivery finishes.
  ASSERT_TRUE(port.WaitForCount(2, 1s));
  EXPECT_EQ(port.Received(),
            (std::vector<LoopbackMidiPort::Message>{{0x90, 48, 64}, {0x80, 48, 0}}));
  device.reset();
  EXPECT_EQ(port.OpenCount(), 0);
}

TEST(LoopbackMidiTest, NamesThatDifferInCaseOrAreGoneDoNotOpen) {
  LoopbackMidiPort port("Loopback Keys");
  // A changed case, a trailing space, the empty name and an unknown name must all fail, and each
  // error message must quote the name as requested.
  for (const char* name : {"loopback keys", "Loopback Keys ", "", "Nothing Here"}) {
    try {
      OpenMidiOutputDevice(name);
      ADD_FAILURE() << "opened \"" << name << "\"";
    } catch (const MidiOutputError& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + name + "\""), std::string::npos)
          << e.what();
    }
  }
}

TEST(LoopbackMidiTest, ADeviceWhosePortWentAwayFailsItsSends) {
  std::unique_ptr<MidiOutputDevice> device;
  {
    LoopbackMidiPort port("Short Lived");
    device = OpenMidiOutputDevice("Short Lived");
  }
  EXPECT_FALSE(Listed("Short Lived"));
  const uint8_t on[] = {0x90, 60, 64};
  EXPECT_FALSE(device->Send(on, 3));
  EXPECT_THROW(OpenMidiOutputDevice("Short Lived"), MidiOutputError);
}

TEST(LoopbackMidiTest, TheFirstPortOfEqualNamesTakesTheMessages) {
  LoopbackMidiPort first("Twin");
  LoopbackMidiPort second("Twin");
  const uint8_t cc[] = {0xB0, 7, 100};
  // With two ports of one name, the opened device delivers only to the port constructed first.
  EXPECT_TRUE(OpenMidiOutputDevice("Twin")->Send(cc, 3));
  EXPECT_EQ(first.Received().size(), 1u);
  EXPECT_TRUE(second.Received().empty());
}

}  // namespace
}  // namespace platform
