/*
 * Tests the shared helpers that give parameters an "Off" text and list option names. A table of
 * rule and value cases runs ValueIsOff, OffText and ParameterFlagsFor together.
 * FormatParameterValueText then shows the returned text in place of the number. OffText hands out
 * one cached string with a new reference for each call, so each caller releases its own.
 * CopyOptionNames fills a caller's array only when it is given a place and a zero first argument.
 * OptionNameList builds its strings once, even when several threads reach it first at the same
 * time.
 */
#include "modules/shared/value_texts.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "framework/cf_types.h"
#include "framework/parameters.h"

namespace {

using modules::OffTextRule;

// Every comparison with NaN is false, so the table expects NaN to count as not off under both the
// exact-zero and the smoothing rule.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// One row: the rule, the value passed to it, and whether that value must read as off.
struct OffCase {
  OffTextRule rule;
  float value;
  bool off;
};

class OffRuleTest : public testing::TestWithParam<OffCase> {};

TEST_P(OffRuleTest, TextAndFlags) {
  const OffCase& c = GetParam();
  EXPECT_EQ(modules::ValueIsOff(c.rule, c.value), c.off);
  // Adopt takes over the reference OffText returns, so the string is released when text leaves
  // scope; a not-off value must give no string at all.
  const CFRef<CFString> text = CFRef<CFString>::Adopt(modules::OffText(c.rule, c.value));
  if (c.off) {
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Text(), "Off");
  } else {
    EXPECT_FALSE(text);
  }
  // Only kNone leaves the flags at zero; every other rule must set
  // kParameterFlagValuesHaveStrings.
  EXPECT_EQ(modules::ParameterFlagsFor(c.rule),
            c.rule == OffTextRule::kNone ? 0u : kParameterFlagValuesHaveStrings);
}

// Smoothing treats the closed band from -0.5 to 0.5 as off, so 0.5 and -0.5 are off and 0.51 is
// not; exact zero accepts both signed zeros but not 1e-30.
INSTANTIATE_TEST_SUITE_P(Table, OffRuleTest,
                         testing::Values(OffCase{OffTextRule::kExactZero, 0.0f, true},
                                         OffCase{OffTextRule::kExactZero, -0.0f, true},
                                         OffCase{OffTextRule::kExactZero, 1e-30f, false},
                                         OffCase{OffTextRule::kExactZero, 1.0f, false},
                                         OffCase{OffTextRule::kExactZero, kNaN, false},
                                         OffCase{OffTextRule::kSmoothing, 0.0f, true},
                                         OffCase{OffTextRule::kSmoothing, 0.5f, true},
                                         OffCase{OffTextRule::kSmoothing, -0.5f, true},
                                         OffCase{OffTextRule::kSmoothing, 0.51f, false},
                                         OffCase{OffTextRule::kSmoothing, -0.51f, false},
                                         OffCase{OffTextRule::kSmoothing, kNaN, false},
                                         OffCase{OffTextRule::kNone, 0.0f, false}));

// What the user sees: the module's text where it gives one, the number otherwise.
std::string Shown(OffTextRule rule, const ParameterDescription& description, float value) {
  const CFRef<CFString> text = CFRef<CFString>::Adopt(modules::OffText(rule, value));
  char out[kParameterValueTextSize] = {};
  // A non-null text replaces the number; with null the value is formatted by its unit, as 3
  // Indexed gives "3" and 0.51 ms gives "0.510".
  FormatParameterValueText(description, value, nullptr, text.Get(), out);
  return out;
}

