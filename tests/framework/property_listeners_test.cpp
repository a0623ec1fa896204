// Property listeners and the threads that notify them: an editor that goes away removes its
// listeners, and from then on nothing calls into it, even a notification that had already
// started on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "probe_module.h"

namespace {

using testsupport::ProbeConfig;
using testsupport::ProbeEffect;
using testsupport::ProbeModule;

constexpr uint32_t kNotified = 64200;  // the probe takes any set of it

// Stands for an editor's widget: freed as soon as its listener is removed.
struct Widget {
  std::atomic<bool>* inCall = nullptr;
  std::atomic<bool>* removeStarted = nullptr;
  std::atomic<bool>* removeReturned = nullptr;
  std::atomic<int>* callsAfterRemoval = nullptr;
  std::atomic<bool> holdFirstCall{true};
  std::atomic<int> calls{0};

  static void OnChange(void* userData, QvrlAuBase*, uint32_t, uint32_t, uint32_t) {
    auto* widget = static_cast<Widget*>(userData);
    widget->calls.fetch_add(1);
    if (!widget->holdFirstCall.exchange(false)) return;
    // This call is under way while the other thread removes the listener: the removal must not
    // return before it ends.
    widget->inCall->store(true);
    while (!widget->removeStarted->load()) std::this_thread::yield();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
    while (!widget->removeReturned->load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (widget->removeReturned->load()) widget->callsAfterRemoval->fetch_add(1);
    widget->calls.fetch_add(1);  // touches the widget again: freed memory without the wait
  }
};

TEST(PropertyListenersTest, RemovingAListenerWaitsForItsCallsOnOtherThreads) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& module = ProbeEffect::Module(*host);
  std::atomic<bool> stop{false};
  std::thread notifier([&] {
    const uint8_t one = 1;
    while (!stop.load()) module.SetPropertyAndNotify(kNotified, &one, 1);
  });
  std::atomic<int> callsAfterRemoval{0};
  for (int round = 0; round < 5; ++round) {
    std::atomic<bool> inCall{false};
    std::atomic<bool> removeStarted{false};
    std::atomic<bool> removeReturned{false};
    auto widget = std::make_unique<Widget>();
    widget->inCall = &inCall;
    widget->removeStarted = &removeStarted;
    widget->removeReturned = &removeReturned;
    widget->callsAfterRemoval = &callsAfterRemoval;
    module.AddPropertyListener(kNotified, &Widget::OnChange, widget.get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!inCall.load() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(inCall.load());
    removeStarted.store(true);
    module.RemovePropertyListener(kNotified, &Widget::OnChange, widget.get());
    removeReturned.store(true);
    widget.reset();
  }
  stop.store(true);
  notifier.join();
  EXPECT_EQ(callsAfterRemoval.load(), 0);
}

// Listeners that change the list while they are told: one that removes itself or a later one
// (which is then not told) goes on at once, on the same thread.
TEST(PropertyListenersTest, ListenersMayRemoveThemselvesAndOthersWhileTold) {
  ProbeEffect effect{ProbeConfig{}};
  auto host = effect.Create();
  ProbeModule& module = ProbeEffect::Module(*host);
  struct Record {
    ProbeModule* module;
    std::vector<int> heard;
  } record{&module, {}};
  struct Listener {
    static void First(void* user, QvrlAuBase*, uint32_t id, uint32_t, uint32_t) {
      auto* r = static_cast<Record*>(user);
      r->heard.push_back(1);
      r->module->RemovePropertyListener(id, &First, user);
      r->module->RemovePropertyListener(id, &Third, user);
    }
    static void Second(void* user, QvrlAuBase*, uint32_t, uint32_t, uint32_t) {
      static_cast<Record*>(user)->heard.push_back(2);
    }
    static void Third(void* user, QvrlAuBase*, uint32_t, uint32_t, uint32_t) {
      static_cast<Record*>(user)->heard.push_back(3);
    }
  };
  module.AddPropertyListener(kNotified, &Listener::First, &record);
  module.AddPropertyListener(kNotified, &Listener::Second, &record);
  module.AddPropertyListener(kNotified, &Listener::Third, &record);
  const uint8_t one = 1;
  ASSERT_EQ(module.SetPropertyAndNotify(kNotified, &one, 1), 0);
  ASSERT_EQ(module.SetPropertyAndNotify(kNotified, &one, 1), 0);
  EXPECT_EQ(record.heard, (std::vector<int>{1, 2, 2}));
  module.RemovePropertyListener(kNotified, &Listener::Second);
}

}  // namespace
