// The editor's side of the Trigger runs beside the audio thread: the panic action only writes the
// message queue, and the display fields are read without a lock while blocks render.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "trigger_host.h"

namespace {

using triggertest::Packet;
using triggertest::TriggerHost;

TEST(TriggerThreads, PanicAndDisplayReadsBesideRendering) {
  TriggerHost t;
  t.Set("Output Mode", 2);
  const ModuleDisplayBlock& display = *t.Module().GetDisplayBlock();
  std::atomic<bool> rendering{true};
  std::thread audio([&] {
    const std::vector<hostapi::MidiPacket> note = {Packet(10, {0x90, 60, 100})};
    const std::vector<hostapi::MidiPacket> none;
    for (int block = 0; block < 2000; ++block) t.Render(256, block % 4 == 0 ? note : none, {});
    rendering = false;
  });
  const uint8_t one = 1;
  int panics = 0;
  float progress = 0.0f;
  while (rendering) {
    if (panics < 60) {
      t.Module().SetPropertyAndNotify(kPropertyPanic, &one, 1);  // a full queue drops it
      ++panics;
    }
    progress = display.LoadF32(16);
    EXPECT_GE(progress, 0.0f);
    EXPECT_LE(progress, 1.0f);
    std::this_thread::yield();
  }
  audio.join();

  // Whatever was queued last acts in the next block.
  t.Module().SetPropertyAndNotify(kPropertyPanic, &one, 1);
  EXPECT_EQ(t.Block(32), std::vector<float>(32, 0.0f));
  EXPECT_FALSE(t.Module().Core().Gate());
}

}  // namespace
