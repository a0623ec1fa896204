// The OSC server's stores: the parameter-change ring, the update listeners and the history.
#include <gtest/gtest.h>

#include <oscpack/osc/OscOutboundPacketStream.h>
#include <oscpack/osc/OscPrintReceivedElements.h>

#include <functional>
#include <set>
#include <sstream>
#include <thread>

#include "framework/audio_thread_output.h"
#include "framework/osc/message_history.h"
#include "framework/osc/parameter_change_queue.h"
#include "framework/osc/update_listeners.h"
#include "support/allocation_counter.h"

namespace {

// The ring takes 63 changes before its first read and refuses the 64th with one overflow line on
// stderr; the loop runs the same sequence once with the waiting Write and once with TryWrite.
TEST(ParameterChangeQueueTest, AFullRingBeforeTheFirstReadKeepsItsChanges) {
  // Both the waiting write and the audio thread's one that never waits.
  for (const bool wait : {true, false}) {
    QV::ParameterChangeQueue queue;
    const auto write = [&](int32_t parameter, float value) {
      return wait ? queue.Write(parameter, value) : queue.TryWrite(parameter, value);
    };
    // Each value is i / 2, which a float holds exactly (i = 5 gives 2.5), so the reads below can
    // compare with EXPECT_EQ.
    for (int32_t i = 0; i < 63; ++i) ASSERT_TRUE(write(i, static_cast<float>(i) / 2));
    // Capture starts only around the refused write, so the comparison sees the overflow line
    // alone.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write(63, 0));
    QV::FlushAudioThreadOutput();  // the audio thread's line goes out through the output queue
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "OSCHelper::SetParamQueue::Write() overflow\n");
    for (int32_t i = 0; i < 63; ++i) {
      const auto change = queue.Read();
      ASSERT_TRUE(change.has_value()) << i;
      EXPECT_EQ(change->parameter, i);
      EXPECT_EQ(change->value, static_cast<float>(i) / 2);
    }
    // All 63 changes were read back in write order, so the ring is now empty.
    EXPECT_FALSE(queue.Read().has_value());
    // The ring goes round.
    for (int32_t round = 0; round < 200; ++round) {
      ASSERT_TRUE(write(round, 1));
      ASSERT_EQ(queue.Read()->parameter, round);
    }
  }
}

