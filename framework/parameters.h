// The parameter model shared by the plug-in base, the editor's controls, OSC and MIDI learn: the
// table entry, the unit codes, the mapping between a value and its 0..1 control position, and the
// display and unit texts.
#pragma once

#include <cstddef>
#include <cstdint>

class CFArray;
class CFString;

// Results for a parameter or property that a module does not serve.
inline constexpr int32_t kErrorInvalidParameter = -10878;
inline constexpr int32_t kErrorInvalidProperty = -10879;

// Parameter flag of the values a module can name through its value texts.
inline constexpr uint32_t kParameterFlagValuesHaveStrings = 0x200000;

// One entry of a module's static parameter table. Values are plain values in min..max everywhere
// but at the host boundary and in the controls.
struct ParameterDescription {
  const char* name;  // shown name, also the host identifier
  uint32_t unit;     // a ParameterUnit code
  float min;
  float max;
  float default_value;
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
