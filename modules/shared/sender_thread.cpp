#include "modules/shared/sender_thread.h"

#include <system_error>

namespace modules {

int SenderThread::Start(std::function<std::chrono::milliseconds()> onData,
                        std::function<void()> onStop) {
  try {
    thread_.Start([this, onData = std::move(onData), onStop = std::move(onStop)] {
      platform::AutoResetEvent* events[] = {&thread_.QuitEvent(), &data_};
      // What was queued before the thread ran goes out first.
      std::chrono::milliseconds sleep = onData();
      while (!thread_.QuitRequested()) {
        const auto woken = platform::WaitAny(events, sleep);
        if (thread_.QuitRequested()) break;
        if (!woken || *woken == 1u) sleep = onData();
      }
      onStop();
    });
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

}  // namespace modules
