/*
 * Each read, size query and save takes the whole text under the mutex, so a concurrent Set is seen
 * entirely or not at all; restoring goes back through the module's property set.
 */
#include "modules/shared/text_property.h"

#include <cstring>

#include "framework/parameters.h"

namespace modules {

std::string_view PropertyText(const void* data, uint32_t size) {
  if (data == nullptr) return {};
  const auto* text = static_cast<const char*>(data);
  // strnlen stops at the first NUL or after `size` bytes, so an unterminated buffer is never read
  // past `size`.
  return std::string_view(text, strnlen(text, size));
}

void RestoreTextRecord(const StateDictionary& dictionary, StateTag tag, uint32_t property,
                       QvrlAuBase& module) {
  const auto record = dictionary.find(tag);
  if (record == dictionary.end()) return;
  const std::string text = StringFromCountedBuffer(record->second);
  // The size counts the terminating zero, as Copy and Save hand it out.
  module.SetPropertyAndNotify(property, text.c_str(), static_cast<uint32_t>(text.size() + 1));
}

void TextProperty::Set(std::string_view text) {
  std::lock_guard lock(mutex_);
  text_.assign(text);
}

int32_t TextProperty::Copy(void* out, uint32_t outSize) const {
  std::lock_guard lock(mutex_);
  // A 5-character text needs outSize of at least 6.
  if (out == nullptr || outSize < text_.size() + 1) return kErrorInvalidProperty;
  std::memcpy(out, text_.c_str(), text_.size() + 1);
  return 0;
}

uint32_t TextProperty::InfoSize() const {
  std::lock_guard lock(mutex_);
  return static_cast<uint32_t>(text_.size() + 1);
}

void TextProperty::Save(StateRecordList& records, StateTag tag) const {
  std::lock_guard lock(mutex_);
  StateChunk::AddRecord(records, tag, text_.c_str(), text_.size() + 1);
}

}  // namespace modules
