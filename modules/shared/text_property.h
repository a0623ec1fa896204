// A text that a module keeps as a property (a MIDI device name, an OSC target or address): read
// and written whole under a lock of its own, since the editor, the control thread and a sender
// may meet on it. Texts hold at most kMaxPropertyTextLength characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "framework/au_base.h"
#include "framework/state_chunk.h"

namespace modules {

inline constexpr size_t kMaxPropertyTextLength = 255;
// A property value that the module refuses (a text too long).
inline constexpr int32_t kErrorInvalidPropertyValue = -10851;

// The text a property set hands over: `size` bytes at most, up to the first NUL.
std::string_view PropertyText(const void* data, uint32_t size);

// Sets a text property from the dictionary's record under `tag`, when it holds one; through the
// property with notification, so an open editor sees the restored text.
void RestoreTextRecord(const StateDictionary& dictionary, StateTag tag, uint32_t property,
                       QvrlAuBase& module);

class TextProperty {
 public:
  explicit TextProperty(std::string initial = {}) : text_(std::move(initial)) {}

  void Set(std::string_view text);

  // Property get: the text and its terminating zero; an error when `out` has no room for them.
  int32_t Copy(void* out, uint32_t outSize) const;
  // Property info: the size Copy needs.
  uint32_t InfoSize() const;
  // A saved-state record of the text and its terminating zero.
  void Save(StateRecordList& records, StateTag tag) const;

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

}  // namespace modules