// Several threads deliver changes while the notify thread reads: every change that was not
// refused as overflow arrives once, and each writer's changes arrive in its order.
TEST(ParameterChangeQueueTest, SeveralWritersOneReader) {
  QV::ParameterChangeQueue queue;
  constexpr int32_t kWriters = 4;
  constexpr int32_t kPerWriter = 5000;
  std::atomic<int32_t> accepted{0};
  std::atomic<bool> writing{true};
  std::vector<std::vector<int32_t>> seen(kWriters);
  std::thread reader([&] {
    for (;;) {
      // The flag is loaded before draining, so after the writers stop the reader drains once more
      // and catches every change written before the store at 505.
      const bool more = writing.load();
      while (const auto change = queue.Read()) {
        // The parameter carries the writer's index and the value its sequence number, so seen[w]
        // holds writer w's changes in arrival order; numbers below 5000 are exact as floats.
        seen[static_cast<size_t>(change->parameter)].push_back(static_cast<int32_t>(change->value));
      }
      if (!more) return;
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> writers;
  // Each refused write prints an overflow line; the captured text is dropped at 507.
  testing::internal::CaptureStderr();
  for (int32_t w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (int32_t i = 0; i < kPerWriter; ++i) {
        // Only accepted writes are counted, so refused changes are left out of the expected total.
        if (queue.Write(w, static_cast<float>(i))) accepted.fetch_add(1);
      }
    });
  }
  for (std::thread& t : writers) t.join();
  writing.store(false);
  reader.join();
  testing::internal::GetCapturedStderr();
  int32_t total = 0;
  for (const std::vector<int32_t>& values : seen) {
    total += static_cast<int32_t>(values.size());
    // Sorted values keep each writer's order, an equal-sized set shows no change came twice, and
    // the total check shows none was lost.
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
    EXPECT_EQ(std::set<int32_t>(values.begin(), values.end()).size(), values.size());
  }
  EXPECT_EQ(total, accepted.load());
}

// A listener on loopback at `port` with reply path `path`.
QV::UpdateListener Listener(int port, const char* path) {
  return {IpEndpointName(127, 0, 0, 1, port), path};
}

TEST(UpdateListenersTest, KeepsOrderDropsDuplicatesAndClearsFlags) {
  QV::UpdateListeners store;
  store.ResetFlags(8);
  using R = QV::UpdateListeners::AddResult;
  // The same parameter and path on another port is a new listener; the same port and path again is
  // reported as already present.
  EXPECT_EQ(store.Add(3, Listener(9000, "/a")), R::kAdded);
  EXPECT_EQ(store.Add(3, Listener(9001, "/a")), R::kAdded);
  EXPECT_EQ(store.Add(3, Listener(9000, "/a")), R::kAlreadyPresent);
  EXPECT_EQ(store.Add(1, Listener(9000, "/b")), R::kAdded);
  EXPECT_TRUE(store.HasListener(3));
  EXPECT_FALSE(store.HasListener(2));
  EXPECT_FALSE(store.HasListener(-1));
  EXPECT_FALSE(store.HasListener(8));

  std::vector<QV::UpdateListener> of3;
  store.ListenersOf(3, of3);
  ASSERT_EQ(of3.size(), 2u);
  EXPECT_EQ(of3[0].endpoint.port, 9000);
  EXPECT_EQ(of3[1].endpoint.port, 9001);
  // All() lists parameter 1 before 3 although 3 was added first, so it is ordered by parameter
  // index.
  const auto all = store.All();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].first, 1);
  EXPECT_EQ(all[1].first, 3);

  // Removing one of parameter 3's two listeners keeps its flag; removing the same one twice
  // returns false; removing the last clears the flag.
  EXPECT_TRUE(store.Remove(3, Listener(9000, "/a")));
  EXPECT_TRUE(store.HasListener(3));
  EXPECT_FALSE(store.Remove(3, Listener(9000, "/a")));
  EXPECT_TRUE(store.Remove(3, Listener(9001, "/a")));
  EXPECT_FALSE(store.HasListener(3));

  // A reset clears the flags but keeps the listeners; registering again brings the flag back.
  store.ResetFlags(8);
  EXPECT_FALSE(store.HasListener(1));
  EXPECT_EQ(store.Count(), 1u);
  EXPECT_EQ(store.Add(1, Listener(9000, "/b")), R::kAlreadyPresent);
  EXPECT_TRUE(store.HasListener(1));
}

// Ports 1 to kMaxListeners give distinct listeners spread over parameters 0 to 3 by port % 4; a
// full store refuses a new one, yet a duplicate (port 4 goes to parameter 0) is still reported as
// present, and one removal makes room again.
TEST(UpdateListenersTest, IsCappedPerServer) {
  QV::UpdateListeners store;
  store.ResetFlags(4);
  using R = QV::UpdateListeners::AddResult;
  for (int port = 1; port <= static_cast<int>(QV::UpdateListeners::kMaxListeners); ++port) {
    ASSERT_EQ(store.Add(port % 4, Listener(port, "/p")), R::kAdded);
  }
  EXPECT_EQ(store.Add(0, Listener(5000, "/p")), R::kFull);
  EXPECT_EQ(store.Add(0, Listener(4, "/p")), R::kAlreadyPresent);
  EXPECT_TRUE(store.Remove(1, Listener(1, "/p")));
  EXPECT_EQ(store.Add(0, Listener(5000, "/p")), R::kAdded);
}

// With five slots and the first message in slot 1, m2 to m4 go into slots 2 to 4, m5 into slot 0
// and m6 back into slot 1, so m1 is gone and Read lists m6 to m2.
TEST(MessageHistoryTest, KeepsTheLastFiveNewestFirst) {
  QV::MessageHistory history;
  EXPECT_EQ(history.NewestIndex(), 0);
  history.Record("m1");
  EXPECT_EQ(history.NewestIndex(), 1);  // the first message goes into slot 1
  EXPECT_EQ(history.Read()[0], "m1");
  EXPECT_EQ(history.Read()[1], "");
  for (int i = 2; i <= 6; ++i) history.Record("m" + std::to_string(i));
  const std::array<std::string, 5> expected = {"m6", "m5", "m4", "m3", "m2"};
  EXPECT_EQ(history.Read(), expected);
  EXPECT_EQ(history.NewestIndex(), 1);
}

