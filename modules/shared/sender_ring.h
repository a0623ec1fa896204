// The ring between a producer (the audio thread, or whichever thread reports a change) and a
// sender thread: 64 preallocated entries, of which at most 63 wait, since one slot always stays
// free to tell full from empty. Neither side locks; each index is written by one side only.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

#include "platform/threads/event.h"

namespace modules {

// The drops of a full ring, said on standard error by the sender thread at most once a second,
// each line with the count since the one before: a flood of drops is one line a second, and the
// producer (perhaps the audio thread) only counts.
class DropReport {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kInterval{1000};

  // `overflowLine` is the line's text before the count, such as "X::Write() overflow".
  explicit DropReport(const char* overflowLine) : overflowLine_(overflowLine) {}

  // Names the line's owner, such as "CV To MIDI 1 (2)", in front of the text; asked on the
  // sender thread each time a line is said. Set before the sender thread starts.
  void NameOwner(std::function<std::string()> owner) { owner_ = std::move(owner); }

  // Producer: one more dropped.
  void Dropped() { dropped_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t Total() const { return dropped_.load(std::memory_order_relaxed); }

  // Sender thread: says the drops not said yet when a second has passed since the last line,
  // or at once with `now` = std::nullopt (the sender stops). Answers how long until a waiting
  // count may be said; platform::kWaitForever when none waits.
  std::chrono::milliseconds Say(std::optional<Clock::time_point> now = Clock::now()) {
    const uint64_t dropped = dropped_.load(std::memory_order_relaxed);
    if (dropped == said_) return platform::kWaitForever;
    if (now && lastLine_ && *now - *lastLine_ < kInterval)
      return std::chrono::ceil<std::chrono::milliseconds>(kInterval - (*now - *lastLine_));
    const std::string owner = owner_ ? owner_() + ": " : std::string();
    std::fprintf(stderr, "%s%s: %llu dropped\n", owner.c_str(), overflowLine_,
                 static_cast<unsigned long long>(dropped - said_));
    said_ = dropped;
    if (now) lastLine_ = *now;
    return platform::kWaitForever;
  }

 private:
  const char* overflowLine_;
  std::function<std::string()> owner_;
  std::atomic<uint64_t> dropped_{0};
  // The sender thread's.
  uint64_t said_ = 0;
  std::optional<Clock::time_point> lastLine_;
};

template <typename Entry, int32_t kSlots = 64>
class SenderRing {
 public:
  static constexpr int32_t kSlotCount = kSlots;

  // Drops are counted and said with `overflowLine` (DropReport).
  explicit SenderRing(const char* overflowLine) : drops_(overflowLine) {}
  SenderRing(const SenderRing&) = delete;
  SenderRing& operator=(const SenderRing&) = delete;

  // Producer side: fill(Entry&) fills the next slot in place. False, with the drop counted and
  // nothing filled, when 63 entries already wait.
  template <typename Fill>
  bool Write(Fill fill) {
    const int32_t write = write_.load(std::memory_order_relaxed);
    // Acquire: the reader is done with the slot before we fill it again.
    if (write == read_.load(std::memory_order_acquire)) {
      drops_.Dropped();
      return false;
    }
    fill(entries_[static_cast<size_t>(write)]);
    write_.store(Next(write), std::memory_order_release);
    return true;
  }

  // Reader side: take(const Entry&) for each waiting entry, oldest first. The slot of an entry
  // is handed back to the producer once take returns.
  template <typename Take>
  void Drain(Take take) {
    for (;;) {
      const int32_t next = Next(read_.load(std::memory_order_relaxed));
      if (next == write_.load(std::memory_order_acquire)) return;
      take(entries_[static_cast<size_t>(next)]);
      read_.store(next, std::memory_order_release);
    }
  }

  DropReport& Drops() { return drops_; }

  // The entries that wait now; a snapshot for tests.
  int32_t Waiting() const {
    const int32_t used =
        write_.load(std::memory_order_acquire) - Next(read_.load(std::memory_order_acquire));
    return (used + kSlots) % kSlots;
  }

 private:
  static int32_t Next(int32_t position) { return (position + 1) % kSlots; }

  DropReport drops_;
  std::array<Entry, kSlots> entries_{};
  std::atomic<int32_t> write_{0};          // the next slot to fill; the producer's
  std::atomic<int32_t> read_{kSlots - 1};  // the slot last taken; the reader's
};

}  // namespace modules
