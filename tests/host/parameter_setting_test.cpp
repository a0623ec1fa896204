// --set values on the real modules: an option's exact name comes before a number, numbers are
// plain values, and what cannot be set is named.
#include "host/core/parameter_setting.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "support/editor_layouts.h"
#include "support/module_host.h"

namespace {

// The plain value the instance holds now.
double PlainValue(host::HostInstance& instance, const std::string& name) {
  const std::optional<host::HostParameter> parameter = instance.FindParameter(name);
  EXPECT_TRUE(parameter.has_value()) << name;
  if (!parameter) return -1;
  double normalized = -1;
  instance.Instance().GetParameterNormalizedValue(parameter->id.c_str(), &normalized);
  return parameter->info.minValue +
         normalized * (parameter->info.maxValue - parameter->info.minValue);
}

TEST(ParameterSettingTest, OptionNamesComeBeforeNumbers) {
  struct Case {
    const char* module;
    const char* text;
    const char* name;
    double plain;
  };
  const Case cases[] = {
      // Options "0.1", "1", "10", "100".
      {"lfo", "Speed Multiplier L=0.1", "Speed Multiplier L", 0},
      {"lfo", "Speed Multiplier L=1", "Speed Multiplier L", 1},
      {"lfo", "Speed Multiplier L=10", "Speed Multiplier L", 2},
      {"lfo", "Speed Multiplier L=100", "Speed Multiplier L", 3},
      // Options "16", "8".
      {"lfo", "Swing Type L=16", "Swing Type L", 0},
      {"lfo", "Swing Type L=8", "Swing Type L", 1},
      // No option of that name: the number is the plain value.
      {"lfo", "Sync L=Transport", "Sync L", 2},
      {"lfo", "Sync L=2", "Sync L", 2},
      {"lfo", "Speed L=2.5", "Speed L", 2.5},
      // Options "1" to "6"; "Input 7" has "Off", "1", ..., "10".
      {"durnetcombiner", "Target Channel=3", "Target Channel", 2},
      {"durnetcombiner", "Target Channel=0", "Target Channel", 0},
      {"durnetcombiner", "Input 7=1", "Input 7", 1},
      {"durnetcombiner", "Input 7=Off", "Input 7", 0},
  };
  for (const Case& c : cases) {
    testsupport::ModuleInstance module(c.module);
    host::ApplySetting(module.Host(), host::ParseSetting(c.text), c.module);
    EXPECT_NEAR(PlainValue(module.Host(), c.name), c.plain, 1e-6) << c.text;
  }
}

TEST(ParameterSettingTest, WhatCannotBeSetIsNamed) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"Saw L", "--set 'Saw L': expected \"Parameter Name=value\""},
      {"=1", "--set '=1': expected \"Parameter Name=value\""},
      {"Volume L=1", "--set 'Volume L=1': module lfo has no parameter named 'Volume L'"},
      {"Beat Divisor L=1/5",
       "--set 'Beat Divisor L=1/5': '1/5' is not a number nor one of \"1/1\", \"1/2\", \"1/4\", "
       "\"1/8\", \"1/16\", \"1/32\", \"1/64\", \"1/128\""},
      {"Speed L=fast", "--set 'Speed L=fast': 'fast' is not a number"},
      {"Speed L=", "--set 'Speed L=': '' is not a number"},
  };
  testsupport::ModuleInstance module("lfo");
  for (const Case& c : cases) {
    try {
      host::ApplySetting(module.Host(), host::ParseSetting(c.text), "lfo");
      ADD_FAILURE() << c.text << " was taken";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
}

// Limits are held in single precision and printed rounded ("0.05" for 0.0500000007): every limit
// as printed is taken, and sets the parameter to that limit exactly; a value that prints outside
// is refused.
TEST(ParameterSettingTest, EveryLimitAsPrintedIsTakenOnEveryModule) {
  for (const testsupport::EditorLayout& layout : testsupport::kBuiltInLayouts) {
    testsupport::ModuleInstance module(layout.module);
    for (const host::HostParameter& parameter : module.Host().Parameters()) {
      const hostapi::ParameterInfo& info = parameter.info;
      const auto setting = [&](double value) {
        const std::string text = host::PlainText(value);
        return host::ParameterSetting{info.name + "=" + text, info.name, text};
      };
      const auto& options = info.valueStrings;
      // An option's name comes first ("5" of the options "1" to "6" is 4).
      const auto option = [&](const host::ParameterSetting& s) {
        return std::find(options.begin(), options.end(), s.value) != options.end();
      };
      SCOPED_TRACE(std::string(layout.module) + " \"" + info.name + "\"");
      for (const double limit : {info.minValue, info.maxValue}) {
        const host::ParameterSetting s = setting(limit);
        if (option(s)) {
          EXPECT_NO_THROW(host::SettingValue(s, parameter)) << s.value;
        } else {
          EXPECT_EQ(host::SettingValue(s, parameter), limit) << s.value;
        }
      }
      const double span = std::max(1.0, info.maxValue - info.minValue);
      for (const double outside : {info.minValue - span, info.maxValue + span}) {
        const host::ParameterSetting s = setting(outside);
        if (option(s)) continue;
        EXPECT_THROW(host::SettingValue(s, parameter), std::invalid_argument) << s.value;
      }
    }
  }
}

}  // namespace

// What `edit` prints at its end and the default texts `params` prints ("bypass", "Off", an option
// name, a number) are taken back by --set, on every parameter of every module, and give the
// value they were printed for: at the default, the limits and a value between them.
TEST(ParameterSettingTest, EveryPrintedValueIsTakenBackOnEveryModule) {
  for (const testsupport::EditorLayout& layout : testsupport::kBuiltInLayouts) {
    testsupport::ModuleInstance module(layout.module);
    host::HostInstance& instance = module.Host();
    for (const host::HostParameter& parameter : instance.Parameters()) {
      const hostapi::ParameterInfo& info = parameter.info;
      SCOPED_TRACE(std::string(layout.module) + " \"" + info.name + "\"");
      const double middle = info.kind == hostapi::ParameterKind::kReal && info.steps == 0
                                ? (info.minValue + info.maxValue) / 2
                                : std::floor((info.minValue + info.maxValue) / 2);
      for (const double value : {info.defaultValue, info.minValue, info.maxValue, middle}) {
        instance.SetParameter(info.name, value);
        const double held = PlainValue(instance, info.name);
        // As `edit` prints it.
        const std::string printed = host::SettingText(instance, parameter);
        host::ApplySetting(instance, host::ParseSetting(info.name + "=" + printed), layout.module);
        EXPECT_NEAR(PlainValue(instance, info.name), held, 1e-5 * std::max(1.0, std::abs(held)))
            << "printed " << printed;
      }
      // As `params` prints the default.
      std::string shown;
      instance.Instance().GetParameterStringFromValue(parameter.id.c_str(), info.defaultValue,
                                                      &shown);
      instance.SetParameter(info.name, info.maxValue);
      host::ApplySetting(instance, host::ParseSetting(info.name + "=" + shown), layout.module);
      const double tolerance = info.kind == hostapi::ParameterKind::kReal && info.steps == 0
                                   ? 5e-3 * std::max(1.0, std::abs(info.defaultValue))
                                   : 1e-6;
      EXPECT_NEAR(PlainValue(instance, info.name), info.defaultValue, tolerance)
          << "shown \"" << shown << "\"";
    }
  }
}
