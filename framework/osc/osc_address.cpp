/*
 * Turns the text after "/qvrl/" into parameter targets. NextComponent cuts off one '/'-separated
 * component at a time, and a component's first character decides whether it is read as a number or
 * kept as a name. ScanDecimal reads numbers the way "%d" does. ParseOSCAddress stops at the first
 * component that does not fit and returns the targets before it with valid false. Only a parameter
 * (or "+multi1" k) component that no '/' follows ends the address with valid true.
 */
#include "framework/osc/osc_address.h"

#include <cctype>
#include <limits>

namespace QV {

namespace {

bool BeginsWithDigit(std::string_view component) {
  return !component.empty() && std::isdigit(static_cast<unsigned char>(component.front()));
}

// Cuts the next component off `rest`: the text up to the next '/', and whether a '/' ended it.
struct Component {
  std::string_view text;
  bool slash;
};

// For example, rest "a/b" gives {"a", true} and leaves "b"; the next call gives {"b", false} and
// leaves rest empty. An empty rest gives {"", false}, which every caller treats as the end.
Component NextComponent(std::string_view& rest) {
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    const Component c{rest, false};
    rest = {};
    return c;
  }
  const Component c{rest.substr(0, slash), true};
  rest.remove_prefix(slash + 1);
  return c;
}

}  // namespace

std::optional<int32_t> ScanDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  // A sign only counts when a digit follows it; "-" alone or "+x" answers none.
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i >= text.size() || !std::isdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
  int64_t value = 0;
  // Digits stop being added once value passes 2^31, so the int64 never overflows, and
  // "-2147483648" still comes out exact. "99999999999" keeps only its first eleven digits' worth
  // and saturates to INT32_MAX.
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
    if (value <= kLimit) value = value * 10 + (text[i] - '0');
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

OSCAddress ParseOSCAddress(std::string_view text) {
  OSCAddress address;
  std::string_view rest = text;
  bool multi = false;
  // A leading '+' must be exactly "+multi1/"; any other mode, or "+multi1" with nothing after it,
  // gives no targets.
  if (!rest.empty() && rest.front() == '+') {
    const Component mode = NextComponent(rest);
    if (!mode.slash || mode.text != "+multi1") return address;
    multi = true;
  }
  for (;;) {
    OSCParameterTarget target;
    const Component instance = NextComponent(rest);
    // An instance must be followed by '/', so an address that ends after an instance (or an empty
    // one) is invalid.
    if (!instance.slash) return address;
    if (BeginsWithDigit(instance.text)) {
      // Cannot be none: BeginsWithDigit guarantees a digit, and trailing text such as "3x" is
      // ignored, as with "%d".
      target.number = *ScanDecimal(instance.text);
    } else {
      target.moduleIdentifier = std::string(instance.text);
      const Component selector = NextComponent(rest);
      if (!selector.slash) return address;
      // Any selector beginning with '*' means every module number; -1 stands for it in `number`.
      if (!selector.text.empty() && selector.text.front() == '*') {
        target.number = -1;
      } else {
        const std::optional<int32_t> number = ScanDecimal(selector.text);
        if (!number) return address;
        target.number = *number;
      }
    }
    const Component parameter = NextComponent(rest);
    // Without "+multi1", a '/' after the parameter means another target follows; for example,
    // "3/gain" ends there valid, while "3/gain/" asks for a next target and fails.
    bool more = parameter.slash;
    if (multi) {
      if (!parameter.slash) return address;
      const Component k = NextComponent(rest);
      const std::optional<int32_t> value = ScanDecimal(k.text);
      if (!value) return address;
      // Saturating: k - 1 must not wrap below the int32 range.
      target.offset = *value == std::numeric_limits<int32_t>::min() ? *value : *value - 1;
      // With "+multi1", the '/' after k decides instead; "+multi1/3/gain/2" gives instance 3,
      // parameter "gain", offset 1.
      more = k.slash;
    }
    if (BeginsWithDigit(parameter.text)) {
      target.parameterIndex = *ScanDecimal(parameter.text);
    } else {
      target.parameterName = std::string(parameter.text);
    }
    address.targets.push_back(std::move(target));
    if (!more) {
      address.valid = true;
      return address;
    }
  }
}

}  // namespace QV
