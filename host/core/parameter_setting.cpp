/*
 * Turns --set "Name=value" texts into parameter values. ParseSetting splits the text at its last
 * '='. SettingValue reads the value as one of the parameter's value strings, as a number, or as a
 * text the instance shows for some value. ApplySetting finds the parameter by name and sends the
 * result through HostInstance::SetParameter. SettingText goes the other way, printing the current
 * value as its option string or as a number.
 */
#include "host/core/parameter_setting.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

namespace host {
namespace {

bool ParseNumber(const std::string& text, double* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(*value);
}

// A value as PlainText prints it, read back.
double PrintedValue(double value) {
  double printed = value;
  return ParseNumber(PlainText(value), &printed) ? printed : value;
}

// Whole values past this many are not searched for a text.
constexpr double kMostSearchedValues = 4096;

// The plain value whose shown text is `text`: a limit, the default or a whole value between the
// limits ("Off" may name the middle of a range, as 0 of -500 .. 500 ms).
std::optional<double> ValueOfText(const std::string& text, const hostapi::ParameterInfo& info,
                                  const ValueText& valueText) {
  if (!valueText) return std::nullopt;
  for (const double v : {info.minValue, info.maxValue, info.defaultValue}) {
    if (valueText(v) == text) return v;
  }
  // Past 4096 whole values the search is skipped, which bounds the calls to valueText; a range of
  // -500 .. 500 tries 1001 values.
  if (info.maxValue - info.minValue > kMostSearchedValues) return std::nullopt;
  for (double v = std::ceil(info.minValue); v <= info.maxValue; ++v) {
    if (valueText(v) == text) return v;
  }
  return std::nullopt;
}

}  // namespace

ParameterSetting ParseSetting(const std::string& text) {
  // The last '=' splits the text, so "A=B=3" gives name "A=B" and value "3"; a text starting with
  // '=' has no name and is rejected.
  const size_t equals = text.rfind('=');
  if (equals == std::string::npos || equals == 0) {
    throw std::invalid_argument("--set '" + text + "': expected \"Parameter Name=value\"");
  }
  return {text, text.substr(0, equals), text.substr(equals + 1)};
}

double SettingValue(const ParameterSetting& setting, const HostParameter& parameter,
                    const ValueText& valueText) {
  const hostapi::ParameterInfo& info = parameter.info;
  const std::vector<std::string>& options = info.valueStrings;
  // Option strings are tried first and map to the minimum plus their index: with options "Off",
  // "On" and a minimum of 0, "On" gives 1.
  const auto option = std::find(options.begin(), options.end(), setting.value);
  if (option != options.end()) return info.minValue + static_cast<double>(option - options.begin());
  double value = 0;
  if (!ParseNumber(setting.value, &value)) {
    if (const std::optional<double> shown = ValueOfText(setting.value, info, valueText)) {
      return *shown;
    }
    std::string message = "--set '" + setting.text + "': '" + setting.value + "' is not a number";
    if (!options.empty()) message += " nor one of " + Quoted(options);
    throw std::invalid_argument(message);
  }
  // The limits are held in single precision and printed rounded: a limit typed as printed may
  // lie a little outside the held one, and is taken as that limit.
  const double printedMin = PrintedValue(info.minValue);
  const double printedMax = PrintedValue(info.maxValue);
  // With a held minimum of 0.1f, a typed 0.1 lies below it but equals the printed limit, so it
  // passes here and maps to the held limit below.
  if (value < std::min(info.minValue, printedMin) || value > std::max(info.maxValue, printedMax)) {
    throw std::invalid_argument("--set '" + setting.text + "': " + setting.value + " is outside " +
                                PlainText(info.minValue) + " .. " + PlainText(info.maxValue));
  }
  if (value == printedMin) return info.minValue;
  if (value == printedMax) return info.maxValue;
  // A value between a held limit and its printed one that does not equal the printed value is
  // pulled to the held limit.
  return std::clamp(value, info.minValue, info.maxValue);
}

void ApplySetting(HostInstance& instance, const ParameterSetting& setting,
                  const std::string& moduleID) {
  const std::optional<HostParameter> parameter = instance.FindParameter(setting.name);
  if (!parameter) {
    throw std::invalid_argument("--set '" + setting.text + "': module " + moduleID +
                                " has no parameter named '" + setting.name + "'");
  }
  // Asks the instance for the text it shows for a plain value of this parameter, for ValueOfText
  // to compare with.
  const ValueText valueText = [&](double plain) {
    std::string text;
    instance.Instance().GetParameterStringFromValue(parameter->id.c_str(), plain, &text);
    return text;
  };
  instance.SetParameter(setting.name, SettingValue(setting, *parameter, valueText));
}

std::string SettingText(HostInstance& instance, const HostParameter& parameter) {
  const hostapi::ParameterInfo& info = parameter.info;
  double normalized = 0;
  instance.Instance().GetParameterNormalizedValue(parameter.id.c_str(), &normalized);
  // Plain values come linearly from the normalized one: 0.5 of 0 .. 10 is 5. The option index is
  // the rounded distance from the minimum; outside the options the number is printed.
  const double plain = info.minValue + normalized * (info.maxValue - info.minValue);
  const std::vector<std::string>& options = info.valueStrings;
  const double option = std::round(plain - info.minValue);
  if (!options.empty() && option >= 0 && option < static_cast<double>(options.size())) {
    return options[static_cast<size_t>(option)];
  }
  return PlainText(plain);
}

std::string Quoted(const std::vector<std::string>& texts) {
  std::string out;
  // For example, {"Off", "On"} gives "Off", "On", each in double quotes.
  for (const std::string& text : texts) out += (out.empty() ? "\"" : ", \"") + text + "\"";
  return out;
}

}  // namespace host