TEST(OffText, ShownInPlaceOfTheNumber) {
  const ParameterDescription port{"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0};
  const ParameterDescription smoothing{"Smoothing", kParameterUnitMilliseconds, -500, 500, 0};
  EXPECT_EQ(Shown(OffTextRule::kExactZero, port, 0.0f), "Off");
  EXPECT_EQ(Shown(OffTextRule::kExactZero, port, 3.0f), "3");
  EXPECT_EQ(Shown(OffTextRule::kSmoothing, smoothing, 0.5f), "Off");
  EXPECT_EQ(Shown(OffTextRule::kSmoothing, smoothing, 0.51f), "0.510");
}

TEST(OffText, EveryCallerGetsAReferenceOfItsOwn) {
  // Two different rules return the same pointer, because the off text is one shared object.
  CFString* first = modules::OffText(OffTextRule::kExactZero, 0.0f);
  CFString* second = modules::OffText(OffTextRule::kSmoothing, 0.0f);
  ASSERT_EQ(first, second);  // one cached string
  const int32_t held = first->RetainCount();
  // Releasing one reference lowers the shared count by exactly one and leaves second usable, so
  // each call retained the string for its caller.
  CFRelease(first);
  EXPECT_EQ(second->RetainCount(), held - 1);
  CFRelease(second);
}

// The static is shared by every test in this file, and its strings are built on the first call.
modules::OptionNameList<3>& Colours() {
  static modules::OptionNameList<3> list{{"Red", "Green", "Blue"}};
  return list;
}

TEST(CopyOptionNames, AnswersTheContract) {
  const auto names = Colours().Names();
  // With no place for the result, the call returns zero and does nothing, whether the list has
  // names or is empty.
  EXPECT_EQ(modules::CopyOptionNames(0, names, nullptr), 0);
  EXPECT_EQ(modules::CopyOptionNames(0, {}, nullptr), 0);

  CFArray* out = nullptr;
  // A nonzero first argument or an empty list is refused, and out stays null.
  EXPECT_EQ(modules::CopyOptionNames(1, names, &out), kErrorInvalidParameter);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(modules::CopyOptionNames(0, {}, &out), kErrorInvalidParameter);
  EXPECT_EQ(out, nullptr);

  // The live-object count taken before and after shows that the single release at the end frees
  // the array and what it holds.
  const int64_t live = CFLiveObjectCount();
  ASSERT_EQ(modules::CopyOptionNames(0, names, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->RetainCount(), 1);  // the caller's
  ASSERT_EQ(out->Count(), 3u);
  EXPECT_EQ(out->StringAt(0)->Text(), "Red");
  EXPECT_EQ(out->StringAt(1)->Text(), "Green");
  EXPECT_EQ(out->StringAt(2)->Text(), "Blue");
  CFRelease(out);
  EXPECT_EQ(CFLiveObjectCount(), live);
}

// A module's lookup runs only when there is a place for the names.
int lookups = 0;
// Counts every call and returns the colours only for parameter 2, and an empty span for any other.
std::span<CFString* const> CountedColours(uint32_t parameter) {
  ++lookups;
  return parameter == 2 ? Colours().Names() : std::span<CFString* const>{};
}

TEST(CopyOptionNames, LooksNamesUpOnlyWithAPlaceForThem) {
  lookups = 0;
  EXPECT_EQ(modules::CopyOptionNames(0, 2, CountedColours, nullptr), 0);
  EXPECT_EQ(modules::CopyOptionNames(0, 5, CountedColours, nullptr), 0);
  // Neither null-place call looked anything up, not even for parameter 5, which has no names.
  EXPECT_EQ(lookups, 0);
  CFArray* out = nullptr;
  EXPECT_EQ(modules::CopyOptionNames(0, 5, CountedColours, &out), kErrorInvalidParameter);
  EXPECT_EQ(modules::CopyOptionNames(1, 2, CountedColours, &out), kErrorInvalidParameter);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(modules::CopyOptionNames(0, 2, CountedColours, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->Count(), 3u);
  CFRelease(out);
  // Each of the three calls given a place did a lookup, including the one refused for its nonzero
  // first argument.
  EXPECT_EQ(lookups, 3);
}

TEST(OptionNameList, FetchesItsStringsOnceAndKeepsThem) {
  const auto first = Colours().Names();
  const auto again = Colours().Names();
  ASSERT_EQ(first.size(), 3u);
  // The same data pointer on both calls shows that the strings are kept rather than rebuilt.
  EXPECT_EQ(first.data(), again.data());
  EXPECT_EQ(first[1]->Text(), "Green");
}

// Instances on several threads ask for the same names for the first time together.
TEST(OptionNameList, ConcurrentFirstUseGivesOneList) {
  constexpr int kThreads = 4;
  std::array<const CFString*, kThreads> seen{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      // All four threads run the same lambda, so this static is shared, and C++ runs its
      // initialisation once even when threads enter it together.
      static modules::OptionNameList<2> list{{"Up", "Down"}};
      for (int i = 0; i < 100; ++i) {
        CFArray* out = nullptr;
        ASSERT_EQ(modules::CopyOptionNames(0, list.Names(), &out), 0);
        CFRelease(out);
      }
      // Each thread records the first string pointer; all four must match for there to have been
      // one list.
      seen[t] = list.Names()[0];
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const CFString* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->Text(), "Up");
}

}  // namespace
