// The producer sides of the senders allocate nothing and take no lock: what the audio thread
// calls, with the sender threads running and a device open. Each burst starts with the ring
// drained, so that its first message wakes a sleeping thread.
#include <gtest/gtest.h>


#include "modules/shared/midi_sender.h"
#include "modules/shared/osc_sender.h"
#include "platform/midiout/loopback.h"
#include "support/allocation_counter.h"

namespace modules {
namespace {

using testsupport::Drained;

TEST(SenderAllocation, QueueingMIDIAllocatesNothing) {
  platform::LoopbackMidiPort port("Counted Port");
  MIDISender sender;
  sender.Start();
  ASSERT_TRUE(sender.OpenDevice("Counted Port", nullptr));
  sender.Send(0, 0x90, 1, 1);  // warm-up
  for (int burst = 0; burst < 5; ++burst) {
    ASSERT_TRUE(Drained([&] { return sender.Waiting(); }));
    const testsupport::AllocationScope scope;
    const testsupport::LockScope locks;
    for (int i = 0; i < 40; ++i) sender.Send(static_cast<uint64_t>(i), 0xB0, 7, 64);
    EXPECT_EQ(scope.Count(), 0);
    EXPECT_EQ(locks.Count(), 0) << locks.Describe();
  }
  EXPECT_TRUE(testsupport::AllocationCounterCounts());
  EXPECT_TRUE(testsupport::LockCounterCounts());
}

TEST(SenderAllocation, QueueingOSCAllocatesNothing) {
  ChannelOSCSender levels;
  AddressOSCSender changes;
  levels.Start();
  changes.Start();
  levels.Write(0, 0.0f);  // warm-up
  changes.Write("/qvrl/1/1", 0.0f);
  for (int burst = 0; burst < 5; ++burst) {
    ASSERT_TRUE(Drained([&] { return levels.Waiting() + changes.Waiting(); }));
    const testsupport::AllocationScope scope;
    const testsupport::LockScope locks;
    for (int i = 0; i < 20; ++i) {
      levels.Write(i % 2, static_cast<float>(i));
      changes.Write("/qvrl/MRLFO/1/SpeedL", static_cast<float>(i));
    }
    EXPECT_EQ(scope.Count(), 0);
    EXPECT_EQ(locks.Count(), 0) << locks.Describe();
  }
}

}  // namespace
}  // namespace modules
