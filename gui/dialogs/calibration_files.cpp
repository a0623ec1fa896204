#include "gui/dialogs/calibration_files.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "framework/au_base.h"
#include "framework/instance_registry.h"
#include "framework/module_base.h"
#include "modules/shared/calibration_handover.h"
#include "platform/ui/dialog_service.h"

namespace QV {
namespace {

// A calibration file is a few kilobytes; anything far larger is not one.
constexpr size_t kMaxFileBytes = size_t{1} << 20;
// A refused line is shown as far as a 256-byte line buffer would hold it.
constexpr size_t kMaxShownLine = 255;
constexpr int kOctave = 12;

constexpr const char* kErrorTitle = "Error";
constexpr const char* kOpenTitle = "Please choose a calibration file";
constexpr const char* kFileExtension = "txt";

const std::vector<platform::ui::FileFilter>& FileFilters() {
  // "*" rather than "*.*": here a file need not have a dot in its name.
  static const std::vector<platform::ui::FileFilter> filters = {{"Text Files (*.txt)", "*.txt"},
                                                                {"All Files (*.*)", "*"}};
  return filters;
}

// Lines as a text-mode read gives them: each keeps its "\n" ("\r\n" becomes "\n"); the last may
// have none.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}

  bool Next(std::string& line) {
    if (position_ >= text_.size()) return false;
    const size_t end = text_.find('\n', position_);
    const size_t stop = end == std::string_view::npos ? text_.size() : end;
    line.assign(text_.substr(position_, stop - position_));
    if (end == std::string_view::npos) {
      position_ = text_.size();
    } else {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      line += '\n';
      position_ = end + 1;
    }
    return true;
  }

 private:
  std::string_view text_;
  size_t position_ = 0;
};

std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  return line;
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

void SkipSpace(std::string_view& text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
}

enum class Parsed : uint8_t { kOk, kInvalid, kOutOfRange };

// from_chars takes no '+', and a '+' followed by a '-' is no number.
bool TakePlus(std::string_view& text) {
  if (text.empty() || text.front() != '+') return true;
  text.remove_prefix(1);
  return text.empty() || text.front() != '-';
}

// An integer after optional white space, consuming what it read. Locale-free, unlike strtol.
Parsed ParseInteger(std::string_view& text, int32_t& out) {
  SkipSpace(text);
  if (!TakePlus(text)) return Parsed::kInvalid;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (end == text.data()) return Parsed::kInvalid;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return error == std::errc::result_out_of_range ? Parsed::kOutOfRange : Parsed::kOk;
}

// A number after optional white space, as the nearest float; "nan" and "inf" read as themselves
// for the range check to refuse. Locale-free, unlike strtof, so a host's decimal comma changes
// nothing.
Parsed ParseNumber(std::string_view& text, float& out) {
  SkipSpace(text);
  if (!TakePlus(text)) return Parsed::kInvalid;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, error] = std::from_chars(first, last, out);
  if (end == first) return Parsed::kInvalid;
  if (error == std::errc::result_out_of_range) {
    // Too small for a float is still a number near 0; too large is refused by the range check.
    double wide = 0;
    const auto [wide_end, wide_error] = std::from_chars(first, last, wide);
    text.remove_prefix(static_cast<size_t>(wide_end - first));
    if (wide_error == std::errc::result_out_of_range) return Parsed::kOutOfRange;
    out = static_cast<float>(wide);
    return Parsed::kOk;
  }
  text.remove_prefix(static_cast<size_t>(end - first));
  return Parsed::kOk;
}

bool OnlySpaceLeft(std::string_view text) {
  SkipSpace(text);
  return text.empty();
}

bool ValueInRange(float value) {
  return modules::CalibrationValueWithin(value, modules::kCalibrationFileLimit);
}

[[noreturn]] void Fail(std::string text) {
  throw CalibrationFileError(std::move(text));
}

// Header and version; leaves the reader at the first data line.
void ReadHeader(LineReader& reader) {
  std::string line;
  if (!reader.Next(line)) Fail("Failed to read line from file");
  if (WithoutLineEnd(line) != kCalibrationFileHeader) Fail("Failed to read file header");
  if (!reader.Next(line)) Fail("Failed to read line from file");
  std::string_view rest = WithoutLineEnd(line);
  constexpr std::string_view kVersionKey = "version:";
  int32_t version = 0;
  if (!rest.starts_with(kVersionKey)) Fail("Failed to get version number");
  rest.remove_prefix(kVersionKey.size());
  if (ParseInteger(rest, version) != Parsed::kOk || !OnlySpaceLeft(rest)) {
    Fail("Failed to get version number");
  }
  if (version != kCalibrationFileVersion) Fail("Invalid version number");
}

struct DataLine {
  int32_t index = 0;
  bool index_fits = true;  // false: too large (or small) for an integer
  float value = 0;
};

