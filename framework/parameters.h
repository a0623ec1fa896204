// The parameter model shared by the plug-in base, the editor's controls, OSC and MIDI learn: the
// table entry, the unit codes, the mapping between a value and its 0..1 control position, and the
// display and unit texts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <vector>

class CFArray;
class CFString;

// Results for a parameter or property that a module does not serve.
inline constexpr int32_t kErrorInvalidParameter = -10878;
inline constexpr int32_t kErrorInvalidProperty = -10879;

// Parameter flag of the values a module can name through its value texts.
inline constexpr uint32_t kParameterFlagValuesHaveStrings = 0x200000;

// Which values of a parameter read "Off" in place of their number.
enum class ValueTextRule : uint8_t {
  kNone,
  kOffAtZero,        // exactly 0 (NaN is not zero)
  kOffWithinHalfMs,  // a smoothing time of -0.5..0.5 ms, inclusive: too short to smooth anything
};

// One row of a module's parameter table: all the base needs to answer for the parameter (its
// host parameter, option names, value texts and flags). Values are plain values in min..max
// everywhere but at the host boundary and in the controls.
struct ParameterDescription {
  const char* name;  // shown name, also the host identifier
  uint32_t unit;     // a ParameterUnit code
  float min;
  float max;
  float default_value;
  // The names of an indexed parameter's values, in option order; empty for none. They must live
  // as long as the process (a static array): their strings are cached by the array's address.
  std::span<const char* const> options = {};
  ValueTextRule valueText = ValueTextRule::kNone;
};

enum ParameterUnit : uint32_t {
  kParameterUnitGeneric = 0,
  kParameterUnitIndexed = 1,
  kParameterUnitBoolean = 2,
  kParameterUnitPercent = 3,
  kParameterUnitSeconds = 4,
  kParameterUnitHertz = 8,
  kParameterUnitCents = 9,
  kParameterUnitRelativeSemitones = 10,
  kParameterUnitMIDINoteNumber = 11,
  kParameterUnitDecibels = 13,
  kParameterUnitLinearGain = 14,
  kParameterUnitMixerFaderCurve = 17,
  kParameterUnitPan = 18,
  kParameterUnitBPM = 22,
  kParameterUnitBeats = 23,
  kParameterUnitMilliseconds = 24,
};

// The unit shown after a value ("Hz", "ms", ...); empty for units without one.
const char* ParameterUnitText(uint32_t unit);

// Between a control's position x in 0..1 and a plain value: Hertz logarithmic, indexed and beats
// rounded half up to whole numbers, everything else linear.
struct ParameterScaling {
  static float NormalizedToValue(float x, uint32_t unit, float min, float max);
  // min == max gives min itself rather than dividing by zero.
  static float ValueToNormalized(float value, uint32_t unit, float min, float max);
};

// snprintf that reports a cut: the length written, or -1 when the text did not fit (or the
// format failed). The output is always terminated when count > 0.
int SafeSnprintf(char* buf, size_t count, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// A number with fewer decimals as it grows: "%.3f" below 10, "%.2f" below 100, "%.1f" below 1000,
// "%.0f" from there on; NaN takes "%.3f". Returns as SafeSnprintf.
int FormatFloatByMagnitude(float v, char* out, size_t size);

// Size of a value text buffer; a name or text is shown only when it fits with its terminator.
inline constexpr size_t kParameterValueTextSize = 24;

// The display text of a value, written into out (at least kParameterValueTextSize chars).
// option_names are the module's names of an indexed parameter's values and module_text its own
// text for this value; either is null when the module has none. A name or text too long to fit
// leaves out as it was.
void FormatParameterValueText(const ParameterDescription& description, float value,
                              const CFArray* option_names, const CFString* module_text, char* out);

// ---- the answers a module gives from its table rows ----

// The display text of `value` made from the row alone, as the modules' base gives it: the option
// names of an indexed row (`instanceOptions`: names that live only as long as their instance),
// "Off" under the row's rule, else the number.
void FormatValueTextOfRow(const ParameterDescription& row, bool instanceOptions, float value,
                          char out[kParameterValueTextSize]);

bool ValueReadsOff(ValueTextRule rule, float value);

// kParameterFlagValuesHaveStrings for a parameter that has a rule, else 0.
uint32_t ParameterFlagsFor(ValueTextRule rule);

// The text of a value under a rule: a new reference to the cached "Off" when the rule matches,
// else null (the caller shows the number). Null for kNone.
CFString* OffText(ValueTextRule rule, float value);

// The cached strings of a list of option names: fetched from the constant-string cache once per
// process for each list, kept for the process, the same span for every caller. Thread-safe.
std::span<CFString* const> OptionNameStrings(std::span<const char* const> options);

// The option names of an indexed parameter, for GetParameterValueStrings:
//  - no place for the result: 0, nothing done;
//  - scope other than 0 or no names: kErrorInvalidParameter;
//  - else a new array of the names in option order in *out, which the caller owns, and 0.
int32_t CopyOptionNames(uint32_t scope, std::span<const char* const> options, CFArray** out);

// As CopyOptionNames, for names that live only as long as their instance (those its scripts
// declared): the array is made from the texts, and nothing is kept by their address, which a
// later list may reuse.
int32_t CopyInstanceOptionNames(uint32_t scope, std::span<const char* const> options,
                                CFArray** out);

// A parameter table built by code, for tables whose rows repeat (per side, per step): keeps the
// texts of the names it was given, so build it once (a function-local static) and hand the base
// Data() and Count(). Rows added after the table was handed on may move the rows.
class ParameterTableBuilder {
 public:
  ParameterTableBuilder() = default;
  // The rows point into the names kept here: a copy would point into the original's.
  ParameterTableBuilder(const ParameterTableBuilder&) = delete;
  ParameterTableBuilder& operator=(const ParameterTableBuilder&) = delete;
  ParameterTableBuilder(ParameterTableBuilder&&) = default;
  ParameterTableBuilder& operator=(ParameterTableBuilder&&) = default;

  // A row as it stands; its name must live as long as the table (a literal).
  void Add(const ParameterDescription& row) { rows_.push_back(row); }
  // A row whose name is made at run time; the builder keeps the text.
  void Add(std::string name, ParameterDescription row);

  const ParameterDescription* Data() const { return rows_.data(); }
  uint32_t Count() const { return static_cast<uint32_t>(rows_.size()); }
  std::span<const ParameterDescription> Rows() const { return rows_; }

 private:
  std::deque<std::string> names_;  // a deque keeps the texts in place as it grows
  std::vector<ParameterDescription> rows_;
};
