// Value texts and option names as the base answers them from a table row.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "framework/cf_types.h"
#include "framework/parameters.h"

namespace {

// Used to show that NaN never reads as off under any rule.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct OffCase {
  ValueTextRule rule;
  float value;
  bool off;
};

class OffRuleTest : public testing::TestWithParam<OffCase> {};

// OffText returns a string only when the value reads off, and Adopt takes that reference so it is
// released at the end of the test. Any rule except kNone marks the parameter's values as having
// strings.
TEST_P(OffRuleTest, TextAndFlags) {
  const OffCase& c = GetParam();
  EXPECT_EQ(ValueReadsOff(c.rule, c.value), c.off);
  const CFRef<CFString> text = CFRef<CFString>::Adopt(OffText(c.rule, c.value));
  if (c.off) {
    ASSERT_TRUE(text);
    EXPECT_EQ(text->Text(), "Off");
  } else {
    EXPECT_FALSE(text);
  }
  EXPECT_EQ(ParameterFlagsFor(c.rule),
            c.rule == ValueTextRule::kNone ? 0u : kParameterFlagValuesHaveStrings);
}

// Zero counts for kOffAtZero only when exact: -0.0 compares equal to it, while 1e-30 does not. The
// half-millisecond rule includes both ends, so ±0.5 read off and ±0.51 do not; NaN fails every
// comparison and never reads off.
INSTANTIATE_TEST_SUITE_P(Table, OffRuleTest,
                         testing::Values(OffCase{ValueTextRule::kOffAtZero, 0.0f, true},
                                         OffCase{ValueTextRule::kOffAtZero, -0.0f, true},
                                         OffCase{ValueTextRule::kOffAtZero, 1e-30f, false},
                                         OffCase{ValueTextRule::kOffAtZero, 1.0f, false},
                                         OffCase{ValueTextRule::kOffAtZero, kNaN, false},
                                         OffCase{ValueTextRule::kOffWithinHalfMs, 0.0f, true},
                                         OffCase{ValueTextRule::kOffWithinHalfMs, 0.5f, true},
                                         OffCase{ValueTextRule::kOffWithinHalfMs, -0.5f, true},
                                         OffCase{ValueTextRule::kOffWithinHalfMs, 0.51f, false},
                                         OffCase{ValueTextRule::kOffWithinHalfMs, -0.51f, false},
                                         OffCase{ValueTextRule::kOffWithinHalfMs, kNaN, false},
                                         OffCase{ValueTextRule::kNone, 0.0f, false}));

// What the user sees: the module's text where it gives one, the number otherwise.
std::string Shown(ValueTextRule rule, const ParameterDescription& description, float value) {
  // Null when the value does not read off, in which case the formatter falls back to the number,
  // for example "3" for an indexed value or "0.510" for milliseconds.
  const CFRef<CFString> text = CFRef<CFString>::Adopt(OffText(rule, value));
  char out[kParameterValueTextSize] = {};
  FormatParameterValueText(description, value, nullptr, text.Get(), out);
  return out;
}

