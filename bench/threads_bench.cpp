// Event hand-over cost between two threads: one round trip is a Set on one
// side and a wait that takes it on the other, and back.

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/threads/event.h"

namespace {

using platform::AutoResetEvent;
using platform::WaitAny;

void BM_EventPingPong(benchmark::State& state) {
  AutoResetEvent ping, pong;
  std::atomic<bool> done{false};
  std::thread partner([&] {
    for (;;) {
      ping.Wait();
      if (done.load()) return;
      pong.Set();
    }
  });
  for (auto _ : state) {
    ping.Set();
    pong.Wait();
  }
  done = true;
  ping.Set();
  partner.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EventPingPong)->UseRealTime();

// The partner waits on range(0) events, as the render loop (7) and the OSC
// threads (2) do; the ping is the last one, so every wait scans them all.
void BM_WaitAnyPingPong(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  std::vector<AutoResetEvent> events(count);
  std::vector<AutoResetEvent*> pointers;
  for (AutoResetEvent& event : events) pointers.push_back(&event);
  AutoResetEvent& ping = events.back();
  AutoResetEvent pong;
  std::atomic<bool> done{false};
  std::thread partner([&] {
    for (;;) {
      WaitAny(pointers, platform::kWaitForever);
      if (done.load()) return;
      pong.Set();
    }
  });
  for (auto _ : state) {
    ping.Set();
    pong.Wait();
  }
  done = true;
  ping.Set();
  partner.join();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WaitAnyPingPong)->Arg(2)->Arg(7)->UseRealTime();

// What a producer such as the audio thread pays to signal a consumer that has
// not taken the previous signal yet.
void BM_SetAlreadySetEvent(benchmark::State& state) {
  AutoResetEvent event;
  event.Set();
  for (auto _ : state) event.Set();
}
BENCHMARK(BM_SetAlreadySetEvent);

}  // namespace
