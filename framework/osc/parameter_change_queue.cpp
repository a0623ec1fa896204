#include "framework/osc/parameter_change_queue.h"

#include <cstdio>
#include <string_view>

#include "framework/audio_thread_output.h"

namespace QV {

bool ParameterChangeQueue::Put(int32_t parameter, float value) {
  const int32_t write = write_.load(std::memory_order_relaxed);
  // Acquire: the reader has copied the slot it moved away from before we fill it again.
  if (write == read_.load(std::memory_order_acquire)) return false;
  slots_[static_cast<size_t>(write)] = {parameter, value};
  write_.store(Next(write), std::memory_order_release);
  return true;
}

bool ParameterChangeQueue::Write(int32_t parameter, float value) {
  {
    std::lock_guard lock(writerMutex_);
    if (Put(parameter, value)) return true;
  }
  std::fputs("OSCHelper::SetParamQueue::Write() overflow\n", stderr);
  return false;
}

// The audio thread's: its lines go out through the output queue, never waiting for stderr.
bool ParameterChangeQueue::TryWrite(int32_t parameter, float value) {
  std::unique_lock lock(writerMutex_, std::try_to_lock);
  if (!lock.owns_lock()) {
    constexpr std::string_view kBusy = "OSCHelper::SetParamQueue::Write() busy, change dropped\n";
    PostAudioThreadOutput(OutputStream::kError, kBusy.data(), kBusy.size());
    return false;
  }
  if (Put(parameter, value)) return true;
  lock.unlock();
  constexpr std::string_view kOverflow = "OSCHelper::SetParamQueue::Write() overflow\n";
  PostAudioThreadOutput(OutputStream::kError, kOverflow.data(), kOverflow.size());
  return false;
}

std::optional<ParameterChange> ParameterChangeQueue::Read() {
  const int32_t next = Next(read_.load(std::memory_order_relaxed));
  if (next == write_.load(std::memory_order_acquire)) return std::nullopt;
  const ParameterChange change = slots_[static_cast<size_t>(next)];
  read_.store(next, std::memory_order_release);
  return change;
}

}  // namespace QV
