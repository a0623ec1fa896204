/*
 * Tests the reference-counted object layer: the process-wide constant-string cache, arrays that
 * copy the strings they are given, retain and release across threads, the CFRef holder, and the
 * DebugPrintf output sink. The constant-string cache is shared by every test in the binary, so a
 * test that releases it must set it up again before the next lookup. A freshly constructed object
 * starts with no references; CFRetain or CFRef::Retain gives it its first.
 */
#include "framework/cf_types.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Counts its own destructions, to see exactly when the last release happens.
class CountedObject : public CFType {
 public:
  explicit CountedObject(std::atomic<int>* destroyed) : destroyed_(destroyed) {}
  // Counts through a shared atomic, so a test can see a destruction that happens on another
  // thread.
  ~CountedObject() override { destroyed_->fetch_add(1); }

 private:
  std::atomic<int>* destroyed_;
};

// Lookups are keyed by the literal's address, and the cache keeps the only reference, so callers
// must not release what they get.
TEST(CFConstantStringTest, SameLiteralGivesSameObject) {
  static const char kText[] = "Sine";
  CFString* first = CFStringMakeConstantString(kText);
  CFString* second = CFStringMakeConstantString(kText);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_STREQ(first->CString(), "Sine");
  // Held once by the cache, not once per call.
  EXPECT_EQ(first->RetainCount(), 1);
}

// Two named static arrays are distinct objects even with equal text, unlike plain literals that a
// compiler may merge, so this shows the key is the address and not the content.
TEST(CFConstantStringTest, EqualTextAtTwoAddressesGivesTwoObjects) {
  static const char kFirst[] = "Square";
  static const char kSecond[] = "Square";
  CFString* first = CFStringMakeConstantString(kFirst);
  CFString* second = CFStringMakeConstantString(kSecond);
  EXPECT_NE(first, second);
  EXPECT_EQ(first->Text(), second->Text());
}

TEST(CFConstantStringTest, ReleasingTheCacheDestroysItsStringsAndStartsAfresh) {
  static const char kText[] = "Released with the cache";
  CFStringMakeConstantString(kText);
  const int64_t before = CFLiveObjectCount();
  CFStringReleaseConstantStrings();
  // Only "less than", because strings cached by earlier tests are destroyed too.
  EXPECT_LT(CFLiveObjectCount(), before);

  // Sets the cache up again before the next lookup; the string found then is a new object held
  // once.
  InitConstantStringCache();
  CFString* again = CFStringMakeConstantString(kText);
  EXPECT_STREQ(again->CString(), kText);
  EXPECT_EQ(again->RetainCount(), 1);
}

TEST(CFConstantStringTest, ConcurrentFirstUseGivesOneObjectPerLiteral) {
  static const char kLiterals[][8] = {"Tri", "Saw", "Ramp", "Noise", "S&H", "Step", "Ext", "Env"};
  constexpr size_t kCount = std::size(kLiterals);
  constexpr int kThreads = 8;
  std::vector<std::array<CFString*, kCount>> seen(kThreads);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      // Each thread walks the literals from a different start so they collide on first use.
      for (size_t i = 0; i < kCount; ++i) {
        // Thread 3, for example, visits literals 3, 4, 5, 6, 7, 0, 1, 2; at each step the eight
        // threads ask for eight different literals.
        const size_t k = (i + static_cast<size_t>(t)) % kCount;
        seen[static_cast<size_t>(t)][k] = CFStringMakeConstantString(kLiterals[k]);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  for (size_t k = 0; k < kCount; ++k) {
    CFString* expected = CFStringMakeConstantString(kLiterals[k]);
    // A count of 1 shows that no racing creator left an extra reference or a second object behind.
    EXPECT_EQ(expected->RetainCount(), 1) << kLiterals[k];
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<size_t>(t)][k], expected);
  }
}

TEST(CFArrayTest, ArrayOfCachedStringsOwnsIndependentCopies) {
  static const char kOff[] = "Off";
  static const char kOn[] = "On";
  const CFString* names[] = {CFStringMakeConstantString(kOff), CFStringMakeConstantString(kOn)};
  // Taken after both cached strings exist, so the difference counts only what the array creates.
  const int64_t before = CFLiveObjectCount();

  CFArray* array = CFArrayCreateWithStrings(names, 2);
  EXPECT_EQ(CFLiveObjectCount(), before + 3);  // the array and its two copies
  EXPECT_EQ(array->RetainCount(), 1);
  ASSERT_EQ(array->Count(), 2u);
  // A different pointer with the same text shows a copy was made.
  EXPECT_NE(array->StringAt(0), names[0]);
  EXPECT_STREQ(array->StringAt(0)->CString(), "Off");
  EXPECT_STREQ(array->StringAt(1)->CString(), "On");
  // Past the end (count 2) gives null, not a fault.
  EXPECT_EQ(array->StringAt(2), nullptr);

  CFRelease(array);
  // Back to the earlier count: releasing the array released its two copies as well.
  EXPECT_EQ(CFLiveObjectCount(), before);
  // The cached strings are untouched (a use after free here would show under ASan).
  EXPECT_EQ(names[0]->RetainCount(), 1);
  EXPECT_STREQ(names[1]->CString(), "On");
}

TEST(CFArrayTest, NullEntryKeepsTheIndicesAligned) {
  const CFString* names[] = {nullptr, CFStringMakeConstantString("Second")};
  auto array = CFRef<CFArray>::Adopt(CFArrayCreateWithStrings(names, 2));
  ASSERT_EQ(array->Count(), 2u);
  // A null entry becomes an empty string, so "Second" stays at index 1.
  EXPECT_STREQ(array->StringAt(0)->CString(), "");
  EXPECT_STREQ(array->StringAt(1)->CString(), "Second");
}

