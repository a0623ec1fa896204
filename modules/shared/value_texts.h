// The value texts and option names that many modules answer in the same way. A parameter may show
// "Off" for a special value (exactly zero, or a smoothing time too short to smooth anything); an
// indexed parameter may have a list of option names. The name lists are fetched from the
// constant-string cache once per process and shared by every instance.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "framework/cf_types.h"
#include "framework/parameters.h"

namespace modules {

// Which values of a parameter read "Off".
enum class OffTextRule {
  kNone,       // the module names none of the parameter's values
  kExactZero,  // exactly 0 (NaN is not zero)
  kSmoothing,  // -0.5..0.5 milliseconds, inclusive
};

bool ValueIsOff(OffTextRule rule, float value);

// kParameterFlagValuesHaveStrings for a parameter that has a rule, else 0.
uint32_t ParameterFlagsFor(OffTextRule rule);

// The text of a value of a parameter that has a rule: a new reference to the cached "Off" when the
// rule matches, else null (the caller shows the number). Null for kNone.
CFString* OffText(OffTextRule rule, float value);

// The option names of an indexed parameter, for the module's GetParameterValueStrings:
//  - no place for the result: 0, nothing done;
//  - scope other than 0 or no names: kErrorInvalidParameter;
//  - else a new array of the names in option order in *out, which the caller owns, and 0.
int32_t CopyOptionNames(uint32_t scope, std::span<CFString* const> names, CFArray** out);

// The same with a module's own lookup, which runs only when there is a place for the result.
using OptionNamesLookup = std::span<CFString* const> (*)(uint32_t parameter);
int32_t CopyOptionNames(uint32_t scope, uint32_t parameter, OptionNamesLookup namesOf,
                        CFArray** out);

// A fixed list of option names as cached strings. Build one inside a function-local static so
// that the strings are fetched once, on first use, under the language's thread-safe
// initialisation.
template <size_t N>
class OptionNameList {
 public:
  explicit OptionNameList(const std::array<const char*, N>& literals) {
    for (size_t i = 0; i < N; ++i) strings_[i] = CFStringMakeConstantString(literals[i]);
  }
  std::span<CFString* const> Names() const { return strings_; }

 private:
  std::array<CFString*, N> strings_{};
};

template <size_t N>
OptionNameList(const std::array<const char*, N>&) -> OptionNameList<N>;

}  // namespace modules
