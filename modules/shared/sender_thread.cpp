#include "modules/shared/sender_thread.h"

#include <system_error>

namespace modules {

int SenderThread::Start(std::function<std::chrono::milliseconds()> onData,
                        std::function<void()> onStop) {
  try {
    thread_.Start([this, onData = std::move(onData), onStop = std::move(onStop)] {
      // What was queued before the thread ran goes out first.
      std::chrono::milliseconds sleep = onData();
      while (!thread_.QuitRequested()) {
        data_.Wait(sleep);
        if (thread_.QuitRequested()) break;
        sleep = onData();
      }
      onStop();
    });
  } catch (const std::system_error& e) {
    return e.code().value();
  }
  return 0;
}

void SenderThread::Stop() {
  if (!thread_.Running()) return;
  // The thread sleeps on the data signal alone: quit, then wake it to see that.
  thread_.RequestQuit();
  data_.Set();
  thread_.Stop();
}

}  // namespace modules
