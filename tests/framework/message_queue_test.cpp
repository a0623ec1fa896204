/*
 * Tests the queue in two ways of use. The parameterized tests run one fresh queue for each writer
 * mode through filling, wrapping, field masking, the SysEx length limit and allocation counting,
 * with captured standard error checked line by line against the messages of refused writes. Two
 * stress tests put the queue between threads: the reader stops now and then so the ring fills up,
 * and each item encodes a number that is checked on arrival for order, duplicates and torn fields.
 * The last tests build queues in reader mode, where a full queue makes room by dropping older
 * events by priority, and check which event goes.
 */
#include "framework/message_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>

#include <string>
#include <thread>
#include <vector>
#include "support/allocation_counter.h"

namespace {

using QV::MessageQueue;
using QV::MessageQueueItem;
using QV::QueueWriters;

// The exact lines that refused writes print; the tests compare captured standard error with sums
// of these, so changed wording breaks several tests at once.
constexpr const char* kOverflowLine = "MessageQueue::Write() overflow\n";
constexpr const char* kSysExOverflowLine = "MessageQueue::WriteSysEx() overflow\n";

// Copies the item's byte span into a vector so that gtest can compare and print it.
std::vector<uint8_t> BytesOf(const MessageQueueItem& item) {
  return {item.Bytes().begin(), item.Bytes().end()};
}

// Takes every copy of line out of text and returns how many there were. What remains of a stress
// run's captured standard error must be empty; it would hold a sanitizer's report, for one.
size_t TakeLines(std::string& text, const std::string& line) {
  size_t count = 0;
  // The search goes on from the point of the erase, not after it, because the erase has moved the
  // following text down to that point.
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at)) {
    text.erase(at, line.size());
    ++count;
  }
  return count;
}

// Each TEST_P runs once for each writer mode named in the instantiation below, with a new queue
// each time.
class MessageQueueTest : public testing::TestWithParam<QueueWriters> {
 protected:
  MessageQueue queue_{GetParam()};
};

TEST_P(MessageQueueTest, NewQueueIsEmpty) {
  EXPECT_EQ(queue_.Read(), nullptr);
}

TEST_P(MessageQueueTest, HoldsSixtyThreeItemsAndDropsTheNext) {
  // 63 waiting items make the queue full; every kind of write after them is refused.
  for (uint32_t i = 0; i < 63; ++i) ASSERT_TRUE(queue_.Write(i)) << i;

  // Each refused write prints one line: Write and WriteMIDI share the same line, while WriteSysEx
  // has its own.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(queue_.Write(63));
  EXPECT_FALSE(queue_.WriteMIDI(0x90, 0, 60, 100, 0));
  const uint8_t sysex[] = {0x7E, 0xF7};
  EXPECT_FALSE(queue_.WriteSysEx(sysex, sizeof(sysex)));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string(kOverflowLine) + kOverflowLine + kSysExOverflowLine);

  // The waiting items are untouched by the dropped writes.
  const MessageQueueItem* first = queue_.Read();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Type(), QV::kMessageItemValue);
  EXPECT_EQ(first->Value(), 0u);

  // One read frees exactly one slot.
  EXPECT_TRUE(queue_.Write(100));
  // Reading item 0 freed one slot, which the write of 100 took; so 101 is refused again.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(queue_.Write(101));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kOverflowLine);

  // Items 1 to 62 come back in their order, after the reads and the refused writes.
  for (uint32_t expected = 1; expected < 63; ++expected) {
    const MessageQueueItem* item = queue_.Read();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Value(), expected);
  }
  // The last waiting item is the 100 written after the first read; after it the queue reports
  // empty.
  ASSERT_NE(queue_.Read(), nullptr);
  EXPECT_EQ(queue_.Read(), nullptr);
}

