/*
 * Exercises Thread from the outside. Each test starts a function on a named thread, ends it
 * through the quit event, QuitRequested, Stop, StopWithin, LetGo or the destructor, and checks
 * what the owner sees afterwards. Where warnings matter, a StderrCapture is declared before the
 * Thread. Locals are destroyed in reverse order, so the capture outlives the thread and catches
 * any line printed while it stops. Flags the function writes are std::atomic because it runs on
 * another thread. AutoResetEvent handshakes put the steps in order rather than sleeps.
 */
#include "platform/threads/thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "stderr_capture.h"

namespace platform {
namespace {

using namespace std::chrono_literals;
using testing::StderrCapture;

// Bounds each wait so that a hang fails the test instead of stalling the run.
constexpr auto kLongWait = 30s;

TEST(ThreadTest, StopWakesTheFunctionThroughItsQuitEvent) {
  StderrCapture stderr_capture;
  Thread thread("worker");
  AutoResetEvent work, handled;
  std::atomic<int> handled_count{0};
  std::atomic<bool> left_loop{false};

  thread.Start([&] {
    // The quit event is first in the list, so a result of 0 ends the loop; work wakes it with any
    // other index.
    while (WaitAny({&thread.QuitEvent(), &work}, kWaitForever) != 0u) {
      ++handled_count;
      handled.Set();
    }
    EXPECT_TRUE(thread.QuitRequested());
    left_loop = true;
  });
  EXPECT_TRUE(thread.Running());
  work.Set();
  // Waiting for handled before stopping makes the count certain: work was taken exactly once, so
  // handled_count must be 1 and cannot depend on whether quit won a race with work.
  ASSERT_TRUE(handled.Wait(kLongWait));
  EXPECT_FALSE(thread.QuitRequested());

  // Stop has to return only after the function has left its loop, which is why left_loop is
  // checked without any wait.
  thread.Stop();
  EXPECT_TRUE(left_loop);
  EXPECT_FALSE(thread.Running());
  EXPECT_EQ(handled_count.load(), 1);
  EXPECT_EQ(stderr_capture.Finish(), "") << "a prompt stop prints nothing";
}

// The function never waits on the quit event; it only polls QuitRequested, and Stop must still end
// it.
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
  // The second argument is the time after which Stop warns; 1 ms makes the warning come almost at
  // once, and the expected line quotes it as "1 ms".
  Thread thread("slow-worker", 1ms);
  AutoResetEvent release;
  std::atomic<bool> function_done{false};
  std::atomic<bool> stop_returned{false};
  // Ignores its quit signal until the test lets it go.
  thread.Start([&] {
    ASSERT_TRUE(release.Wait(kLongWait));
    function_done = true;
  });
  // Stop blocks until the function ends, so it runs on its own thread while this thread reads the
  // warning and then releases the function.
  std::thread stopper([&] {
    thread.Stop();
    stop_returned = true;
  });