TEST(CFArrayTest, ElementThatIsNoStringIsNotTakenForOne) {
  std::atomic<int> destroyed{0};
  {
    // Retain gives the new array its first reference, from 0 to 1.
    auto array = CFRef<CFArray>::Retain(new CFArray());
    array->Append(new CountedObject(&destroyed));
    // StringAt gives null for an element that is not a string, rather than treating it as one.
    EXPECT_EQ(array->StringAt(0), nullptr);
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 1);
}

// Trace: new gives 0, Retain gives 1, four more give 5, Release gives 4, one per thread. Each
// thread's final Release takes one away, and the one that reaches 0 destroys the object.
TEST(CFTypeTest, ConcurrentRetainAndReleaseDestroyExactlyOnce) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::atomic<int> destroyed{0};
  auto* object = new CountedObject(&destroyed);
  object->Retain();
  // Each thread holds a reference of its own and drops it at the end; the last drop destroys.
  for (int t = 0; t < kThreads; ++t) object->Retain();
  object->Release();

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < kRounds; ++i) {
        object->Retain();
        object->Release();
      }
      object->Release();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(CFRefTest, HoldsExactlyTheReferencesItWasGiven) {
  std::atomic<int> destroyed{0};
  auto* object = new CountedObject(&destroyed);
  {
    // Adopt takes over the reference CFRetain made, so the count is 1, not 2.
    auto adopted = CFRef<CountedObject>::Adopt(CFRetain(object));
    EXPECT_EQ(object->RetainCount(), 1);
    {
      auto retained = CFRef<CountedObject>::Retain(object);
      CFRef<CountedObject> copy = retained;
      EXPECT_EQ(object->RetainCount(), 3);
      // A move hands the reference on without touching the count, which stays 3, and leaves the
      // source empty.
      CFRef<CountedObject> moved = std::move(copy);
      EXPECT_FALSE(copy);
      EXPECT_EQ(object->RetainCount(), 3);
    }
    // Leaving the scope dropped the two references held by retained and moved.
    EXPECT_EQ(object->RetainCount(), 1);
    EXPECT_EQ(destroyed.load(), 0);
  }
  EXPECT_EQ(destroyed.load(), 1);
}

TEST(CFRefTest, OutPointerReceivesANewReferenceAndDropsTheOldOne) {
  std::atomic<int> destroyed{0};
  auto make = [&destroyed](CountedObject** out) { *out = CFRetain(new CountedObject(&destroyed)); };
  CFRef<CountedObject> ref;
  make(ref.OutPointer());
  ASSERT_TRUE(ref);
  EXPECT_EQ(ref->RetainCount(), 1);
  // OutPointer drops the object it held before the new one is written, hence one destruction.
  make(ref.OutPointer());
  EXPECT_EQ(destroyed.load(), 1);

  // Detach hands the reference out without releasing it; the caller must release it.
  CountedObject* handed_on = ref.Detach();
  EXPECT_FALSE(ref);
  EXPECT_EQ(destroyed.load(), 1);
  CFRelease(handed_on);
  EXPECT_EQ(destroyed.load(), 2);
}

// Captures debugger output; the sink may be called from any thread.
std::mutex g_captured_mutex;
std::string g_captured;
void CaptureDebugOutput(const char* text) {
  std::lock_guard<std::mutex> lock(g_captured_mutex);
  g_captured += text;
}

class DebugPrintfTest : public testing::Test {
 protected:
  void SetUp() override {
    g_captured.clear();
    // Keeps the previous sink so TearDown can put it back for tests that run later.
    previous_ = SetDebugOutputSink(&CaptureDebugOutput);
  }
  void TearDown() override { SetDebugOutputSink(previous_); }

  DebugOutputSink previous_ = nullptr;
};

TEST_F(DebugPrintfTest, FormatsLikePrintfAndAddsNothing) {
  // Output is formatted as printf does; with two calls and nothing added between them, the
  // captured text is exactly their concatenation.
  DebugPrintf("%s\t%d", "value", 42);
  DebugPrintf("\n");
  EXPECT_EQ(g_captured, "value\t42\n");
}

TEST_F(DebugPrintfTest, LongTextIsCutToTheBuffer) {
  const std::string long_text(kDebugPrintfBufferSize * 2, 'x');
  DebugPrintf("%s", long_text.c_str());
  // Cut to one less than the buffer size, the last byte holding the terminator: a 1024-byte buffer
  // would keep 1023 'x'.
  EXPECT_EQ(g_captured, std::string(kDebugPrintfBufferSize - 1, 'x'));
}

TEST(DebugPrintfDefaultSinkTest, WritesToStandardErrorOnlyWhenEnabled) {
  const char* saved = std::getenv("MIRELOCK_DEBUG_OUTPUT");
  // Copied because setenv may overwrite the storage that getenv returned.
  const std::string saved_value = saved != nullptr ? saved : "";
  // A null sink selects the default one, which writes to standard error only when the debug-output
  // variable is set.
  SetDebugOutputSink(nullptr);

  unsetenv("MIRELOCK_DEBUG_OUTPUT");
  testing::internal::CaptureStderr();
  DebugPrintf("quiet\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

  setenv("MIRELOCK_DEBUG_OUTPUT", "1", 1);
  testing::internal::CaptureStderr();
  DebugPrintf("loud %d\n", 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "loud 7\n");

  // Restores the variable as it was, so the environment is unchanged for later tests.
  if (saved != nullptr) {
    setenv("MIRELOCK_DEBUG_OUTPUT", saved_value.c_str(), 1);
  } else {
    unsetenv("MIRELOCK_DEBUG_OUTPUT");
  }
}

}  // namespace
