// CV To MIDI's "Browse" button over the system's MIDI devices: the ports of a JACK server the
// test starts are offered, and the chosen one is stored where the MIDI sender opens it.
#include <gtest/gtest.h>

#include <algorithm>

#include "gui/widgets/button.h"
#include "platform/midiout/midi_output.h"
#include "platform/ui/dialog_service.h"
#include "support/jack_peer.h"
#include "support/skip.h"
#include "widget_test_support.h"

namespace {

class MidiBrowserJackTest : public guitest::WidgetTest {
 protected:
  MidiBrowserJackTest() {
    auto dialogs = std::make_unique<platform::ui::ScriptedDialogService>();
    dialogs_ = dialogs.get();
    platform::ui::SetDialogService(std::move(dialogs));
  }
  ~MidiBrowserJackTest() override { platform::ui::SetDialogService(nullptr); }

  platform::ui::ScriptedDialogService* dialogs_ = nullptr;
};

TEST_F(MidiBrowserJackTest, OffersTheJackPortsAndStoresTheChosenOne) {
  jacktest::JackServer server;
  if (!server.Failure().empty()) MIRELOCK_SKIP() << "no JACK server: " << server.Failure();
  auto dump = std::make_unique<jacktest::MidiDump>("mirelock-browse");
  ASSERT_TRUE(dump->Ready()) << dump->Err();
  const std::string port = dump->Port();

  auto& button =
      Add<QV::MIDIBrowseButton>("Browse", guitest::kTextProperty, 10.0f, 10.0f, 40.0f, 20.0f, -7);
  // The list as the sender sees it; the port's place in it is the choice.
  const std::vector<std::string> devices = platform::ListMidiOutputDevices();
  const auto at = std::find(devices.begin(), devices.end(), port);
  ASSERT_NE(at, devices.end());
  dialogs_->QueueChoice(static_cast<size_t>(at - devices.begin()));
  button.ShowMIDIBrowser();

  ASSERT_EQ(dialogs_->Asked().size(), 1u);
  EXPECT_NE(dialogs_->Asked()[0].find(port), std::string::npos) << dialogs_->Asked()[0];
  EXPECT_EQ(Module().Text(), port);
  EXPECT_NO_THROW(platform::OpenMidiOutputDevice(Module().Text()));

  dump.reset();
  server.Stop();
}

}  // namespace