// What the server showed of a message when it turned each one into text as it came.
std::string OscpackText(const std::string& message) {
  std::ostringstream text;
  text << osc::ReceivedMessage(osc::ReceivedPacket(message.data(), message.size()));
  return text.str();
}

// Builds one message into a static buffer and returns a string copy of the bytes, so each call
// reuses the buffer.
std::string Message(const char* address,
                    const std::function<void(osc::OutboundPacketStream&)>& arguments = {}) {
  static char buffer[4096];
  osc::OutboundPacketStream packet(buffer, sizeof buffer);
  packet << osc::BeginMessage(address);
  if (arguments) arguments(packet);
  packet << osc::EndMessage;
  return std::string(packet.Data(), packet.Size());
}

// Expected texts are inserted at the front, newest first; after every record each slot is
// compared, with empty text for slots not yet filled.
TEST(MessageHistoryTest, ReadsEveryMessageBackAsItsText) {
  const char blob[5] = {1, 2, 3, 4, 5};
  const std::string longText(1500, 'x');
  // Every argument type; a message longer than a slot; short messages into slots that held
  // longer ones; more messages than slots.
  const std::vector<std::string> messages = {
      Message("/every",
              [&](osc::OutboundPacketStream& p) {
                p << osc::int32(-7) << 0.25f << "text" << osc::Symbol("sym") << osc::Blob(blob, 5)
                  << osc::int64(1) << 2.5 << true << false << osc::OscNil << osc::Infinitum << 'c'
                  << osc::RgbaColor(0x01020304) << osc::MidiMessage(0x90403f) << osc::TimeTag(42)
                  << osc::BeginArray << 1.0f << osc::EndArray;
              }),
      Message("/long", [&](osc::OutboundPacketStream& p) { p << longText.c_str(); }),
      Message("/a", [](osc::OutboundPacketStream& p) { p << osc::int32(1); }),
      Message("/no/arguments"),
      Message("/set", [](osc::OutboundPacketStream& p) { p << osc::int32(3) << 0.5f; }),
      Message("/long", [&](osc::OutboundPacketStream& p) { p << longText.c_str() << 1.0f; }),
      Message("/b", [](osc::OutboundPacketStream& p) { p << "b"; }),
  };
  QV::MessageHistory history;
  std::vector<std::string> texts;
  for (const std::string& message : messages) {
    history.Record(message.data(), message.size());
    texts.insert(texts.begin(), OscpackText(message));
    const std::array<std::string, QV::MessageHistory::kSize> read = history.Read();
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i], i < texts.size() ? texts[i] : "")
          << "entry " << i << " after " << texts[0];
    }
  }
  EXPECT_EQ(history.Read()[0], "[/b OSC-string:`b']");
}

// With kSlotBytes a multiple of 4, "/full" pads to 8 bytes, ",s" to 4 and the string with its
// terminator to kSlotBytes − 12, filling one slot exactly, as the assert checks.
TEST(MessageHistoryTest, KeepsAMessageThatFitsASlotWithoutAllocating) {
  QV::MessageHistory history;
  const std::string small =
      Message("/set", [](osc::OutboundPacketStream& p) { p << osc::int32(3) << 0.5f; });
  std::string full = Message("/full", [](osc::OutboundPacketStream& p) {
    p << std::string(QV::MessageHistory::kSlotBytes - 16, 'y').c_str();
  });
  ASSERT_EQ(full.size(), QV::MessageHistory::kSlotBytes);
  // The scope opens after both messages are built, so only allocations made by Record over the ten
  // alternating rounds are counted.
  const testsupport::AllocationScope scope;
  for (int i = 0; i < 10; ++i) {
    history.Record(small.data(), small.size());
    history.Record(full.data(), full.size());
  }
  EXPECT_EQ(scope.Count(), 0);
}

}  // namespace
