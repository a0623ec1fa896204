// Thirty-two bytes of thread-local storage; the loader mallocs a block of that size for each
// thread that first touches it after dlopen.
#include <cstdlib>

namespace {
thread_local void* t_slots[4] = {};
}  // namespace

// Keeps a heap block reachable only through the thread-local storage.
extern "C" __attribute__((visibility("default"))) void* ThreadLocalProbeTouch() {
  if (t_slots[0] == nullptr) t_slots[0] = std::malloc(100);
  return t_slots;
}
