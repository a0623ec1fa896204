/*
 * Implements what an instance and its editors share: parameter value slots sized once at
 * construction, a small table of displayed flags published by a count, and parameter rows fixed by
 * the first KeepRows call. Writers fill each entry before they publish it, so readers on drawing
 * threads take no lock.
 */
#include "framework/editor_share.h"

#include <cassert>

EditorShare::EditorShare(uint32_t parameterCount)
    : count_(parameterCount), values_(std::make_unique<std::atomic<float>[]>(parameterCount)) {}

void EditorShare::ShowFlag(uint32_t property, const std::atomic<bool>& flag) {
  // The count is read relaxed because flags are named while the instance is constructed, before
  // any editor reads them.
  const size_t count = flag_count_.load(std::memory_order_relaxed);
  for (size_t i = 0; i < count; ++i) {
    if (flags_[i].property == property) {
      flags_[i].flag = &flag;  // a module's own answer replaces the base's
      return;
    }
  }
  assert(count < kMaxFlags && "more flags than an editor shows");
  // Past kMaxFlags, a debug build stops at the assert and any other build drops the flag.
  if (count >= kMaxFlags) return;
  flags_[count] = {property, &flag};
  // The entry is written before the count is released. Flag acquires the count, so it never reads
  // an entry that is not yet filled.
  flag_count_.store(count + 1, std::memory_order_release);
}

std::optional<bool> EditorShare::Flag(uint32_t property) const {
  const size_t count = flag_count_.load(std::memory_order_acquire);
  for (size_t i = 0; i < count; ++i) {
    if (flags_[i].property == property) return flags_[i].flag->load(std::memory_order_relaxed);
  }
  return std::nullopt;
}

void EditorShare::KeepRows(std::span<const ParameterDescription> rows,
                           const std::vector<bool>& instanceOptions) {
  // Runs once per share; later calls change nothing, whatever rows they pass.
  std::call_once(rows_once_, [&] {
    rows_.assign(rows.begin(), rows.end());
    instance_options_.assign(rows_.size(), false);
    for (size_t i = 0; i < rows_.size() && i < instanceOptions.size(); ++i) {
      if (!instanceOptions[i]) continue;
      instance_options_[i] = true;
      // The deques keep each copied name and each list at a fixed address while more are added, so
      // the options of earlier rows stay valid. Rows that are not marked, or that lie past the end
      // of instanceOptions, keep the instance's pointers as given.
      std::vector<const char*>& list = name_lists_.emplace_back();
      for (const char* name : rows_[i].options) list.push_back(names_.emplace_back(name).c_str());
      rows_[i].options = list;
    }
  });
}

void EditorShare::ValueText(int32_t i, float value, char out[kParameterValueTextSize]) const {
  // Before KeepRows has run, rows_ is empty, so every index leaves out as it was.
  if (i < 0 || static_cast<size_t>(i) >= rows_.size()) return;
  FormatValueTextOfRow(rows_[i], instance_options_[i], value, out);
}
