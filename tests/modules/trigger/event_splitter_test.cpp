// The shared event splitter: slices end at item times, items follow the audio before them, and a
// module can look ahead at the next item.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modules/shared/event_splitter.h"

namespace {

using modules::EventSplitter;

struct Log {
  std::vector<std::string> lines;

  auto Produce() {
    return [this](uint32_t offset, uint32_t count) {
      lines.push_back("slice " + std::to_string(offset) + "+" + std::to_string(count));
    };
  }
  auto Deliver() {
    return [this](const QV::MessageQueueItem& item, uint32_t offset, uint32_t pending) {
      lines.push_back("item " + std::to_string(item.Data1()) + " at " + std::to_string(offset) +
                      " pending " + std::to_string(pending));
    };
  }
};

void Queue(QV::MessageQueue& queue, std::initializer_list<std::pair<uint8_t, uint32_t>> items) {
  for (auto [key, time] : items) queue.WriteMIDI(0x90, 0, key, 100, time);
}

TEST(EventSplitter, CutsAtEachItemsTime) {
  struct Case {
    std::vector<std::pair<uint8_t, uint32_t>> items;  // key, sample time
    uint32_t frames;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {{}, 512, {"slice 0+512"}},
      // Due at the block start: delivered before any audio; two at one time: nothing between.
      {{{1, 0}, {2, 100}, {3, 100}},
       512,
       {"item 1 at 0 pending 512", "slice 0+100", "item 2 at 100 pending 412",
        "item 3 at 100 pending 412", "slice 100+412"}},
      // Beyond the block: after its last sample.
      {{{4, 600}}, 512, {"slice 0+512", "item 4 at 512 pending 0"}},
      // Out of order: the late one is due at once.
      {{{5, 300}, {6, 200}, {7, 511}},
       512,
       {"slice 0+300", "item 5 at 300 pending 212", "item 6 at 300 pending 212", "slice 300+211",
        "item 7 at 511 pending 1", "slice 511+1"}},
      // A block of no frames reads nothing.
      {{{8, 0}}, 0, {}},
  };
  for (const Case& c : cases) {
    QV::MessageQueue queue(QV::QueueWriters::kSingle);
    for (auto [key, time] : c.items) queue.WriteMIDI(0x90, 0, key, 100, time);
    EventSplitter splitter(queue);
    Log log;
    splitter.Split(c.frames, log.Produce(), log.Deliver());
    EXPECT_EQ(log.lines, c.lines);
  }
}

TEST(EventSplitter, ItemsLeftOverAreDueAtTheNextBlocksStart) {
  QV::MessageQueue queue(QV::QueueWriters::kSingle);
  Queue(queue, {{1, 10}});
  EventSplitter splitter(queue);
  Log log;
  // The item ends the first slice at 10 and the block at the same time: nothing is left.
  splitter.Split(10, log.Produce(), log.Deliver());
  EXPECT_EQ(log.lines, (std::vector<std::string>{"slice 0+10", "item 1 at 10 pending 0"}));

  // Looked at but not taken: the next block delivers it first.
  Queue(queue, {{2, 40}});
  ASSERT_NE(splitter.Peek(), nullptr);
  EXPECT_EQ(splitter.Peek()->Data1(), 2);  // peeking again gives the same item
  log.lines.clear();
  splitter.Split(64, log.Produce(), log.Deliver());
  EXPECT_EQ(log.lines,
            (std::vector<std::string>{"slice 0+40", "item 2 at 40 pending 24", "slice 40+24"}));
  EXPECT_EQ(splitter.Peek(), nullptr);
  EXPECT_EQ(splitter.Take(), nullptr);
}

TEST(EventSplitter, PeekAndTakeServeSlicesThatEndElsewhere) {
  // A module that also ends slices at clocks takes every item due by its position, then asks
  // for the next item's time.
  QV::MessageQueue queue(QV::QueueWriters::kSingle);
  Queue(queue, {{1, 0}, {2, 0}, {3, 70}});
  EventSplitter splitter(queue);
  std::vector<uint8_t> taken;
  while (splitter.Peek() != nullptr && splitter.Peek()->SampleTime() <= 0) {
    taken.push_back(splitter.Take()->Data1());
  }
  EXPECT_EQ(taken, (std::vector<uint8_t>{1, 2}));
  ASSERT_NE(splitter.Peek(), nullptr);
  EXPECT_EQ(splitter.Peek()->SampleTime(), 70u);
  EXPECT_EQ(splitter.Take()->Data1(), 3);
  EXPECT_EQ(splitter.Take(), nullptr);
}

TEST(EventSplitter, FramesMadeByADeliveryMoveTheOffsetOn) {
  // The Voice Controller's Master writes one marker frame when it dispatches an item.
  QV::MessageQueue queue(QV::QueueWriters::kSingle);
  Queue(queue, {{1, 10}, {2, 10}, {3, 20}, {4, 63}});
  EventSplitter splitter(queue);
  std::vector<std::string> lines;
  splitter.Split(
      64,
      [&](uint32_t offset, uint32_t count) {
        lines.push_back("slice " + std::to_string(offset) + "+" + std::to_string(count));
      },
      [&](const QV::MessageQueueItem& item, uint32_t offset, uint32_t pending) -> uint32_t {
        lines.push_back("marker " + std::to_string(item.Data1()) + " at " + std::to_string(offset));
        return pending > 0 ? 1 : 0;
      });
  EXPECT_EQ(lines, (std::vector<std::string>{"slice 0+10", "marker 1 at 10", "marker 2 at 11",
                                             "slice 12+8", "marker 3 at 20", "slice 21+42",
                                             "marker 4 at 63"}));
}

}  // namespace
