/*
 * Implements the parameter model: mapping between 0..1 positions and plain values, unit suffixes,
 * value texts written into a buffer of kParameterValueTextSize chars, the "Off" rule, and the
 * option-name arrays handed to the host. FormatValueTextOfRow ties these together. For an indexed
 * row it picks an option-name array, either cached process-wide strings or fresh ones for instance
 * options. Otherwise it picks the "Off" text, and FormatParameterValueText falls back to the
 * number. ParameterTableBuilder keeps run-time names alive for the rows that point at them.
 */
#include "framework/parameters.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "framework/cf_types.h"

namespace {

bool IsRoundedUnit(uint32_t unit) {
  return unit == kParameterUnitIndexed || unit == kParameterUnitBeats;
}

// Logarithmic only where the range allows a logarithm; a bad range maps linearly instead of NaN.
bool IsLogarithmic(uint32_t unit, float min, float max) {
  return unit == kParameterUnitHertz && min > 0.0f && max > 0.0f;
}

// Truncation toward zero without the undefined conversion of NaN or a huge float.
int TruncateToInt(float v) {
  if (std::isnan(v)) return 0;
  // The clamp keeps the cast inside int's range; values within it truncate toward zero, so -2.7
  // gives -2.
  return static_cast<int>(std::clamp(v, -1.0e9f, 1.0e9f));
}

void CopyIfFits(const CFString& text, char* out) {
  // A text needs its length plus a terminator: 23 chars fit in 24, while 24 chars leave out
  // untouched.
  if (text.Length() >= kParameterValueTextSize) return;
  std::memcpy(out, text.CString(), text.Length() + 1);
}

}  // namespace

const char* ParameterUnitText(uint32_t unit) {
  switch (unit) {
    case kParameterUnitPercent:
      return "%";
    case kParameterUnitSeconds:
      return "seconds";
    case kParameterUnitHertz:
      return "Hz";
    case kParameterUnitCents:
      return "cents";
    case kParameterUnitDecibels:
      return "dB";
    case kParameterUnitPan:
      return "L/R";
    case kParameterUnitBPM:
      return "BPM";
    case kParameterUnitBeats:
      return "beats";
    case kParameterUnitMilliseconds:
      return "ms";
    default:
      return "";
  }
}

float ParameterScaling::NormalizedToValue(float x, uint32_t unit, float min, float max) {
  if (IsLogarithmic(unit, min, max)) {
    // Example: min 20, max 20000 and x 0.5 give 20 * 1000^0.5, about 632.5.
    return static_cast<float>(min * std::pow(static_cast<double>(max) / min, x));
  }
  const float linear = (max - min) * x + min;
  // Half up: 2.5 becomes 3, while -2.5 becomes -2.
  if (IsRoundedUnit(unit)) return static_cast<float>(std::floor(linear + 0.5));
  return linear;
}

float ParameterScaling::ValueToNormalized(float value, uint32_t unit, float min, float max) {
  if (min == max) return min;
  if (IsLogarithmic(unit, min, max)) {
    // The result is not clamped: a value outside min..max gives a position outside 0..1, here as
    // in the linear case.
    return static_cast<float>(std::log(static_cast<double>(value) / min) /
                              std::log(static_cast<double>(max) / min));
  }
  return (value - min) / (max - min);
}

int SafeSnprintf(char* buf, size_t count, const char* format, ...) {
  // With no room there is not even space for a terminator, so nothing is written.
  if (count == 0) return -1;
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buf, count, format, args);
  va_end(args);
  if (length < 0) {
    // A failed format leaves an empty string rather than whatever vsnprintf left behind.
    buf[0] = '\0';
    return -1;
  }
  // On a cut vsnprintf has already written a terminated prefix; only the result marks it.
  if (static_cast<size_t>(length) >= count) return -1;
  return length;
}

int FormatFloatByMagnitude(float v, char* out, size_t size) {
  const double d = v;
  // NaN compares false everywhere, so it is sent to "%.3f" explicitly. Examples: 5 gives "5.000"
  // and 250 gives "250.0".
  if (std::isnan(v) || v < 10.0f) return SafeSnprintf(out, size, "%.3f", d);
  if (v < 100.0f) return SafeSnprintf(out, size, "%.2f", d);
  if (v < 1000.0f) return SafeSnprintf(out, size, "%.1f", d);
  return SafeSnprintf(out, size, "%.0f", d);
}

