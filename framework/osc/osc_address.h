// "/qvrl/" addresses: one message sets parameters of any instance in the process, named by the
// process-wide instance number or by module identifier and module number, each parameter by
// index or by name. The grammar after the prefix:
//
//   [ "+multi1" "/" ] target { "/" target }
//   target    := instance "/" parameter            (with "+multi1": ... "/" k)
//   instance  := number | identifier "/" selector   (selector: "*..." for all, or a number)
//   parameter := number | name
//
// A component is a number when it begins with a decimal digit, read as "%d" reads it. Parsing
// is pure; RouteOSCParameter applies one target through the instance registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace QV {

inline constexpr std::string_view kAddressedPrefix = "/qvrl/";

struct OSCParameterTarget {
  std::optional<std::string> moduleIdentifier;  // none: `number` is an instance number
  int32_t number = 0;                           // instance or module number; -1 for "*"
  std::optional<std::string> parameterName;     // none: `parameterIndex` names the parameter
  int32_t parameterIndex = -1;
  int32_t offset = 0;  // k - 1 with "+multi1"

  bool operator==(const OSCParameterTarget&) const = default;
};

struct OSCAddress {
  // Every target before the first fault, in address order; each takes one float argument.
  std::vector<OSCParameterTarget> targets;
  // False when the address fails after `targets`: they are still applied, then the message
  // fails.
  bool valid = false;
};

// Parses the text that follows "/qvrl/".
OSCAddress ParseOSCAddress(std::string_view text);

// A decimal number at the start of text as "%d" scans it: blanks, an optional sign, at least
// one digit; the value saturates at the int32 range. None when no digit follows.
std::optional<int32_t> ScanDecimal(std::string_view text);

// Sets the addressed parameter of every matching registered instance (plain value), under the
// registry lock. Nothing matches, a missing name or an index out of range set nothing.
void RouteOSCParameter(const OSCParameterTarget& target, float value);

}  // namespace QV
