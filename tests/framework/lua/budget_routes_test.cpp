// Every way of running long past the time budget (support/lua_budget_routes.h), in a MIDI
// handler through the real dispatch and in a timer: each ends with an error, at most 50 ms past
// its budget, the process keeps its files, and the instance closes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <lua.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/lua/lua_budget.h"
#include "framework/lua/lua_memory.h"
#include "framework/lua_midi_helper.h"
#include "script_module.h"
#include "support/lua_budget_routes.h"
#include "support/temp_folder.h"

namespace {

using namespace std::chrono_literals;
using budgetroutes::EntryClock;
using budgetroutes::Past;
using budgetroutes::Route;
using scripttest::Eval;
using scripttest::ScopedLuaBudget;
using scripttest::ScriptEffect;

// The product's own budgets of the two entries.
constexpr auto kHandlerBudget = 20ms;
constexpr auto kTimerBudget = 100ms;
// The bound holds for the build users run; sanitized code runs several times slower, so the
// sanitizer stages check that every route ends, and ends soon, at a bound scaled to match. The
// sanitizer's allocator costs grow with the sizes handled: freeing the text of a 60 MB file whose
// read the budget stopped alone takes it up to 200 ms on a loaded machine, and the route ran
// 450 ms of CPU time past its budget there (the build users run stays within its 50 ms).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr auto kBound = 1000ms;
#else
constexpr auto kBound = 50ms;
#endif
// Fails a hang, not a slow machine.
constexpr auto kHang = 30s;

// The clock of a timer's function, started by its first call ("entered").
std::mutex g_enteredMutex;
std::optional<EntryClock> g_entered;

int Entered(lua_State*) {
  const std::lock_guard lock(g_enteredMutex);
  g_entered.emplace();
  return 0;
}

std::optional<EntryClock> TakeEntered() {
  const std::lock_guard lock(g_enteredMutex);
  std::optional<EntryClock> clock = g_entered;
  g_entered.reset();
  return clock;
}

// A descriptor can still be had: the route left the process its files.
bool ProcessCanOpenFiles() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

class BudgetRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override { budgetroutes::RouteFixtures(files_.Path()); }

  // An instance whose start-up script ran `setup` (and, in it, `code`) under a long budget.
  std::unique_ptr<host::HostInstance> Create(const Route& route, const std::string& code) {
    // By CPU time: a setup that makes crowded strings takes long on a busy machine.
    const ScopedLuaBudget setup(kHang, QV::LuaClock::kThreadCPU);
    auto instance = effect_.Create();
    QV::LuaMIDIHelper& lua = ScriptEffect::Module(*instance).LuaMIDI();
    {
      const std::lock_guard lock(lua.LuaLock());
      lua_register(lua.GetLuaState(), "entered", &Entered);
    }
    EXPECT_EQ(Eval(lua, Files(route.setup) + "\ncollectgarbage()\n" + code), "");
    return instance;
  }

  std::string Files(const char* text) const {
    return budgetroutes::WithFiles(text, files_.Path().string());
  }

  // Closes the instance, which ends its timers and state, within the hang bound.
  void Close(std::unique_ptr<host::HostInstance> instance) {
    const auto closing = std::chrono::steady_clock::now();
    instance.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - closing, kHang);
  }

  static void ExpectWithin(const Past& past, const char* entry) {
    std::printf("%-8s %5lld ms past the budget (CPU %5lld ms)\n", entry,
                static_cast<long long>(past.wall.count()),
                static_cast<long long>(past.cpu.count()));
    EXPECT_TRUE(past.Within(kBound)) << entry << " ran " << past.wall.count() << " ms (CPU "
                                     << past.cpu.count() << " ms) past its budget";
  }

  // Runs every route of the table as a handler and as a timer.
  void RunEveryRoute();

  testsupport::TempFolder files_;
  scripttest::UserScripts scripts_;
  ScriptEffect effect_;
};

// Entries that hold their states' deadlines, each on a thread of its own, until it ends: more
// than any fixed table of the watchdog's would hold.
class HeldEntries {
 public:
  explicit HeldEntries(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        lua_State* L = QV::NewCappedLuaState();
        {
          const QV::LuaDeadline deadline(L, kHang);
          std::unique_lock lock(mutex_);
          ++held_;
          changed_.notify_all();
          changed_.wait(lock, [this] { return released_; });
        }
        QV::CloseCappedLuaState(L);
      });
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return held_ == count; });
  }
  ~HeldEntries() {
    {
      const std::lock_guard lock(mutex_);
      released_ = true;
      changed_.notify_all();
    }
    for (std::thread& thread : threads_) thread.join();
  }
  HeldEntries(const HeldEntries&) = delete;
  HeldEntries& operator=(const HeldEntries&) = delete;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int held_ = 0;
  bool released_ = false;
  std::vector<std::thread> threads_;
};

TEST_F(BudgetRoutesTest, EveryRouteStopsSoonAfterTheBudgetOfAHandlerAndATimer) {
  RunEveryRoute();
}

// The watchdog watches every entry, however many run: with 300 entries holding their deadlines
// the routes stop as soon.
TEST_F(BudgetRoutesTest, EveryRouteStopsAsSoonWhileMoreEntriesRunThanAFixedTableHeld) {
  const HeldEntries held(300);
  RunEveryRoute();
}

void BudgetRoutesTest::RunEveryRoute() {
  for (const Route& route : budgetroutes::kRoutes) {
    SCOPED_TRACE(route.name);
    std::printf("%s\n", route.name);
    const std::string body = Files(route.body);
    if ((route.entries & budgetroutes::kHandler) != 0) {
      scripttest::OutputRecorder output;
      auto instance = Create(route, "requestAllNoteOn(function() " + body + "\nend)");
      {
        const ScopedLuaBudget budget(kHandlerBudget);
        const EntryClock clock;
        scripttest::RenderMIDI(*instance, {{0x90, 60, 100}});
        ExpectWithin(clock.Since(kHandlerBudget), "handler");
      }
      EXPECT_NE(output.ScriptText().find("@@@ error in MIDI handler: "), std::string::npos)
          << output.ScriptText();
      EXPECT_TRUE(ProcessCanOpenFiles());
      Close(std::move(instance));
    }
    if ((route.entries & budgetroutes::kTimer) != 0) {
      scripttest::OutputRecorder output;
      auto instance = Create(route, "function routeTimer() entered() " + body + "\nend");
      QV::LuaMIDIHelper& lua = ScriptEffect::Module(*instance).LuaMIDI();
      {
        const ScopedLuaBudget budget(kTimerBudget);
        TakeEntered();
        ASSERT_EQ(Eval(lua, "return requestTimedCallback(0.001, routeTimer)"), "<userdata>");
        const auto waitEnd = std::chrono::steady_clock::now() + kHang;
        std::optional<EntryClock> clock;
        while (!(clock = TakeEntered()) && std::chrono::steady_clock::now() < waitEnd) {
          std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(clock.has_value()) << "the timer never ran";
        // The timer's function holds the Lua lock until it returns.
        { const std::lock_guard lock(lua.LuaLock()); }
        ExpectWithin(clock->Since(kTimerBudget), "timer");
      }
      EXPECT_NE(output.ScriptText().find("@@@ error in timer function: "), std::string::npos)
          << output.ScriptText();
      EXPECT_TRUE(ProcessCanOpenFiles());
      Close(std::move(instance));
    }
  }
}

}  // namespace