void FormatParameterValueText(const ParameterDescription& description, float value,
                              const CFArray* option_names, const CFString* module_text, char* out) {
  switch (description.unit) {
    case kParameterUnitIndexed: {
      // Truncated toward zero, so 2.9 selects option 2.
      const int index = TruncateToInt(value);
      if (option_names != nullptr) {
        // Names are looked up only inside the array; anything else shows the number.
        const CFString* name =
            index >= 0 ? option_names->StringAt(static_cast<size_t>(index)) : nullptr;
        if (name != nullptr) {
          CopyIfFits(*name, out);
          return;
        }
      } else if (module_text != nullptr) {
        CopyIfFits(*module_text, out);
        return;
      }
      // Reached when no option name was found, or when neither names nor module text were given.
      SafeSnprintf(out, 8, "%d", index);
      return;
    }
    case kParameterUnitBoolean:
      // Any nonzero value reads "On", NaN included, since NaN != 0.
      std::strcpy(out, value != 0.0f ? "On" : "Off");
      return;
    default:
      if (module_text != nullptr) {
        CopyIfFits(*module_text, out);
        return;
      }
      // The sign is written separately so that the decimals follow the magnitude: -250 gives "-"
      // then "250.0".
      if (value < 0.0f) {
        out[0] = '-';
        FormatFloatByMagnitude(-value, out + 1, kParameterValueTextSize - 1);
      } else {
        FormatFloatByMagnitude(value, out, kParameterValueTextSize);
      }
      return;
  }
}

bool ValueReadsOff(ValueTextRule rule, float value) {
  switch (rule) {
    case ValueTextRule::kOffAtZero:
      return value == 0.0f;
    case ValueTextRule::kOffWithinHalfMs:
      return value >= -0.5f && value <= 0.5f;
    case ValueTextRule::kNone:
      break;
  }
  return false;
}

uint32_t ParameterFlagsFor(ValueTextRule rule) {
  return rule == ValueTextRule::kNone ? 0u : kParameterFlagValuesHaveStrings;
}

CFString* OffText(ValueTextRule rule, float value) {
  if (!ValueReadsOff(rule, value)) return nullptr;
  // One cached string for every module; the caller receives a reference of its own.
  return CFRetain(CFStringMakeConstantString("Off"));
}

std::span<CFString* const> OptionNameStrings(std::span<const char* const> options) {
  if (options.empty()) return {};
  // Keyed by the list itself; a map keeps each vector in place, so the spans handed out stay
  // valid while others are added.
  static std::mutex mutex;
  // Keyed by the list's address and length, so two lists with equal names but different arrays are
  // cached separately.
  static std::map<std::pair<const char* const*, size_t>, std::vector<CFString*>> lists;
  std::lock_guard lock(mutex);
  // Only the first caller for a list builds its strings; later callers get the same vector.
  auto [it, added] = lists.try_emplace({options.data(), options.size()});
  if (added) {
    it->second.reserve(options.size());
    for (const char* name : options) it->second.push_back(CFStringMakeConstantString(name));
  }
  return it->second;
}

int32_t CopyOptionNames(uint32_t scope, std::span<const char* const> options, CFArray** out) {
  if (out == nullptr) return 0;
  // Only scope 0 is served; an empty list is refused rather than returned as an empty array.
  if (scope != 0 || options.empty()) return kErrorInvalidParameter;
  const std::span<CFString* const> names = OptionNameStrings(options);
  *out = CFArrayCreateWithStrings(names.data(), names.size());
  return 0;
}

int32_t CopyInstanceOptionNames(uint32_t scope, std::span<const char* const> options,
                                CFArray** out) {
  if (out == nullptr) return 0;
  if (scope != 0 || options.empty()) return kErrorInvalidParameter;
  auto array = CFRef<CFArray>::Retain(new CFArray());
  for (const char* name : options) {
    const auto text = CFRef<CFString>::Retain(new CFString(name));
    array->Append(text.Get());
  }
  *out = array.Detach();
  return 0;
}

void FormatValueTextOfRow(const ParameterDescription& row, bool instanceOptions, float value,
                          char out[kParameterValueTextSize]) {
  // Stays null for rows that are not indexed, and when the copy refuses an empty option list.
  CFRef<CFArray> names;
  if (row.unit == kParameterUnitIndexed) {
    if (instanceOptions) {
      CopyInstanceOptionNames(0, row.options, names.OutPointer());
    } else {
      CopyOptionNames(0, row.options, names.OutPointer());
    }
  }
  CFRef<CFString> text;
  // Boolean rows and rows with option names never consult the "Off" rule.
  if (row.unit != kParameterUnitBoolean && !names)
    text = CFRef<CFString>::Adopt(OffText(row.valueText, value));
  FormatParameterValueText(row, value, names.Get(), text.Get(), out);
}

void ParameterTableBuilder::Add(std::string name, ParameterDescription row) {
  // The deque keeps earlier strings in place as it grows, so every row's name pointer stays valid.
  row.name = names_.emplace_back(std::move(name)).c_str();
  rows_.push_back(row);
}
