// "Parameter Name=value" as mirelock-host's --set gives it, applied to an instance.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "host/core/host_instance.h"

namespace host {

struct ParameterSetting {
  std::string text;  // as given, for messages
  std::string name;
  std::string value;
};

// Throws std::invalid_argument when the text has no name before its last '='.
ParameterSetting ParseSetting(const std::string& text);

// The text the module shows for a plain value of the parameter.
using ValueText = std::function<std::string(double plain)>;

// The plain value of the setting: the parameter's option of exactly that name first (option
// names may be numbers: "8" of the options "16", "8" is 1), else a number within the parameter's
// range as PlainText prints it (a printed limit gives that limit), else the text the module shows
// for its limits, its default or a whole value between ("bypass", "Off"; needs `valueText`).
// Throws std::invalid_argument with a one-line message otherwise.
double SettingValue(const ParameterSetting& setting, const HostParameter& parameter,
                    const ValueText& valueText = {});

// The parameter's value on the instance now, as SettingValue takes it back: its option name, or
// else its plain value as PlainText prints it.
std::string SettingText(HostInstance& instance, const HostParameter& parameter);

// Sets it on an instance of the module `moduleID` (named in messages); throws
// std::invalid_argument for an unknown parameter or a value it cannot take.
void ApplySetting(HostInstance& instance, const ParameterSetting& setting,
                  const std::string& moduleID);

// "a", "b", "c"
std::string Quoted(const std::vector<std::string>& texts);

}  // namespace host
