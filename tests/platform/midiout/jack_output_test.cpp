// The system side of MIDI output against a real JACK server started by the test, with
// jack_midi_dump as the receiving device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "platform/midiout/midi_output.h"
#include "support/jack_peer.h"
#include "support/skip.h"

namespace platform {
namespace {

bool Listed(const std::string& name) {
  const std::vector<std::string> names = ListMidiOutputDevices();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(JackMidiOutputTest, MessagesReachAJackClientAndAGoneServerIsAClearError) {
  jacktest::JackServer server;
  if (!server.Failure().empty()) MIRELOCK_SKIP() << "no JACK server: " << server.Failure();
  auto dump = std::make_unique<jacktest::MidiDump>("mirelock-dump");
  ASSERT_TRUE(dump->Ready()) << dump->Err();
  const std::string port = dump->Port();
  ASSERT_TRUE(Listed(port));

  {
    std::unique_ptr<MidiOutputDevice> device = OpenMidiOutputDevice(port);
    const uint8_t messages[][3] = {{0x90, 48, 64}, {0xB3, 7, 127}, {0x80, 48, 0}};
    for (const auto& m : messages) EXPECT_TRUE(device->Send(m, 3));
    EXPECT_EQ(dump->WaitFor(3), (std::vector<std::string>{"90 30 40", "b3 07 7f", "80 30 00"}));
  }

  EXPECT_THROW(OpenMidiOutputDevice("mirelock-dump:nothing"), MidiOutputError);
  dump.reset();  // before its server, so that it leaves nothing behind
  server.Stop();
  EXPECT_FALSE(Listed(port));
  try {
    OpenMidiOutputDevice(port);
    ADD_FAILURE() << "opened a device of a stopped server";
  } catch (const MidiOutputError& e) {
    EXPECT_EQ(std::string(e.what()), "no MIDI output device named \"mirelock-dump:input\"");
  }
}

// More messages than one cycle carries, sent at once and the device closed straight after: they
// are paced over the next cycles, in order, and closing waits for them. The first is sent before
// the connection can have taken effect. (No more than jack_midi_dump keeps between two reads, 127,
// so that a late reader loses none.)
TEST(JackMidiOutputTest, ABurstOfSeveralCyclesArrivesWholeEvenWhenClosedAtOnce) {
  jacktest::JackServer server;
  if (!server.Failure().empty()) MIRELOCK_SKIP() << "no JACK server: " << server.Failure();
  auto dump = std::make_unique<jacktest::MidiDump>("mirelock-burst");
  ASSERT_TRUE(dump->Ready()) << dump->Err();
  constexpr int kCount = 120;
  std::vector<std::string> expected;
  {
    std::unique_ptr<MidiOutputDevice> device = OpenMidiOutputDevice(dump->Port());
    for (int i = 0; i < kCount; ++i) {
      const uint8_t m[3] = {static_cast<uint8_t>(0xB0 | (i >> 7)), static_cast<uint8_t>(i & 0x7F),
                            static_cast<uint8_t>(0x7F - (i & 0x7F))};
      ASSERT_TRUE(device->Send(m, 3)) << i;
      char text[16];
      std::snprintf(text, sizeof text, "%02x %02x %02x", m[0], m[1], m[2]);
      expected.emplace_back(text);
    }
  }
  EXPECT_EQ(dump->WaitFor(kCount), expected);
  dump.reset();
}

}  // namespace
}  // namespace platform