TEST_P(MessageQueueTest, ItemJustReadIsNotOverwrittenByTheWriter) {
  const uint8_t message[] = {0x41, 0x10, 0xF7};
  ASSERT_TRUE(queue_.WriteSysEx(message, sizeof(message)));
  // The SysEx item and 62 values fill the ring to 63; the SysEx is then read and held.
  for (uint32_t i = 1; i < 63; ++i) ASSERT_TRUE(queue_.Write(i));
  const MessageQueueItem* held = queue_.Read();
  ASSERT_NE(held, nullptr);

  // The ring is full again after one write; the held item's slot must not be the one reused.
  EXPECT_TRUE(queue_.Write(1000));
  // The captured text is thrown away; it only keeps the expected overflow line out of the test's
  // output.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(queue_.Write(1001));
  testing::internal::GetCapturedStderr();

  // The held pointer must still show the SysEx item and its bytes after the ring has been filled
  // again.
  EXPECT_EQ(held->Type(), QV::kMessageItemSysEx);
  EXPECT_EQ(BytesOf(*held), std::vector<uint8_t>(std::begin(message), std::end(message)));
}

TEST_P(MessageQueueTest, KeepsOrderAcrossTheWrap) {
  // Bursts of different sizes, read back fully or partly, move the positions past slot 63
  // several times and at different phases.
  struct Burst {
    uint32_t writes;
    uint32_t reads;
  };
  // The number waiting never goes over 63: {30, 10} leaves 20, and the 43 writes after it bring
  // exactly 63, which that burst then reads in full. The bursts write 421 items in all.
  const Burst bursts[] = {{40, 40}, {63, 60}, {50, 53}, {1, 1},   {30, 10},
                          {43, 63}, {63, 63}, {17, 5},  {51, 63}, {63, 63}};
  uint32_t next_write = 0;
  uint32_t next_read = 0;
  for (const Burst& burst : bursts) {
    for (uint32_t i = 0; i < burst.writes; ++i) ASSERT_TRUE(queue_.Write(next_write++));
    for (uint32_t i = 0; i < burst.reads; ++i) {
      const MessageQueueItem* item = queue_.Read();
      ASSERT_NE(item, nullptr) << "read " << next_read;
      EXPECT_EQ(item->Value(), next_read++);
    }
  }
  EXPECT_EQ(next_read, next_write);
  // 421 writes take the positions around the ring more than four times.
  EXPECT_GT(next_write, 4u * MessageQueue::kSlotCount);
  EXPECT_EQ(queue_.Read(), nullptr);
}

TEST_P(MessageQueueTest, ItemsCarryTheirFields) {
  // A value that uses all 32 bits, so that a truncated value would show.
  ASSERT_TRUE(queue_.Write(0xDEADBEEF));
  // Status with its channel bits and data bytes with their top bits set: all masked off.
  ASSERT_TRUE(queue_.WriteMIDI(0x93, 5, 0xBC, 0xFF, 17));
  const uint8_t sysex[] = {0x7E, 0x00, 0x09, 0x01, 0xF7};
  ASSERT_TRUE(queue_.WriteSysEx(sysex, sizeof(sysex), 23));
  // A null pointer with length zero is accepted and reads back as an empty SysEx item.
  ASSERT_TRUE(queue_.WriteSysEx(nullptr, 0));

  const MessageQueueItem* value = queue_.Read();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->Type(), QV::kMessageItemValue);
  EXPECT_EQ(value->Value(), 0xDEADBEEFu);
  // A plain value item carries sample time zero.
  EXPECT_EQ(value->SampleTime(), 0u);

  const MessageQueueItem* midi = queue_.Read();
  ASSERT_NE(midi, nullptr);
  EXPECT_EQ(midi->Type(), QV::kMessageItemMIDI);
  // Status 0x93 reads back as 0x90 and the channel comes from its own argument; 0xBC reads back as
  // 0x3C and 0xFF as 0x7F, because only the low seven bits are kept.
  EXPECT_EQ(midi->Status(), 0x90);
  EXPECT_EQ(midi->Channel(), 5);
  EXPECT_EQ(midi->Data1(), 0x3C);
  EXPECT_EQ(midi->Data2(), 0x7F);
  EXPECT_EQ(midi->SampleTime(), 17u);

  const MessageQueueItem* bytes = queue_.Read();
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->Type(), QV::kMessageItemSysEx);
  EXPECT_EQ(BytesOf(*bytes), std::vector<uint8_t>(std::begin(sysex), std::end(sysex)));
  EXPECT_EQ(bytes->SampleTime(), 23u);

  const MessageQueueItem* empty = queue_.Read();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->Type(), QV::kMessageItemSysEx);
  EXPECT_TRUE(empty->Bytes().empty());
  EXPECT_EQ(empty->SampleTime(), 0u);
}

