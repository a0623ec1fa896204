// The producer sides of the senders allocate nothing: what the audio thread calls, with the
// sender threads running and a device open.
#include <gtest/gtest.h>

#include "modules/shared/midi_sender.h"
#include "modules/shared/osc_sender.h"
#include "platform/midiout/loopback.h"
#include "support/allocation_counter.h"

namespace modules {
namespace {

TEST(SenderAllocation, QueueingMIDIAllocatesNothing) {
  platform::LoopbackMidiPort port("Counted Port");
  MIDISender sender;
  sender.Start();
  ASSERT_TRUE(sender.OpenDevice("Counted Port", nullptr));
  sender.Send(0, 0x90, 1, 1);  // warm-up
  testsupport::AllocationScope scope;
  for (int i = 0; i < 200; ++i) sender.Send(static_cast<uint64_t>(i), 0xB0, 7, 64);
  EXPECT_EQ(scope.Count(), 0);
}

TEST(SenderAllocation, QueueingOSCAllocatesNothing) {
  ChannelOSCSender levels;
  AddressOSCSender changes;
  levels.Start();
  changes.Start();
  levels.Write(0, 0.0f);  // warm-up
  changes.Write("/qvrl/1/1", 0.0f);
  testsupport::AllocationScope scope;
  for (int i = 0; i < 200; ++i) {
    levels.Write(i % 2, static_cast<float>(i));
    changes.Write("/qvrl/MRLFO/1/SpeedL", static_cast<float>(i));
  }
  EXPECT_EQ(scope.Count(), 0);
}

}  // namespace
}  // namespace modules
