// The texts of the last five messages an OSC server received, for the Learner's display.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace QV {

class MessageHistory {
 public:
  static constexpr int32_t kSize = 5;

  void Record(std::string text);
  // Newest first; entries never written are empty.
  std::array<std::string, kSize> Read() const;
  // The slot of the newest text (0..4); the first message goes into slot 1.
  int32_t NewestIndex() const;

 private:
  mutable std::mutex mutex_;
  std::array<std::string, kSize> texts_;
  int32_t newest_ = 0;
};

}  // namespace QV
