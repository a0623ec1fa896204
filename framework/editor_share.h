// What an instance's editor reads while it draws: the parameter values, the display block, the
// rows that the value texts are made from, and whatever else the instance hands its editors by
// pointer (a calibration table, live step arrays, a message history). The instance and its
// editors hold it together, so that a drawing thread still inside it when an editor closes and
// the host frees the instance reads live memory when it goes on.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "framework/display_block.h"
#include "framework/parameters.h"

class EditorShare {
 public:
  explicit EditorShare(uint32_t parameterCount);
  EditorShare(const EditorShare&) = delete;
  EditorShare& operator=(const EditorShare&) = delete;

  ModuleDisplayBlock& Display() { return display_; }
  const ModuleDisplayBlock& Display() const { return display_; }

  uint32_t ParameterCount() const { return count_; }
  // Where the instance keeps module parameter i's value; null past the count.
  std::atomic<float>* ValueSlot(uint32_t i) { return i < count_ ? &values_[i] : nullptr; }
  // Module parameter i's value; 0 for an index without one.
  float Value(int32_t i) const {
    if (i < 0 || static_cast<uint32_t>(i) >= count_) return 0.0f;
    return values_[i].load(std::memory_order_relaxed);
  }

  // Keeps `object` alive as long as the share, the instance gone or not. For what the instance
  // makes when it is constructed and hands its editors by pointer; the instance keeps using it
  // through the reference answered, from any thread, as if it were a member.
  template <class T>
  T& Keep(std::shared_ptr<T> object) {
    T& kept = *object;
    const std::lock_guard lock(kept_mutex_);
    kept_.push_back(std::move(object));
    return kept;
  }

  // One-byte properties that editors show as buttons, read while they draw: the instance names
  // each one's flag while it is constructed, before any editor reads them. A flag must live at
  // least as long as the share (the process's own, or one that `Keep` holds).
  void ShowFlag(uint32_t property, const std::atomic<bool>& flag);
  // The flag shown for `property`; nullopt when the instance shows none by that id.
  std::optional<bool> Flag(uint32_t property) const;

  // The rows as the instance has them once it is initialised; names marked in `instanceOptions`
  // live only as long as the instance and are copied. Only the first call counts, so that the
  // rows never change under a reader.
  void KeepRows(std::span<const ParameterDescription> rows,
                const std::vector<bool>& instanceOptions);
  // The display text of `value` for module parameter i, as the instance gives it; `out` is left
  // as it was for an index without a row.
  void ValueText(int32_t i, float value, char out[kParameterValueTextSize]) const;

 private:
  ModuleDisplayBlock display_;
  uint32_t count_;
  std::unique_ptr<std::atomic<float>[]> values_;

  struct ShownFlag {
    uint32_t property = 0;
    const std::atomic<bool>* flag = nullptr;
  };
  static constexpr size_t kMaxFlags = 4;
  std::array<ShownFlag, kMaxFlags> flags_{};
  std::atomic<size_t> flag_count_{0};

  std::mutex kept_mutex_;
  std::vector<std::shared_ptr<const void>> kept_;

  std::once_flag rows_once_;
  std::vector<ParameterDescription> rows_;
  std::vector<bool> instance_options_;
  std::deque<std::string> names_;                    // the copied names, kept in place
  std::deque<std::vector<const char*>> name_lists_;  // the rows' options point in here
};
