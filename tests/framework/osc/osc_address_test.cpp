// The "/qvrl/" grammar, the "%d" number scan it rests on, and reply URLs.
#include <gtest/gtest.h>

#include "framework/osc/osc_address.h"
#include "framework/osc/osc_transport.h"

namespace {

using QV::OSCParameterTarget;
using QV::ParseOSCAddress;

// Builds the expected target for a numeric form: instance number and parameter index, with no
// module identifier or name.
OSCParameterTarget ByInstance(int32_t instance, int32_t index, int32_t offset = 0) {
  OSCParameterTarget t;
  t.number = instance;
  t.parameterIndex = index;
  t.offset = offset;
  return t;
}

// Builds the expected target for a module-identifier form: per-module number and parameter name,
// with the index left at its default.
OSCParameterTarget ByModule(const char* id, int32_t number, const char* name, int32_t offset = 0) {
  OSCParameterTarget t;
  t.moduleIdentifier = id;
  t.number = number;
  t.parameterName = name;
  t.offset = offset;
  return t;
}

// A non-numeric part after an instance number becomes a name with parameterIndex -1; this mirrors
// that.
OSCParameterTarget Named(OSCParameterTarget t, const char* name) {
  t.parameterName = name;
  t.parameterIndex = -1;
  return t;
}

TEST(OSCAddressTest, ParsesEveryAddressForm) {
  struct Case {
    const char* text;
    std::vector<OSCParameterTarget> targets;
    bool valid;
  };
  // "*" and "*all" parse as number -1, the same as an explicit -1. A numeric third part gives
  // index 0 and no name.
  OSCParameterTarget lfoIndex0 = ByModule("MRLFO", -1, "");
  lfoIndex0.parameterName.reset();
  lfoIndex0.parameterIndex = 0;
  OSCParameterTarget negativeModule = lfoIndex0;
  negativeModule.number = -1;
  // In "+multi1" forms the trailing number n gives offset n - 1. So "3/4/2" becomes offset 1,
  // "3/4/3" offset 2, "/1" offset 0 and "/0" offset -1.
  const Case cases[] = {
      {"3/5", {ByInstance(3, 5)}, true},
      {"0/5", {ByInstance(0, 5)}, true},
      {"12abc/7x", {ByInstance(12, 7)}, true},  // "%d" reads the leading digits
      {"MRLFO/2/Rate", {ByModule("MRLFO", 2, "Rate")}, true},
      {"MRLFO/*/0", {lfoIndex0}, true},
      {"MRLFO/*all/0", {lfoIndex0}, true},
      {"MRLFO/-1/0", {negativeModule}, true},
      {"MRLFO/ 2/Rate", {ByModule("MRLFO", 2, "Rate")}, true},
      {"3/OSC Port Offset", {Named(ByInstance(3, -1), "OSC Port Offset")}, true},
      {"3/", {Named(ByInstance(3, -1), "")}, true},
      {"3/5/4/6", {ByInstance(3, 5), ByInstance(4, 6)}, true},
      {"3/5/MRLFO/1/Rate", {ByInstance(3, 5), ByModule("MRLFO", 1, "Rate")}, true},
      {"+multi1/3/4/2/3/4/3", {ByInstance(3, 4, 1), ByInstance(3, 4, 2)}, true},
      {"+multi1/MRLFO/1/Rate/1", {ByModule("MRLFO", 1, "Rate", 0)}, true},
      {"+multi1/3/4/0", {ByInstance(3, 4, -1)}, true},
      // Faults: the targets before them are still applied.
      {"3/5/7", {ByInstance(3, 5)}, false},
      {"3/5/", {ByInstance(3, 5)}, false},
      {"3", {}, false},
      {"", {}, false},
      {"MRLFO/2", {}, false},
      {"MRLFO/x/Rate", {}, false},
      {"MRLFO//Rate", {}, false},
      {"+multi2/3/5/1", {}, false},
      {"+multi1", {}, false},
      {"+multi1/3/5", {}, false},
      {"+multi1/3/5/x", {}, false},
      {"+multi1/3/4/2/3/4", {ByInstance(3, 4, 1)}, false},
  };
  // Besides the valid flag, each case checks that the targets parsed before a fault are kept,
  // field by field.
  for (const Case& c : cases) {
    const QV::OSCAddress parsed = ParseOSCAddress(c.text);
    EXPECT_EQ(parsed.valid, c.valid) << c.text;
    ASSERT_EQ(parsed.targets.size(), c.targets.size()) << c.text;
    for (size_t i = 0; i < c.targets.size(); ++i) {
      const OSCParameterTarget& got = parsed.targets[i];
      const OSCParameterTarget& want = c.targets[i];
      EXPECT_EQ(got.moduleIdentifier, want.moduleIdentifier) << c.text << " #" << i;
      EXPECT_EQ(got.number, want.number) << c.text << " #" << i;
      EXPECT_EQ(got.parameterName, want.parameterName) << c.text << " #" << i;
      EXPECT_EQ(got.parameterIndex, want.parameterIndex) << c.text << " #" << i;
      EXPECT_EQ(got.offset, want.offset) << c.text << " #" << i;
    }
  }
}

// ScanDecimal skips leading spaces, takes a sign, and stops at the first non-digit. It clamps
// values beyond int32 to INT32_MAX or INT32_MIN and yields nullopt when no digit follows.
TEST(OSCAddressTest, ScansDecimalsAsPercentD) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  };
  const Case cases[] = {
      {"17", 17},
      {"17abc", 17},
      {"  -4", -4},
      {"+9", 9},
      {"007", 7},
      {"99999999999", INT32_MAX},
      {"-99999999999", INT32_MIN},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"x1", std::nullopt},
      {"*", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(QV::ScanDecimal(c.text), c.value) << c.text;
}

TEST(OSCAddressTest, SplitsReplyURLs) {
  struct Case {
    std::string url;
    std::string host;
    int32_t port;
  };
  const Case cases[] = {
      {"osc.udp://127.0.0.1:9000", "127.0.0.1", 9000},
      {"osc.udp://localhost:9000/", "localhost", 9000},
      {"10.0.0.2:57120", "10.0.0.2", 57120},
      {"osc.udp://somehost", "somehost", -1},
      {"OSC.UDP://h:1", "OSC.UDP", 0},  // the scheme is matched exactly
      {"h:", "h", 0},
      {std::string(2000, 'a') + ":7", std::string(1023, 'a'), -1},  // cut to 1023 first
  };
  for (const Case& c : cases) {
    const QV::OSCURL parsed = QV::ParseOSCURL(c.url);
    EXPECT_EQ(parsed.host, c.host) << c.url.substr(0, 40);
    EXPECT_EQ(parsed.port, c.port) << c.url.substr(0, 40);
  }
}

}  // namespace
