#include "framework/editor_share.h"

EditorShare::EditorShare(uint32_t parameterCount)
    : count_(parameterCount), values_(std::make_unique<std::atomic<float>[]>(parameterCount)) {}

void EditorShare::KeepRows(std::span<const ParameterDescription> rows,
                           const std::vector<bool>& instanceOptions) {
  std::call_once(rows_once_, [&] {
    rows_.assign(rows.begin(), rows.end());
    instance_options_.assign(rows_.size(), false);
    for (size_t i = 0; i < rows_.size() && i < instanceOptions.size(); ++i) {
      if (!instanceOptions[i]) continue;
      instance_options_[i] = true;
      std::vector<const char*>& list = name_lists_.emplace_back();
      for (const char* name : rows_[i].options) list.push_back(names_.emplace_back(name).c_str());
      rows_[i].options = list;
    }
  });
}

void EditorShare::ValueText(int32_t i, float value, char out[kParameterValueTextSize]) const {
  if (i < 0 || static_cast<size_t>(i) >= rows_.size()) return;
  FormatValueTextOfRow(rows_[i], instance_options_[i], value, out);
}
