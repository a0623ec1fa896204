// The ring between a producer (the audio thread, or whichever thread reports a change) and a
// sender thread: 64 preallocated entries, of which at most 63 wait, since one slot always stays
// free to tell full from empty. Neither side locks; each index is written by one side only.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>

#include "framework/audio_thread_output.h"

namespace modules {

template <typename Entry, int32_t kSlots = 64>
class SenderRing {
 public:
  static constexpr int32_t kSlotCount = kSlots;

  // `overflowLine` is said on standard error for every entry dropped on a full ring, through the
  // audio thread's output ring: the producer may be the audio thread, which must not wait on
  // standard error's lock or write to a pipe, and a flood of drops collapses into one line.
  explicit SenderRing(const char* overflowLine)
      : overflowLine_(overflowLine), overflowLength_(std::strlen(overflowLine)) {}
  SenderRing(const SenderRing&) = delete;
  SenderRing& operator=(const SenderRing&) = delete;

  // Producer side: fill(Entry&) fills the next slot in place. False, with the overflow line posted
  // and nothing filled, when 63 entries already wait.
  template <typename Fill>
  bool Write(Fill fill) {
    const int32_t write = write_.load(std::memory_order_relaxed);
    // Acquire: the reader is done with the slot before we fill it again.
    if (write == read_.load(std::memory_order_acquire)) {
      QV::PostAudioThreadOutput(QV::OutputStream::kError, overflowLine_, overflowLength_);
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

  // The entries that wait now; a snapshot for tests.
  int32_t Waiting() const {
    const int32_t used =
        write_.load(std::memory_order_acquire) - Next(read_.load(std::memory_order_acquire));
    return (used + kSlots) % kSlots;
  }

 private:
  static int32_t Next(int32_t position) { return (position + 1) % kSlots; }

  const char* overflowLine_;
  size_t overflowLength_;
  std::array<Entry, kSlots> entries_{};
  std::atomic<int32_t> write_{0};          // the next slot to fill; the producer's
  std::atomic<int32_t> read_{kSlots - 1};  // the slot last taken; the reader's
};

}  // namespace modules