TEST(OffText, ShownInPlaceOfTheNumber) {
  const ParameterDescription port{"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0};
  const ParameterDescription smoothing{"Smoothing", kParameterUnitMilliseconds, -500, 500, 0};
  EXPECT_EQ(Shown(ValueTextRule::kOffAtZero, port, 0.0f), "Off");
  EXPECT_EQ(Shown(ValueTextRule::kOffAtZero, port, 3.0f), "3");
  EXPECT_EQ(Shown(ValueTextRule::kOffWithinHalfMs, smoothing, 0.5f), "Off");
  EXPECT_EQ(Shown(ValueTextRule::kOffWithinHalfMs, smoothing, 0.51f), "0.510");
}

// Both rules return the same cached string, but each call adds a reference, so every caller must
// release its own. Releasing one drops the count by exactly one.
TEST(OffText, EveryCallerGetsAReferenceOfItsOwn) {
  CFString* first = OffText(ValueTextRule::kOffAtZero, 0.0f);
  CFString* second = OffText(ValueTextRule::kOffWithinHalfMs, 0.0f);
  ASSERT_EQ(first, second);  // one cached string
  const int32_t held = first->RetainCount();
  CFRelease(first);
  EXPECT_EQ(second->RetainCount(), held - 1);
  CFRelease(second);
}

constexpr const char* kColours[] = {"Red", "Green", "Blue"};

TEST(CopyOptionNames, AnswersTheContract) {
  // With no output pointer the call does nothing and succeeds. With an output pointer, a first
  // argument of 1 or an empty list is refused, and the output stays null.
  EXPECT_EQ(CopyOptionNames(0, kColours, nullptr), 0);
  EXPECT_EQ(CopyOptionNames(0, {}, nullptr), 0);

  CFArray* out = nullptr;
  EXPECT_EQ(CopyOptionNames(1, kColours, &out), kErrorInvalidParameter);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(CopyOptionNames(0, {}, &out), kErrorInvalidParameter);
  EXPECT_EQ(out, nullptr);

  // The cache is filled before counting live objects, so its kept strings are not counted. After
  // the array is released, the count returns to where it was.
  OptionNameStrings(kColours);  // the cached names stay for the process
  const int64_t live = CFLiveObjectCount();
  ASSERT_EQ(CopyOptionNames(0, kColours, &out), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->RetainCount(), 1);  // the caller's
  ASSERT_EQ(out->Count(), 3u);
  EXPECT_EQ(out->StringAt(0)->Text(), "Red");
  EXPECT_EQ(out->StringAt(1)->Text(), "Green");
  EXPECT_EQ(out->StringAt(2)->Text(), "Blue");
  CFRelease(out);
  EXPECT_EQ(CFLiveObjectCount(), live);
}

TEST(OptionNameStrings, FetchedOncePerListAndKept) {
  // A second call returns the same storage. Lists are told apart by pointer and length, so a
  // two-name prefix of the same array gets a separate list.
  const auto first = OptionNameStrings(kColours);
  const auto again = OptionNameStrings(kColours);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first.data(), again.data());
  EXPECT_EQ(first[1], CFStringMakeConstantString(kColours[1]));  // from the constant-string cache
  EXPECT_EQ(first[1]->Text(), "Green");
  // A list that starts like another but is shorter is a list of its own.
  const auto two = OptionNameStrings(std::span<const char* const>(kColours, 2));
  EXPECT_EQ(two.size(), 2u);
  EXPECT_TRUE(OptionNameStrings({}).empty());
}

// Instances on several threads ask for the same names for the first time together.
TEST(OptionNameStrings, ConcurrentFirstUseGivesOneList) {
  // Four threads each copy the names 100 times and then record the first cached string. Every
  // thread must see the same pointer, so the list is built only once.
  static constexpr const char* kDirections[] = {"Up", "Down"};
  constexpr int kThreads = 4;
  std::array<const CFString*, kThreads> seen{};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&seen, t] {
      for (int i = 0; i < 100; ++i) {
        CFArray* out = nullptr;
        ASSERT_EQ(CopyOptionNames(0, kDirections, &out), 0);
        CFRelease(out);
      }
      seen[t] = OptionNameStrings(kDirections)[0];
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const CFString* s : seen) EXPECT_EQ(s, seen[0]);
  EXPECT_EQ(seen[0]->Text(), "Up");
}

// Names made at run time keep their text for as long as the table.
TEST(ParameterTableBuilder, KeepsTheNamesItMade) {
  // Names built from temporary std::strings must outlive both the temporaries and the move. The
  // table holds 97 rows, one plus 96 steps, and a step's options point straight at kColours, while
  // its value text defaults to kNone.
  ParameterTableBuilder table;
  table.Add({"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}, ValueTextRule::kOffAtZero});
  for (int step = 1; step <= 96; ++step) {
    table.Add("Step " + std::to_string(step), {nullptr, kParameterUnitIndexed, 0, 2, 0, kColours});
  }
  const ParameterTableBuilder moved = std::move(table);
  ASSERT_EQ(moved.Count(), 97u);
  EXPECT_STREQ(moved.Data()[0].name, "OSC Port Offset");
  EXPECT_EQ(moved.Data()[0].valueText, ValueTextRule::kOffAtZero);
  EXPECT_STREQ(moved.Data()[1].name, "Step 1");
  EXPECT_STREQ(moved.Data()[96].name, "Step 96");
  EXPECT_EQ(moved.Data()[96].options.data(), kColours);
  EXPECT_EQ(moved.Data()[96].valueText, ValueTextRule::kNone);
}

}  // namespace