// An integer and a number, with nothing but white space after them.
DataLine ReadDataLine(const std::string& line) {
  std::string_view rest = WithoutLineEnd(line);
  DataLine data;
  const Parsed index = ParseInteger(rest, data.index);
  const Parsed value = index == Parsed::kInvalid ? Parsed::kInvalid : ParseNumber(rest, data.value);
  if (index == Parsed::kInvalid || value == Parsed::kInvalid || !OnlySpaceLeft(rest)) {
    Fail("Failed to parse line: \"" + line.substr(0, kMaxShownLine) + "\"");
  }
  data.index_fits = index == Parsed::kOk;
  if (value == Parsed::kOutOfRange) data.value = INFINITY;
  return data;
}

// Writes `value` (as a double) with eight decimals, or the shortest fixed form when eight would
// not read back as the same float.
void AppendValue(std::string& out, float value) {
  char text[128];
  char* end = std::to_chars(text, text + sizeof text, static_cast<double>(value),
                            std::chars_format::fixed, 8)
                  .ptr;
  std::string_view reread(text, static_cast<size_t>(end - text));
  float back = 0;
  if (ParseNumber(reread, back) != Parsed::kOk || !reread.empty() ||
      std::memcmp(&back, &value, sizeof value) != 0) {
    end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
  }
  out.append(text, end);
}

// ---- properties of the instance ----

struct TableAccess {
  modules::CalibrationTableHandover* calibration = nullptr;
  size_t size = 0;
};

// The instance's table through 64021 and 64018; none when it serves no table.
std::optional<TableAccess> QueryTable(QvrlMirelockBase& plugin) {
  TableAccess table;
  uint32_t size = 0;
  if (plugin.QueryProperty(kPropertyCalibrationHandover, 0, &table.calibration,
                           sizeof table.calibration) != 0 ||
      plugin.QueryProperty(kPropertyCalibrationSize, 0, &size, sizeof size) != 0 ||
      table.calibration == nullptr) {
    return std::nullopt;
  }
  // The table holds at most this many points, whatever the size says.
  table.size = std::min<size_t>(size, modules::kCalibrationPoints);
  return table;
}

void SetName(QvrlMirelockBase& plugin, const std::string& name) {
  plugin.SetPropertyAndNotify(kPropertyCalibrationName, name.c_str(),
                              static_cast<uint32_t>(name.size() + 1));
}

void ShowError(const std::string& text) {
  platform::ui::Dialogs().ShowError(kErrorTitle, text);
}

// The whole file; none when it cannot be opened. A failed or oversized read is a refused file.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(kMaxFileBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad() || in.gcount() > static_cast<std::streamsize>(kMaxFileBytes)) {
    Fail("Failed to read line from file");
  }
  text.resize(static_cast<size_t>(in.gcount()));
  return text;
}

// Asks for a file, reads it and hands its text to `load`; shows what goes wrong.
template <typename Load>
void LoadFromChosenFile(Load&& load) {
  const std::optional<std::string> path =
      platform::ui::Dialogs().ChooseFileToOpen(kOpenTitle, FileFilters());
  if (!path) return;
  try {
    const std::optional<std::string> text = ReadFile(*path);
    if (!text) {
      ShowError("Could not load file");
      return;
    }
    load(*text, *path);
  } catch (const CalibrationFileError& error) {
    ShowError(error.what());
  }
}

}  // namespace

std::string FormatCalibrationFile(std::span<const modules::CalibrationPoint> points,
                                  std::span<const uint8_t> valid) {
  std::string out;
  out.append(kCalibrationFileHeader).append("\nversion: ");
  out.append(std::to_string(kCalibrationFileVersion)).push_back('\n');
  const size_t size = std::min(points.size(), valid.size());
  for (size_t i = 0; i < size; ++i) {
    if (valid[i] == 0) continue;
    out.append(std::to_string(i)).push_back(' ');
    AppendValue(out, points[i].value);
    out.push_back('\n');
  }
  return out;
}

LoadedCalibration ParseCalibrationFile(std::string_view text, size_t size) {
  LineReader reader(text);
  ReadHeader(reader);
  std::vector<float> values(size, 0.0f);
  std::vector<uint8_t> loaded(size, 0);
  for (std::string line; reader.Next(line);) {
    const DataLine data = ReadDataLine(line);
    if (!data.index_fits || data.index < 0 || static_cast<size_t>(data.index) >= size) {
      Fail("Index out of range");
    }
    if (!ValueInRange(data.value)) Fail("Value out of range");
    values[static_cast<size_t>(data.index)] = data.value;
    loaded[static_cast<size_t>(data.index)] = 1;
  }

  // Only the file's own points are valid; `loaded` goes on to mark the points filled in.
  const std::vector<uint8_t> valid = loaded;
  const int64_t n = static_cast<int64_t>(size);
  int64_t first = -1;
  int64_t last = -1;
  for (int64_t i = 0; i < n; ++i) {
    if (valid[static_cast<size_t>(i)] == 0) continue;
    if (first < 0) first = i;
    last = i;
  }
  // Gaps between the file's points: straight lines between its neighbours.
  for (int64_t i = first + 1; first >= 0 && i < last; ++i) {
    if (valid[static_cast<size_t>(i)] != 0) continue;
    int64_t lo = i - 1;
    while (valid[static_cast<size_t>(lo)] == 0) --lo;
    int64_t hi = i + 1;
    while (valid[static_cast<size_t>(hi)] == 0) ++hi;
    const float low = values[static_cast<size_t>(lo)];
    const float high = values[static_cast<size_t>(hi)];
    values[static_cast<size_t>(i)] =
        low + static_cast<float>(i - lo) * (high - low) / static_cast<float>(hi - lo);
    loaded[static_cast<size_t>(i)] = 1;
  }
  // Outside them, octave copies: downwards first, each copy feeding the next one down.
  for (int64_t i = n - 1 - kOctave; i >= 0; --i) {
    const auto at = static_cast<size_t>(i);
    if (loaded[at] == 0 && loaded[at + kOctave] != 0) {
      values[at] = values[at + kOctave];
      loaded[at] = 1;
    }
  }
  for (int64_t i = kOctave; i < n; ++i) {
    const auto at = static_cast<size_t>(i);
    if (loaded[at] == 0 && loaded[at - kOctave] != 0) {
      values[at] = values[at - kOctave];
      loaded[at] = 1;
    }
  }
  return {std::move(values), valid};
}