  EXPECT_EQ(stderr_capture.ReadLine(kLongWait),
            "Thread 'slow-worker' did not stop within 1 ms; still waiting");
  // The function cannot end before release is set, and stop_returned is set only after Stop
  // returns, so it must still be false here.
  EXPECT_FALSE(stop_returned) << "Stop must keep waiting after the warning";
  release.Set();
  stopper.join();
  EXPECT_TRUE(function_done);
  EXPECT_EQ(stderr_capture.Finish(), "") << "exactly one line";
}

// What a thread reads while it runs: freed too early, the sanitizer run reports the read.
struct HeldState {
  // Records which thread ran the destructor, so a test can tell whether the state was freed here
  // or on the worker.
  explicit HeldState(std::atomic<std::thread::id>* freed_on) : freed_on(freed_on) {}
  ~HeldState() { freed_on->store(std::this_thread::get_id()); }
  int value = 42;
  std::atomic<std::thread::id>* freed_on;
};

TEST(ThreadTest, StopWithinLetsAHeldThreadGoWithWhatItStillUses) {
  StderrCapture stderr_capture;
  std::atomic<std::thread::id> freed_on{};
  std::atomic<std::thread::id> worker_id{};
  std::atomic<int> read_after_release{0};
  AutoResetEvent release;
  auto state = std::make_shared<HeldState>(&freed_on);
  // The function captures only this raw pointer, so it keeps nothing alive by itself; only what
  // LetGo hands over keeps the state alive.
  HeldState* used = state.get();
  auto thread = std::make_unique<Thread>("held");
  // Ignores its quit signal until the test lets it go, then reads the state.
  thread->Start([&, used] {
    worker_id = std::this_thread::get_id();
    ASSERT_TRUE(release.Wait(kLongWait));
    read_after_release = used->value;
  });

  // The function is blocked on release, so StopWithin gives up after 20 ms, returns false and
  // prints the "left to finish alone" line.
  EXPECT_FALSE(thread->StopWithin(20ms));
  EXPECT_EQ(stderr_capture.ReadLine(kLongWait),
            "Thread 'held' did not stop within 20 ms; left to finish alone");
  EXPECT_TRUE(thread->Running());
  // LetGo moves the last shared owner of the state to the thread that is still running. From then
  // on this Thread reports not Running, and the class-wide Abandoned count includes it.
  thread->LetGo(std::move(state));
  EXPECT_FALSE(thread->Running());
  EXPECT_EQ(Thread::Abandoned(), 1);
  // The owner may go at once; the thread needs nothing of it.
  thread.reset();
  EXPECT_EQ(freed_on.load(), std::thread::id{}) << "freed while the thread still uses it";

  release.Set();
  // An abandoned thread cannot be joined, so the test polls Abandoned until the worker has ended.
  const auto deadline = std::chrono::steady_clock::now() + kLongWait;
  while (Thread::Abandoned() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(Thread::Abandoned(), 0);
  EXPECT_EQ(read_after_release.load(), 42);
  // The state dies on the worker after its last read, which shows that the thread dropped what it
  // was given when it finished.
  EXPECT_EQ(freed_on.load(), worker_id.load()) << "the thread frees what it was left";
  EXPECT_EQ(stderr_capture.Finish(), "") << "exactly one line";
}

TEST(ThreadTest, StopWithinJoinsAPromptThreadAndFreesHere) {
  StderrCapture stderr_capture;
  std::atomic<std::thread::id> freed_on{};
  Thread thread("prompt");
  thread.Start([&] { thread.QuitEvent().Wait(); });
  EXPECT_TRUE(thread.StopWithin(kLongWait));
  EXPECT_FALSE(thread.Running());
  // Letting go of a thread that has stopped frees at once.
  thread.LetGo(std::make_shared<HeldState>(&freed_on));
  // The thread was already joined, so LetGo drops the state at once, on the calling thread.
  EXPECT_EQ(freed_on.load(), std::this_thread::get_id());
  EXPECT_EQ(Thread::Abandoned(), 0);
  EXPECT_EQ(stderr_capture.Finish(), "");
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
  // The exception escapes the function. The thread prints one line with the name and message, and
  // stays Running until Stop, which is why a second Start throws.
  thread.Start([] { throw std::runtime_error("boom"); });
  EXPECT_THROW(thread.Start([] {}), std::logic_error) << "still running until stopped";
  thread.Stop();
  EXPECT_EQ(stderr_capture.Finish(), "Thread 'thrower' ended by an exception: boom\n");

  // A second run starts with the quit signal cleared.
  std::atomic<bool> quit_at_start{true};
  AutoResetEvent checked;
  thread.Start([&] {
    // Wait(0ms) only tests the event without blocking. A flag or event left over from the earlier
    // Stop would make this true.
    quit_at_start = thread.QuitRequested() || thread.QuitEvent().Wait(0ms);
    checked.Set();
    thread.QuitEvent().Wait();
  });
  ASSERT_TRUE(checked.Wait(kLongWait));
  thread.Stop();
  EXPECT_FALSE(quit_at_start);
}

// A quit asked for by another thread just before the owner starts the thread (the owner could not
// know of it) reaches the function; only a stop clears it, as the test above shows.
TEST(ThreadTest, AQuitRequestedBeforeTheStartStands) {
  Thread thread("early quit");
  // The quit flag and event are set before Start, and Start must keep them.
  thread.RequestQuit();
  std::atomic<bool> quit_at_start{false};
  std::atomic<bool> woken{false};
  thread.Start([&] {
    quit_at_start = thread.QuitRequested();
    // This Wait consumes the auto-reset event, so it is the last check made.
    woken = thread.QuitEvent().Wait(0ms);
  });
  thread.Stop();
  EXPECT_TRUE(quit_at_start);
  EXPECT_TRUE(woken) << "the quit event was cleared";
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
    // On Linux a thread's system name holds at most 15 bytes plus the terminator, so the system
    // name is cut while Name keeps the full string.
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    seen = buffer;
  });
  thread.Stop();
  EXPECT_EQ(seen, GetParam().system_name);
  EXPECT_EQ(thread.Name(), GetParam().name);
}

// A short name, one of exactly 15 bytes kept whole, and a longer one cut after 15 bytes.
INSTANTIATE_TEST_SUITE_P(Names, ThreadNameTest,
                         ::testing::Values(NameCase{"osc-task", "osc-task"},
                                           NameCase{"fifteen-chars-x", "fifteen-chars-x"},
                                           NameCase{"editor-render-thread", "editor-render-t"}));

}  // namespace
}  // namespace platform
