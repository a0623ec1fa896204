#include "platform/threads/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <stdexcept>
#include <string>

#include "stderr_capture.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::StderrCapture;

constexpr auto kLongWait = 30s;

TEST(ThreadTest, StopWakesTheFunctionThroughItsQuitEvent) {
  StderrCapture stderr_capture;
  Thread thread("worker");
  AutoResetEvent work, handled;
  std::atomic<int> handled_count{0};
  std::atomic<bool> left_loop{false};

  thread.Start([&] {
    while (WaitAny({&thread.QuitEvent(), &work}, kWaitForever) != 0u) {
      ++handled_count;
      handled.Set();
    }
    EXPECT_TRUE(thread.QuitRequested());
    left_loop = true;
  });
  EXPECT_TRUE(thread.Running());
  work.Set();
  ASSERT_TRUE(handled.Wait(kLongWait));
  EXPECT_FALSE(thread.QuitRequested());

  thread.Stop();
  EXPECT_TRUE(left_loop);
  EXPECT_FALSE(thread.Running());
  EXPECT_EQ(handled_count.load(), 1);
  EXPECT_EQ(stderr_capture.Finish(), "") << "a prompt stop prints nothing";
}

TEST(ThreadTest, PollingFunctionSeesQuitRequested) {
  Thread thread("poller");
  thread.Start([&] {
    while (!thread.QuitRequested()) std::this_thread::yield();
  });
  thread.Stop();
  EXPECT_FALSE(thread.Running());
}

TEST(ThreadTest, LateStopPrintsOneLineAndKeepsWaiting) {
  StderrCapture stderr_capture;
  Thread thread("slow-worker", 1ms);
  AutoResetEvent release;
  std::atomic<bool> function_done{false};
  std::atomic<bool> stop_returned{false};
  // Ignores its quit signal until the test lets it go.
  thread.Start([&] {
    ASSERT_TRUE(release.Wait(kLongWait));
    function_done = true;
  });
  std::thread stopper([&] {
    thread.Stop();
    stop_returned = true;
  });

  EXPECT_EQ(stderr_capture.ReadLine(kLongWait),
            "Thread 'slow-worker' did not stop within 1 ms; still waiting");
  EXPECT_FALSE(stop_returned) << "Stop must keep waiting after the warning";
  release.Set();
  stopper.join();
  EXPECT_TRUE(function_done);
  EXPECT_EQ(stderr_capture.Finish(), "") << "exactly one line";
}

TEST(ThreadTest, DestructorStopsTheThread) {
  std::atomic<bool> ended{false};
  {
    Thread thread("scoped");
    thread.Start([&] {
      thread.QuitEvent().Wait();
      ended = true;
    });
  }
  EXPECT_TRUE(ended);
}

TEST(ThreadTest, EscapingExceptionEndsOnlyTheThreadAndItCanBeStartedAgain) {
  StderrCapture stderr_capture;
  Thread thread("thrower");
  thread.Start([] { throw std::runtime_error("boom"); });
  EXPECT_THROW(thread.Start([] {}), std::logic_error) << "still running until stopped";
  thread.Stop();
  EXPECT_EQ(stderr_capture.Finish(), "Thread 'thrower' ended by an exception: boom\n");

  // A second run starts with the quit signal cleared.
  std::atomic<bool> quit_at_start{true};
  AutoResetEvent checked;
  thread.Start([&] {
    quit_at_start = thread.QuitRequested() || thread.QuitEvent().Wait(0ms);
    checked.Set();
    thread.QuitEvent().Wait();
  });
  ASSERT_TRUE(checked.Wait(kLongWait));
  thread.Stop();
  EXPECT_FALSE(quit_at_start);
}

struct NameCase {
  std::string name;
  std::string system_name;
};

class ThreadNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(ThreadNameTest, SystemNameIsCutToFifteenBytes) {
  Thread thread(GetParam().name);
  std::string seen;
  thread.Start([&] {
    char buffer[64] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen = buffer;
  });
  thread.Stop();
  EXPECT_EQ(seen, GetParam().system_name);
  EXPECT_EQ(thread.Name(), GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(Names, ThreadNameTest,
                         ::testing::Values(NameCase{"osc-task", "osc-task"},
                                           NameCase{"fifteen-chars-x", "fifteen-chars-x"},
                                           NameCase{"editor-render-thread", "editor-render-t"}));

}  // namespace
}  // namespace platform