modules::QuantizerCalibration ParseQuantizerCalibrationFile(std::string_view text) {
  LineReader reader(text);
  ReadHeader(reader);
  // Equal values merge; the later line's note wins.
  std::map<float, uint32_t> notes;
  for (std::string line; reader.Next(line);) {
    const DataLine data = ReadDataLine(line);
    if (!data.index_fits || data.index < 0) Fail("Index out of range");
    if (!ValueInRange(data.value)) Fail("Value out of range");
    notes[data.value] = static_cast<uint32_t>(data.index);
  }
  if (notes.empty()) Fail("No values loaded from file");
  if (notes.size() > modules::kCalibrationPoints) Fail("Too many steps");
  modules::QuantizerCalibration calibration;
  for (const auto& [value, note] : notes) {
    calibration.value[calibration.count] = value;
    calibration.note[calibration.count] = note;
    ++calibration.count;
  }
  return calibration;
}

void SaveCalibrationAction(QvrlMirelockBase& plugin) {
  const std::optional<TableAccess> table = QueryTable(plugin);
  if (!table) return;
  const std::optional<std::string> path =
      platform::ui::Dialogs().ChooseFileToSave("", FileFilters(), kFileExtension);
  if (!path) return;
  const std::string text = table->calibration->Read([&](const modules::CalibrationTable& t) {
    return FormatCalibrationFile({t.points.data(), table->size}, {t.valid.data(), table->size});
  });
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  if (!out) {
    ShowError("Could not save file");
    return;
  }
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // A full disk must not pass for a saved calibration.
  if (!out) ShowError("Could not save file");
}

void LoadCalibrationAction(QvrlMirelockBase& plugin) {
  const std::optional<TableAccess> table = QueryTable(plugin);
  if (!table) return;
  LoadFromChosenFile([&](const std::string& text, const std::string& path) {
    const LoadedCalibration loaded = ParseCalibrationFile(text, table->size);
    table->calibration->Write([&](modules::CalibrationTable& t) {
      std::copy(loaded.valid.begin(), loaded.valid.end(), t.valid.begin());
      for (size_t i = 0; i < table->size; ++i) t.points[i].value = loaded.values[i];
      return true;
    });
    SetName(plugin, path);
  });
}

void LoadQuantizerCalibrationAction(QvrlMirelockBase& plugin) {
  LoadFromChosenFile([&](const std::string& text, const std::string& path) {
    const modules::QuantizerCalibration calibration = ParseQuantizerCalibrationFile(text);
    if (plugin.SetPropertyAndNotify(kPropertyQuantizerCalibration, &calibration,
                                    sizeof calibration) != 0) {
      return;
    }
    SetName(plugin, path);
  });
}

void TransferCalibrationAction(QvrlMirelockBase& plugin) {
  const std::optional<TableAccess> target = QueryTable(plugin);
  if (!target) return;
  {
    // Held until the copy has ended, so the source cannot be destroyed under it.
    std::unique_lock lock(InstanceRegistry::Mutex());
    QvrlMirelockBase* source = nullptr;
    InstanceRegistry::ForEachInstance([&](QvrlMirelockBase* instance) {
      uint64_t time = 0;
      if (instance != &plugin &&
          instance->QueryProperty(kPropertyCalibrationTime, 0, &time, sizeof time) == 0 &&
          time != 0) {
        source = instance;
      }
      return source == nullptr;
    });
    if (source == nullptr) return;
    const std::optional<TableAccess> from = QueryTable(*source);
    if (!from || from->size != target->size) return;
    const modules::CalibrationTable copied = from->calibration->Copy();
    target->calibration->Write([&](modules::CalibrationTable& t) {
      for (size_t i = 0; i < target->size; ++i) {
        t.valid[i] = copied.valid[i];
        t.points[i].value = copied.points[i].value;
      }
      return true;
    });
  }
  // Outside the lock: listeners of the name may take locks that come before it.
  SetName(plugin, kTransferredCalibrationName);
}

}  // namespace QV
