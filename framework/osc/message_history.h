// The last five messages an OSC server received, for the Learner's display. A message is kept
// as it came and turned into text only when the history is read: most servers are never read,
// and the text of every message cost the task thread a fifth of its time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace QV {

class MessageHistory {
 public:
  static constexpr int32_t kSize = 5;
  // A message up to this size is kept in its slot, without allocating; a longer one (rare) is
  // turned into text at once.
  static constexpr size_t kSlotBytes = 1024;

  // One OSC message (address, type tags, arguments) that has passed CheckOSCMessage.
  void Record(const char* message, size_t size);
  // A text, kept as it is read.
  void Record(std::string text);
  // Newest first, each message as oscpack's stream output writes it; entries never written are
  // empty.
  std::array<std::string, kSize> Read() const;
  // The slot of the newest entry (0..4); the first message goes into slot 1.
  int32_t NewestIndex() const;

 private:
  struct Slot {
    size_t size = 0;  // of the kept message; 0 when the slot holds a text
    alignas(8) std::array<char, kSlotBytes> bytes{};
    std::string text;
  };

  Slot& Next();

  mutable std::mutex mutex_;
  std::array<Slot, kSize> slots_{};
  int32_t newest_ = 0;
};

}  // namespace QV