TEST_P(MessageQueueTest, ValueItemInASlotUsedBeforeHasSampleTimeZero) {
  // Run a MIDI item with a sample time through every slot, then a value item through each again.
  for (int i = 0; i < MessageQueue::kSlotCount; ++i) {
    // Sample time 999 is left behind in every slot; the value items that follow must read 0, not
    // inherit it.
    ASSERT_TRUE(queue_.WriteMIDI(0x80, 0, 1, 2, 999));
    ASSERT_NE(queue_.Read(), nullptr);
  }
  for (int i = 0; i < MessageQueue::kSlotCount; ++i) {
    ASSERT_TRUE(queue_.Write(7));
    const MessageQueueItem* item = queue_.Read();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->SampleTime(), 0u);
  }
}

TEST_P(MessageQueueTest, SysExUpToTheLimitIsKeptLongerIsDropped) {
  std::vector<uint8_t> longest(QV::kMaxSysExBytes);
  // i * 7 cut to a byte gives a varied pattern, so bytes copied to the wrong place would differ.
  for (size_t i = 0; i < longest.size(); ++i) longest[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(queue_.WriteSysEx(longest.data(), longest.size()));

  std::vector<uint8_t> too_long(QV::kMaxSysExBytes + 1, 0x55);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(queue_.WriteSysEx(too_long.data(), too_long.size()));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MessageQueue::WriteSysEx() message too long\n");

  const MessageQueueItem* item = queue_.Read();
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(BytesOf(*item), longest);
  EXPECT_EQ(queue_.Read(), nullptr);  // the long message took no slot
}

TEST_P(MessageQueueTest, WritingAndReadingAllocateNothing) {
  std::vector<uint8_t> sysex(QV::kMaxSysExBytes, 0x11);
  // Allocations counted on this thread; writes and reads must add none.
  const int64_t before = testsupport::ThreadAllocations();
  for (int round = 0; round < 3 * MessageQueue::kSlotCount; ++round) {
    // Sizes spread over 0 to kMaxSysExBytes; round 1, for one, writes 37 bytes.
    const size_t count = static_cast<size_t>(round * 37) % (QV::kMaxSysExBytes + 1);
    ASSERT_TRUE(queue_.WriteSysEx(sysex.data(), count));
    ASSERT_TRUE(queue_.WriteMIDI(0xB0, 1, 7, 64, static_cast<uint32_t>(round)));
    ASSERT_TRUE(queue_.Write(static_cast<uint32_t>(round)));
    // Three writes and three reads each round keep the queue empty between rounds.
    for (int i = 0; i < 3; ++i) ASSERT_NE(queue_.Read(), nullptr);
  }
  // Each slot has now held a message of the full size.
  for (int i = 0; i < MessageQueue::kSlotCount; ++i) {
    ASSERT_TRUE(queue_.WriteSysEx(sysex.data(), sysex.size()));
    ASSERT_NE(queue_.Read(), nullptr);
  }
  EXPECT_EQ(testsupport::ThreadAllocations(), before);
}

// The third argument names the instances "Single" and "Shared" in the test names.
INSTANTIATE_TEST_SUITE_P(Writers, MessageQueueTest,
                         testing::Values(QueueWriters::kSingle, QueueWriters::kShared),
                         [](const testing::TestParamInfo<QueueWriters>& info) {
                           return info.param == QueueWriters::kSingle ? "Single" : "Shared";
                         });

TEST(MessageQueueAllocationTest, CounterSeesAllocations) {
  // Guards the allocation test above against a counter that never counts.
  const int64_t before = testsupport::ThreadAllocations();
  // Building a queue on the heap must count at least one allocation.
  auto* queue = new MessageQueue(QueueWriters::kSingle);
  EXPECT_GT(testsupport::ThreadAllocations(), before);
  delete queue;
}

// Now and then the reader stops for a while, so that the ring fills up and the writers meet the
// slot the reader has just left: the place where a missing publication would show.
void PauseNowAndThen(size_t items_read) {
  // Only every 4096th item pauses, with 200 yields; everything else reads at full speed.
  if (items_read % 4096 != 0) return;
  for (int i = 0; i < 200; ++i) std::this_thread::yield();
}

// Item number n encoded three ways, so a torn or stale slot shows as a wrong number.
void WriteNumbered(MessageQueue& queue, uint32_t n, bool* written) {
  // n % 3 picks the kind of item, so the reader can check that the kind agrees with the number.
  switch (n % 3) {
    case 0:
      *written = queue.Write(n);
      break;
    // The channel takes bits 0 to 3 of n, data 1 bits 4 to 10 and data 2 bits 11 to 17, and n goes
    // in whole as the sample time; n = 19 gives channel 3, data 1 equal to 1 and data 2 equal to
    // 0.
    case 1:
      *written = queue.WriteMIDI(0x90, static_cast<uint8_t>(n & 0x0F),
                                 static_cast<uint8_t>((n >> 4) & 0x7F),
                                 static_cast<uint8_t>((n >> 11) & 0x7F), n);
      break;
    default: {
      // The first four bytes hold n with the low byte first, followed by bytes n + i up to a
      // length of 4 to 15; n = 2 gives six bytes, whose last two are 6 and 7.
      uint8_t bytes[16] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                           static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
      const size_t count = 4 + n % 12;
      for (size_t i = 4; i < count; ++i) bytes[i] = static_cast<uint8_t>(n + i);
      *written = queue.WriteSysEx(bytes, count);
      break;
    }
  }
}

// The number an item carries, or UINT32_MAX when its fields disagree with each other.
uint32_t ReadNumber(const MessageQueueItem& item) {
  switch (item.Type()) {
    case QV::kMessageItemValue:
      // A value item must carry sample time 0 and a multiple of 3.
      return item.SampleTime() == 0 && item.Value() % 3 == 0 ? item.Value() : UINT32_MAX;
    case QV::kMessageItemMIDI: {
      const uint32_t n = item.SampleTime();
      const bool consistent = n % 3 == 1 && item.Status() == 0x90 && item.Channel() == (n & 0x0F) &&
                              item.Data1() == ((n >> 4) & 0x7F) &&
                              item.Data2() == ((n >> 11) & 0x7F);
      return consistent ? n : UINT32_MAX;
    }
    case QV::kMessageItemSysEx: {
      const std::span<const uint8_t> b = item.Bytes();
      if (b.size() < 4) return UINT32_MAX;
      // b[3] is cast first so that shifting it by 24 is done in unsigned arithmetic, not in int.
      const uint32_t n = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
      // The length must match n % 12, so bytes left over from a longer earlier item in the same
      // slot show up.
      if (n % 3 != 2 || b.size() != 4 + n % 12) return UINT32_MAX;
      for (size_t i = 4; i < b.size(); ++i) {
        if (b[i] != static_cast<uint8_t>(n + i)) return UINT32_MAX;
      }
      return n;
    }
    default:
      return UINT32_MAX;
  }
}

TEST(MessageQueueStressTest, OneWriterOneReaderKeepOrderAndLoseOnlyDroppedItems) {
  constexpr uint32_t kItems = 200000;
  MessageQueue queue(QueueWriters::kSingle);
  std::atomic<bool> writer_done{false};
  // Only the writer thread changes dropped; it is read after the join.
  uint32_t dropped = 0;
  std::vector<uint32_t> received;
  received.reserve(kItems);

  // Standard error is captured across both threads, so every overflow line can be counted.
  testing::internal::CaptureStderr();
  std::thread reader([&] {
    for (;;) {
      const MessageQueueItem* item = queue.Read();
      if (item != nullptr) {
        received.push_back(ReadNumber(*item));
        PauseNowAndThen(received.size());
      } else if (writer_done.load(std::memory_order_acquire)) {
        while ((item = queue.Read()) != nullptr) received.push_back(ReadNumber(*item));
        // The release store of writer_done pairs with the acquire load, so the final drain sees
        // every item written before it.
        return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::thread writer([&] {
    for (uint32_t n = 0; n < kItems; ++n) {
      bool written = false;
      WriteNumbered(queue, n, &written);
      // A refused item is not written again; its number is simply missing from what arrives.
      if (!written) {
        ++dropped;
        std::this_thread::yield();
      }
    }
    writer_done.store(true, std::memory_order_release);
  });
  writer.join();
  reader.join();
  std::string errors = testing::internal::GetCapturedStderr();
  const size_t overflow_lines =
      TakeLines(errors, kOverflowLine) + TakeLines(errors, kSysExOverflowLine);
  // Each drop prints exactly one line; any other text left over fails the test.
  EXPECT_EQ(overflow_lines, dropped);
  EXPECT_EQ(errors, "");

  // Received and dropped items together account for every number; strictly rising numbers mean
  // none came twice and none came out of order.
  EXPECT_EQ(received.size() + dropped, kItems);
  for (size_t i = 0; i < received.size(); ++i) {
    ASSERT_NE(received[i], UINT32_MAX) << "item " << i << " is inconsistent";
    if (i > 0) {
      ASSERT_LT(received[i - 1], received[i]) << "item " << i << " out of order";
    }
  }
}

TEST(MessageQueueStressTest, SharedWritersDeliverEveryWrittenItemOnce) {
  constexpr uint32_t kWriters = 4;
  constexpr uint32_t kItemsPerWriter = 40000;
  MessageQueue queue(QueueWriters::kShared);
  std::vector<std::vector<bool>> written(kWriters, std::vector<bool>(kItemsPerWriter));
  std::atomic<uint32_t> writers_running{kWriters};
  std::vector<std::vector<uint32_t>> received(kWriters);
  uint32_t foreign = 0;
  size_t taken = 0;

  testing::internal::CaptureStderr();
  std::thread reader([&] {
    auto take = [&](const MessageQueueItem& item) {
      const uint32_t value = item.Value();
      // The top eight bits hold the writer's index and the low 24 its item number: writer 2's item
      // 5 is 0x02000005.
      if (item.Type() != QV::kMessageItemValue || (value >> 24) >= kWriters) {
        ++foreign;
        return;
      }
      // Kept per writer, because only each writer's own order is defined.
      received[value >> 24].push_back(value & 0xFFFFFF);
      PauseNowAndThen(++taken);
    };
    for (;;) {
      const MessageQueueItem* item = queue.Read();
      if (item != nullptr) {
        take(*item);
      } else if (writers_running.load(std::memory_order_acquire) == 0) {
        while ((item = queue.Read()) != nullptr) take(*item);
        return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  std::vector<std::thread> writers;
  for (uint32_t w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      for (uint32_t n = 0; n < kItemsPerWriter; ++n) {
        written[w][n] = queue.Write(w << 24 | n);
        if (!written[w][n]) std::this_thread::yield();
      }
      // The last writer brings the count to 0, after which the reader drains what is left and
      // stops.
      writers_running.fetch_sub(1, std::memory_order_release);
    });
  }
  for (auto& writer : writers) writer.join();
  reader.join();
  std::string errors = testing::internal::GetCapturedStderr();
  // Overflow lines are removed here without counting them; any other output fails the test.
  TakeLines(errors, kOverflowLine);
  EXPECT_EQ(errors, "");

  EXPECT_EQ(foreign, 0u);
  for (uint32_t w = 0; w < kWriters; ++w) {
    std::vector<uint32_t> expected;
    for (uint32_t n = 0; n < kItemsPerWriter; ++n) {
      if (written[w][n]) expected.push_back(n);
    }
    // Each writer's successful items arrive once each, in its own order.
    EXPECT_EQ(received[w], expected) << "writer " << w;
  }
}

}  // namespace

// ---- the MIDI-event queue: written and read on one thread, it makes room by priority ----

struct Midi {
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
};

// SysEx items are shown as "sysex" and their length, others as the status in hex and both data
// bytes in decimal: kOn gives "90 60 100".
std::string Describe(const MessageQueueItem& item) {
  if (item.Type() == QV::kMessageItemSysEx) return "sysex " + std::to_string(item.Bytes().size());
  char text[32];
  std::snprintf(text, sizeof text, "%02X %d %d", item.Status(), item.Data1(), item.Data2());
  return text;
}

// Reads until the queue reports empty.
std::vector<std::string> Drain(MessageQueue& queue) {
  std::vector<std::string> items;
  while (const MessageQueueItem* item = queue.Read()) items.push_back(Describe(*item));
  return items;
}

constexpr Midi kOn{0x90, 60, 100};
constexpr Midi kOff{0x80, 60, 0};
constexpr Midi kOnVelocity0{0x90, 61, 0};
constexpr Midi kCC{0xB0, 1, 5};
constexpr Midi kCC2{0xB0, 7, 9};
constexpr Midi kAllNotesOff{0xB0, 123, 0};
constexpr Midi kAllSoundOff{0xB0, 120, 0};
constexpr Midi kPolyPressure{0xA0, 60, 3};
constexpr Midi kPressure{0xD0, 4, 0};
constexpr Midi kPitch{0xE0, 0, 64};
constexpr Midi kSysEx{0xF0, 0, 0};  // stands for a SysEx item of three bytes

TEST(MidiEventQueueTest, AFullQueueDropsValuesFirstAndNeverANoteOff) {
  struct Case {
    const char* name;
    std::vector<Midi> waiting;  // fills the four slots
    Midi added;
    bool written;
    std::vector<std::string> after;
    const char* line;
  };
  // The line printed when older controller and pressure values are dropped to make room.
  const char* kValues =
      "MessageQueue::Write() overflow, oldest controller and pressure values dropped\n";
  // In the first case, adding a note off to CC, CC2, on, CC drops the oldest CC, leaving CC2, on,
  // CC, off. Pitch bend is not dropped as a value, and when no values are waiting a controller or
  // note on is refused; a note off, all notes off, all sound off or velocity-0 note on then drops
  // the oldest other event without printing anything; note offs and SysEx themselves are never
  // dropped.
  const Case cases[] = {
      {"note off drops the oldest controller",
       {kCC, kCC2, kOn, kCC},
       kOff,
       true,
       {"B0 7 9", "90 60 100", "B0 1 5", "80 60 0"},
       kValues},
      {"a new value drops the oldest value",
       {kOn, kPressure, kPolyPressure, kCC},
       kCC2,
       true,
       {"90 60 100", "A0 60 3", "B0 1 5", "B0 7 9"},
       kValues},
      {"a note on drops the oldest value",
       {kPolyPressure, kOn, kOn, kOn},
       kOn,
       true,
       {"90 60 100", "90 60 100", "90 60 100", "90 60 100"},
       kValues},
      {"without values a value is dropped itself",
       {kOn, kPitch, kOn, kOn},
       kCC,
       false,
       {"90 60 100", "E0 0 64", "90 60 100", "90 60 100"},
       "MessageQueue::Write() overflow\n"},
      {"without values a note on is dropped itself",
       {kOn, kPitch, kOn, kOn},
       kOn,
       false,
       {"90 60 100", "E0 0 64", "90 60 100", "90 60 100"},
       "MessageQueue::Write() overflow\n"},
      {"without values a note off drops the oldest other event",
       {kOff, kPitch, kOn, kSysEx},
       kOff,
       true,
       {"80 60 0", "90 60 100", "sysex 3", "80 60 0"},
       ""},
      {"all notes off likewise",
       {kSysEx, kOn, kOff, kOn},
       kAllNotesOff,
       true,
       {"sysex 3", "80 60 0", "90 60 100", "B0 123 0"},
       ""},
      {"all sound off likewise",
       {kOn, kOff, kOn, kOn},
       kAllSoundOff,
       true,
       {"80 60 0", "90 60 100", "90 60 100", "B0 120 0"},
       ""},
      {"a note on of velocity 0 is a note off",
       {kOn, kOn, kOn, kOn},
       kOnVelocity0,
       true,
       {"90 60 100", "90 60 100", "90 60 100", "90 61 0"},
       ""},
      {"note offs and SysEx are never dropped to make room",
       {kOff, kAllNotesOff, kSysEx, kAllSoundOff},
       kOff,
       false,
       {"80 60 0", "B0 123 0", "sysex 3", "B0 120 0"},
       "MessageQueue::Write() overflow\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A queue in reader mode whose four slots the waiting events fill.
    MessageQueue queue(QueueWriters::kReader, 4, 16, 64);
    const uint8_t sysex[] = {1, 2, 0xF7};
    for (const Midi& m : c.waiting) {
      ASSERT_TRUE(m.status == 0xF0 ? queue.WriteSysEx(sysex, sizeof sysex)
                                   : queue.WriteMIDI(m.status, 0, m.data1, m.data2, 0));
    }
    testing::internal::CaptureStderr();
    // An empty expected line means that something was dropped but nothing was printed.
    EXPECT_EQ(queue.WriteMIDI(c.added.status, 0, c.added.data1, c.added.data2, 0), c.written);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(Drain(queue), c.after);
  }
}

TEST(MidiEventQueueTest, ABurstKeepsItsNoteOffsAndNewestValuesAndTellsItOnce) {
  // Starts at the smallest size, kMinMIDIEvents.
  MessageQueue queue(QueueWriters::kReader, QV::kMinMIDIEvents, 16, 64);
  // An item held by the reader across the burst must stay as it was.
  ASSERT_TRUE(queue.WriteMIDI(0x90, 2, 64, 1, 0));
  // This item is held by the reader while the burst runs.
  const MessageQueueItem* held = queue.Read();
  ASSERT_NE(held, nullptr);

  constexpr uint32_t kControllers = 5000;
  testing::internal::CaptureStderr();
  // Counts allocations while it lives; the whole burst must make none.
  const testsupport::AllocationScope allocations;
  for (uint32_t i = 0; i < kControllers; ++i) {
    // 5000 controller values with sample time i; the result is not checked, since some of them are
    // dropped.
    queue.WriteMIDI(0xB0, 0, 1, static_cast<uint8_t>(i), i);
    if (i % 1000 == 999) {
      // Note offs at sample times 999, 1999 and so on must always be accepted.
      ASSERT_TRUE(queue.WriteMIDI(0x80, 0, 60, 0, i));
    }
  }
  EXPECT_EQ(allocations.Count(), 0);
  const std::string errors = testing::internal::GetCapturedStderr();
  // The whole burst prints a single overflow line.
  EXPECT_EQ(errors,
            "MessageQueue::Write() overflow, oldest controller and pressure values dropped\n");
  EXPECT_EQ(Describe(*held), "90 64 1");

  std::vector<uint32_t> noteOffs;
  uint32_t values = 0;
  uint32_t last = 0;
  while (const MessageQueueItem* item = queue.Read()) {
    // The first item read has nothing before it to compare with.
    if (values + noteOffs.size() > 0) {
      EXPECT_GE(item->SampleTime(), last);  // still in order
    }
    last = item->SampleTime();
    if (item->Status() == 0x80) {
      noteOffs.push_back(item->SampleTime());
    } else {
      ++values;
    }
  }
  EXPECT_EQ(noteOffs, (std::vector<uint32_t>{999, 1999, 2999, 3999, 4999}));
  // Even after the burst, at least 15/16 of the capacity still holds events.
  EXPECT_GE(values + noteOffs.size(), static_cast<size_t>(queue.Capacity() * 15 / 16));
  EXPECT_EQ(last, kControllers - 1);  // the newest value is kept

  // Once it has run empty, the next overflow is told again.
  for (int32_t i = 0; i < queue.Capacity(); ++i) queue.WriteMIDI(0xD0, 0, 1, 0, 0);
  // The drain above emptied the queue and the pressure values filled it again; this note off makes
  // room and the line is printed once more.
  testing::internal::CaptureStderr();
  EXPECT_TRUE(queue.WriteMIDI(0x80, 0, 60, 0, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), errors);
}

TEST(MidiEventQueueTest, ReservingGrowsTheQueueAndNeverShrinksIt) {
  MessageQueue queue(QueueWriters::kReader, QV::kMinMIDIEvents, 16, 64);
  // Reserving less than the current size changes nothing; reserving 4096 grows the queue to
  // exactly that.
  EXPECT_EQ(queue.Capacity(), QV::kMinMIDIEvents);
  queue.Reserve(512);
  EXPECT_EQ(queue.Capacity(), QV::kMinMIDIEvents);
  queue.Reserve(4096);
  EXPECT_EQ(queue.Capacity(), 4096);
  // After growing, all 4096 writes fit and come back.
  for (int i = 0; i < 4096; ++i) ASSERT_TRUE(queue.WriteMIDI(0x90, 0, 60, 1, 0)) << i;
  EXPECT_EQ(Drain(queue).size(), 4096u);
}
